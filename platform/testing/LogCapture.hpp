#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.hpp"

namespace platform {

// Collects records in memory; install with Log::setSink for the length of a test.
class CaptureLogSink final : public Log::Sink {
public:
    void write(const Log::Record& record) override;
    std::vector<Log::Record> records() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Log::Record> records_;
};

namespace testkit {

// Routes log lines into memory for the life of the object.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CaptureLogSink& sink() { return *sink_; }
    bool contains(std::string_view s) const { return sink_->contains(s); }

private:
    std::shared_ptr<CaptureLogSink> sink_;
};

}  // namespace testkit
}  // namespace platform
