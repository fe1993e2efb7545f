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

// Records the line of every key and array element as the parser meets it, as a node under its
// parent's node.
class LineRecorder : public nlohmann::json_sax<nlohmann::json> {
public:
    LineRecorder(const char* begin, const char** cursor, std::map<std::pair<int, std::string>, int>* children,
                 std::vector<int>* nodeLines, std::string* repeatedKey)
        : m_begin(begin), m_cursor(cursor), m_children(children), m_nodeLines(nodeLines), m_repeatedKey(repeatedKey) {
        for (const char* p = begin; *p; ++p) {
            if (*p == '\n') m_newlines.push_back(p - begin);
        }
        m_nodeLines->assign(1, 0);
    }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool key(string_t& key) override {
        Frame& frame = m_stack.back();
        const size_t before = m_nodeLines->size();
        frame.current = Node(frame.node, EscapePointerToken(key));
        const bool repeated = m_nodeLines->size() == before;
        if (repeated && m_repeatedKey->empty()) *m_repeatedKey = PointerOf(frame.current);
        // A repeated key keeps the line where it was first given: the message names that place.
        if (!repeated) (*m_nodeLines)[static_cast<size_t>(frame.current)] = Line();
        return true;
    }
    bool end_object() override { return Pop(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool array;
        int index;
        int node;     // the node of the array or object
        int current;  // the node of the member or element being read
    };

    // The line of the last character the parser took in: the lexer may have read one character
    // past a number, which is left out.
    int Line() const {
        const std::ptrdiff_t last = std::max<std::ptrdiff_t>(0, *m_cursor - m_begin - 1);
        return 1 + static_cast<int>(std::lower_bound(m_newlines.begin(), m_newlines.end(), last) - m_newlines.begin());
    }
    int Node(int parent, std::string token) {
        auto [it, added] = m_children->try_emplace({parent, std::move(token)}, static_cast<int>(m_nodeLines->size()));
        if (added) m_nodeLines->push_back(0);
        return it->second;
    }
    // Records the value that starts now; its node.
    int Value() {
        if (m_stack.empty()) {
            (*m_nodeLines)[0] = Line();
            return 0;
        }
        Frame& frame = m_stack.back();
        if (!frame.array) return frame.current;
        frame.current = Node(frame.node, std::to_string(frame.index++));
        (*m_nodeLines)[static_cast<size_t>(frame.current)] = Line();
        return frame.current;
    }
    bool Open(bool array) {
        const int node = Value();
        m_stack.push_back({array, 0, node, node});
        return true;
    }
    bool Pop() {
        m_stack.pop_back();
        return true;
    }
    // The pointer of a node, from the frames that lead to it (a repeated key is rare: found by
    // a search of the children).
    std::string PointerOf(int node) const {
        for (const auto& [parentAndToken, child] : *m_children) {
            if (child != node) continue;
            return parentAndToken.first == 0 ? "/" + parentAndToken.second
                                             : PointerOf(parentAndToken.first) + "/" + parentAndToken.second;
        }
        return "";
    }

    const char* m_begin;
    const char** m_cursor;
    std::map<std::pair<int, std::string>, int>* m_children;
    std::vector<int>* m_nodeLines;
    std::string* m_repeatedKey;
    std::vector<std::ptrdiff_t> m_newlines;
    std::vector<Frame> m_stack;
};

}  // namespace

JsonLines::JsonLines(const std::string& text) {
    const char* cursor = text.c_str();
    LineRecorder recorder(text.c_str(), &cursor, &m_children, &m_nodeLines, &m_repeatedKey);
    TrackedIterator first{text.c_str(), &cursor}, last{text.c_str() + text.size(), &cursor};
    nlohmann::json::sax_parse(first, last, &recorder, nlohmann::json::input_format_t::json, true, true);
}

int JsonLines::LineOf(const std::string& pointer) const {
    // Down from the root token by token; the deepest node met that has a line gives it.
    int node = 0;
    int line = m_nodeLines.empty() ? 0 : m_nodeLines[0];
    size_t start = 1;
    while (start <= pointer.size() && !pointer.empty()) {
        size_t end = pointer.find('/', start);
        if (end == std::string::npos) end = pointer.size();
        auto it = m_children.find({node, pointer.substr(start, end - start)});
        if (it == m_children.end()) break;
        node = it->second;
        if (m_nodeLines[static_cast<size_t>(node)] != 0) line = m_nodeLines[static_cast<size_t>(node)];
        start = end + 1;
    }
    return line;
}

std::string JsonNestingProblem(std::string_view text) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // To the closing quote; a backslash takes the next character with it.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = std::min(text.find('\n', i), text.size());
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonNesting) return "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
        } else if (c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        }
    }
    return "";
}

std::string PrintableText(const std::string& text) {
    std::string out;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            // A C1 control in UTF-8 (U+0080 to U+009F): terminals obey these as well.
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 15];
            ++i;
        } else if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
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
