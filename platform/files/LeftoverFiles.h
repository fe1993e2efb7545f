// The temporary files that outputs are written to beside their targets: "<name>.saving-XXXXXX",
// each locked (flock) by the process writing it until it is renamed into place or removed.
#pragma once

#include <string>

namespace velfiles {

// Creates, opens and locks a new temporary beside `target`; its name in *temporary. mkstemp makes
// the name, so two processes never share one. -1 with errno set when none can be made.
int CreateTemporaryBeside(const std::string& target, std::string* temporary);

// Removes what killed writers of `target` left: temporaries of its name that are regular files
// of this user and that no running writer holds locked.
void RemoveLeftoverTemporaries(const std::string& target);

}  // namespace velfiles
