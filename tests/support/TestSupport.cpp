/*
 * Ties a temporary folder, an environment variable and the log sink to the lifetime of an object:
 * the constructor makes the change and the destructor ends it. The environment and the sink belong
 * to the whole process, so nested ScopedEnv objects for one variable must end in reverse order to
 * bring the first value back.
 */
#include "tests/support/TestSupport.hpp"

#include <stdlib.h>

#include <fstream>

namespace testsupport {

TempDir::TempDir() {
    // mkdtemp replaces the X characters in this very buffer, so it must be writable.
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlow-test-XXXXXX").string();
    char* dir = ::mkdtemp(tmpl.data());
    path_ = dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& contents) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied into a string, since the setenv below may invalidate the pointer; an unset variable
    // stays distinct from an empty one.
    if (const char* v = std::getenv(name_.c_str())) previous_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<platform::CaptureLogSink>()) {
    platform::Log::setSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { platform::Log::setSink(nullptr); }

}  // namespace testsupport
