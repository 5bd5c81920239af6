#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace testsupport {

// A private X server (Xvfb) for tests that need a real display: a free display number chosen by
// the server itself, no TCP. Stopped with the object.
class XvfbDisplay {
public:
    // Starts it and waits (with a deadline) until it names its display; `error()` says why not.
    explicit XvfbDisplay(int width = 1600, int height = 1000);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return name_.has_value(); }
    // ":N".
    const std::string& name() const { return *name_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> name_;
    std::string error_;
};

}  // namespace testsupport
