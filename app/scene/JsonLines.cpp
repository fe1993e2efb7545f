/*
 * Maps each JSON pointer to a line by running a SAX parse over the text and noting how far the
 * parser has read at each event. The iterators given to the parser move one shared cursor; the
 * recorder turns that cursor into a line number and keeps a stack of open containers to build the
 * pointers. Lookups then climb from a pointer to its nearest recorded ancestor. The remaining
 * functions turn keys and pointers into text for messages.
 */
#include "JsonLines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace scene {

// Working character by character keeps the added "~" from being escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string EscapePointerToken(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// A character iterator that tells a shared cursor how far the parser has read.
struct TrackedIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    // Points at the caller's cursor rather than holding one, because the parser copies iterators
    // and each copy must move the same cursor.
    const char** cursor = nullptr;

    reference operator*() const { return *at; }
    TrackedIterator& operator++() {
        ++at;
        *cursor = at;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        // Goes through the prefix form so that the cursor moves here too.
        ++*this;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return at == other.at; }
    bool operator!=(const TrackedIterator& other) const { return at != other.at; }
};

// Records the line of every key and array element as the parser meets it.
class LineRecorder : public nlohmann::json_sax<nlohmann::json> {
public:
    LineRecorder(const char* begin, const char** cursor, std::map<std::string, int>* lines)
        : m_begin(begin), m_cursor(cursor), m_lines(lines) {
        // The offsets come out in ascending order, which the binary search in Line() needs.
        for (const char* p = begin; *p; ++p) {
            if (*p == '\n') m_newlines.push_back(p - begin);
        }
    }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override {
        // Value() comes first: inside an array it advances the parent's index, and Path() reads
        // that index to name the new container.
        Value();
        m_stack.push_back({false, 0, Path(), {}});
        return true;
    }
    bool key(string_t& key) override {
        // A member is recorded here, at its key, so Value() records nothing for it. The key is
        // kept unescaped, since Path() escapes it when a nested container asks.
        Frame& frame = m_stack.back();
        (*m_lines)[frame.path + "/" + EscapePointerToken(key)] = Line();
        frame.key = key;
        return true;
    }
    bool end_object() override { return Pop(); }
    bool start_array(std::size_t) override {
        Value();
        m_stack.push_back({true, 0, Path(), {}});
        return true;
    }
    bool end_array() override { return Pop(); }
    // Returning false ends the parse; the lines recorded up to then stay in the map.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool array;
        // Elements begun so far, so the current element is index - 1.
        int index;
        std::string path;
        std::string key;
    };

    // The line of the last character the parser took in: the lexer may have read one character
    // past a number, which is left out.
    int Line() const {
        const std::ptrdiff_t last = std::max<std::ptrdiff_t>(0, *m_cursor - m_begin - 1);
        return 1 + static_cast<int>(std::lower_bound(m_newlines.begin(), m_newlines.end(), last) - m_newlines.begin());
    }
    // The path of the value being read now.
    std::string Path() const {
        if (m_stack.empty()) return "";
        const Frame& frame = m_stack.back();
        if (frame.array) return frame.path + "/" + std::to_string(frame.index - 1);
        return frame.path + "/" + EscapePointerToken(frame.key);
    }
    bool Value() {
        if (!m_stack.empty() && m_stack.back().array) {
            ++m_stack.back().index;
            (*m_lines)[Path()] = Line();
        }
        if (m_stack.empty()) (*m_lines)[""] = Line();
        return true;
    }
    bool Pop() {
        m_stack.pop_back();
        return true;
    }

    const char* m_begin;
    const char** m_cursor;
    std::map<std::string, int>* m_lines;
    std::vector<std::ptrdiff_t> m_newlines;
    std::vector<Frame> m_stack;
};

}  // namespace

JsonLines::JsonLines(const std::string& text) {
    const char* cursor = text.c_str();
    LineRecorder recorder(text.c_str(), &cursor, &m_lines);
    TrackedIterator first{text.c_str(), &cursor}, last{text.c_str() + text.size(), &cursor};
    // The last two arguments ask for nothing after the document and for comments to be skipped.
    nlohmann::json::sax_parse(first, last, &recorder, nlohmann::json::input_format_t::json, true, true);
}

int JsonLines::LineOf(const std::string& pointer) const {
    std::string p = pointer;
    while (true) {
        auto it = m_lines.find(p);
        if (it != m_lines.end()) return it->second;
        if (p.empty()) return 0;
        // Cuts the last token: "/meshes/2/file", "/meshes/2", "/meshes", then "" for the root. A
        // pointer that is not empty must therefore begin with "/".
        p.erase(p.rfind('/'));
    }
}

std::string PrintableText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so bytes from 0x80 up, as in UTF-8 letters, pass through
        // unchanged.
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string ReadablePath(const std::string& pointer) {
    std::string out;
    size_t start = 1;
    while (start <= pointer.size() && !pointer.empty()) {
        size_t end = pointer.find('/', start);
        if (end == std::string::npos) end = pointer.size();
        // "~1" stands for "/" and "~0" for "~".
        std::string token;
        for (size_t i = start; i < end; ++i) {
            // One pass over the token, never reading past its end: "~01" gives "~1", not "/".
            const bool escape = pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1');
            if (!escape) {
                token += pointer[i];
                continue;
            }
            token += pointer[i + 1] == '1' ? '/' : '~';
            ++i;
        }
        // A token of digits alone is shown as an index, since the pointer does not tell an object
        // key "2" from element 2.
        const bool index = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
        if (index) {
            out += "[" + token + "]";
        } else {
            if (!out.empty()) out += '.';
            out += PrintableText(token);
        }
        start = end + 1;
    }
    return out.empty() ? "scene" : out;
}

}  // namespace scene
