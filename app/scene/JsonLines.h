// Where each value of a JSON text begins: a map from JSON pointers ("/meshes/2/file") to line
// numbers, so that a problem found in the parsed document can name its line. Members are found
// at their key's line, array elements at their own first line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scene {

class JsonLines {
public:
    // Scans the text (comments allowed). A text that is not JSON gives a partial map: the
    // parser's own message says where it fails.
    explicit JsonLines(const std::string& text);

    // The line (from 1) of the pointer, or of its nearest ancestor that has one; 0 when none.
    int LineOf(const std::string& pointer) const;
    // The pointer of the first key that an object holds twice (the parser keeps only the last
    // value of such a key); empty when there is none.
    const std::string& RepeatedKey() const { return m_repeatedKey; }

private:
    // One node per key or array element met, under its parent's node (0 is the root): each node
    // holds only its own token, so that the map grows with the text, not with its depth.
    std::map<std::pair<int, std::string>, int> m_children;  // (parent node, pointer token) -> node
    std::vector<int> m_nodeLines;                           // the line of each node, 0 when none
    std::string m_repeatedKey;
};

// The deepest nesting of arrays and objects any JSON text this program reads may have. Deeper
// texts are refused before they are parsed: parsers and the code walking their documents recurse.
constexpr int kMaxJsonNesting = 256;

// Empty when the text's arrays and objects nest at most kMaxJsonNesting deep; otherwise
// "nested deeper than 256 levels", for the caller to put after the file's name. Strings and
// comments are skipped; the text need not be valid JSON.
std::string JsonNestingProblem(std::string_view text);

// A key as a token of a JSON pointer: "~" as "~0", "/" as "~1".
std::string EscapePointerToken(const std::string& key);

// A text from the file as a message shows it: control characters written as escapes ("\n",
// "\x01"), so that a key or a name holding a line break keeps the message on one line.
std::string PrintableText(const std::string& text);

// "/meshes/2/file" as "meshes[2].file" ("scene" for the root), the keys printable.
std::string ReadablePath(const std::string& pointer);

}  // namespace scene
