// Where each value of a JSON text begins: a map from JSON pointers ("/meshes/2/file") to line
// numbers, so that a problem found in the parsed document can name its line. Members are found
// at their key's line, array elements at their own first line.
#pragma once

#include <map>
#include <string>

namespace scene {

class JsonLines {
public:
    // Scans the text (comments allowed). A text that is not JSON gives a partial map: the
    // parser's own message says where it fails.
    explicit JsonLines(const std::string& text);

    // The line (from 1) of the pointer, or of its nearest ancestor that has one; 0 when none.
    int LineOf(const std::string& pointer) const;

private:
    std::map<std::string, int> m_lines;
};

// A key as a token of a JSON pointer: "~" as "~0", "/" as "~1".
std::string EscapePointerToken(const std::string& key);

// A text from the file as a message shows it: control characters written as escapes ("\n",
// "\x01"), so that a key or a name holding a line break keeps the message on one line.
std::string PrintableText(const std::string& text);

// "/meshes/2/file" as "meshes[2].file" ("scene" for the root), the keys printable.
std::string ReadablePath(const std::string& pointer);

}  // namespace scene
