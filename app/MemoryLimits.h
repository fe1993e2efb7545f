// Living within an address-space limit (ulimit -v). The task library starts its worker threads
// when work first fans out, and a thread it cannot start ends the process: under such a limit the
// workers are started at once, as many as a quarter of the room left can hold, so that no thread
// is started later, when the program's data may have taken the room. The software rasterizer's
// threads are fitted to the limit too.
#pragma once

#include <memory>

#include <oneapi/tbb/global_control.h>

namespace app {

// Under a finite address-space limit: the limit on worker threads that fits it, with those
// workers already started (null without a limit). Held while the program runs.
std::unique_ptr<oneapi::tbb::global_control> FitThreadsToAddressSpace();

// What the command is doing, for the one line that an allocation failure ends it with
// ("not enough memory to <what>"). Set where a command starts a new step.
void SetActivity(const char* what);
const char* Activity();

}  // namespace app
