// A step that fails says why in one line: it stores the line for a caller that asked for it, or
// carries it back in a Status.
#pragma once

#include <string>
#include <utility>

namespace vel {

// Stores `reason` in *error when the caller asked for one, and returns false; functions of the form
// `bool F(..., std::string* error)` report every failure through it.
inline bool Fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

// A Status holds success, or a failure with the one line that says what went wrong. The caller
// decides what a failure ends and how its line is shown.
class [[nodiscard]] Status {
public:
    Status() = default;  // success
    static Status Error(std::string reason) { return Status(std::move(reason)); }

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }
    // Empty on success.
    const std::string& Message() const { return m_reason; }

private:
    explicit Status(std::string reason) : m_failed(true), m_reason(std::move(reason)) {}

    bool m_failed = false;
    std::string m_reason;
};

}  // namespace vel
