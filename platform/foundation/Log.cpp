/*
 * Formats log lines from typed arguments, hides private values and hands the result to one
 * process-wide sink. The level calls of Log pack their arguments into variants and pass them to
 * emit, which drops lines of user-text categories outside development, calls format and writes a
 * Record to the current sink. Inside format, string conversions go through argAsString and numeric
 * ones through renderScalar. The development flag and the sink are shared by all Log objects, the
 * flag as an atomic and the sink pointer under a mutex.
 */
#include "platform/foundation/Log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

std::atomic<bool> gDevelopment{false};
std::mutex gSinkMutex;
std::shared_ptr<Log::Sink> gSink;

class StderrSink final : public Log::Sink {
public:
    StderrSink() : logger_(spdlog::stderr_logger_mt("marlow")) { logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %v"); }
    void write(const Log::Record& r) override {
        // Indexed by the numeric value of Level, so the order must follow that enum; notice, value
        // 2, prints as "default".
        static constexpr const char* names[] = {"debug", "info", "default", "error", "fault"};
        // Each record is logged at spdlog's info level, because its default threshold would drop
        // debug lines; the real level is in the text.
        logger_->info("[{}] {}:{} {}", names[static_cast<int>(r.level)], r.subsystem, r.category, r.message);
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

// One standard sink for the process: spdlog refuses a second logger of the same name. Built before
// main, so it outlives everything that work registered with atexit during main may still log.
const std::shared_ptr<Log::Sink> gStandardSink = std::make_shared<StderrSink>();

// Returns a shared copy, so a sink that setSink replaces meanwhile stays alive until the write in
// progress ends.
std::shared_ptr<Log::Sink> currentSink() {
    std::lock_guard lock(gSinkMutex);
    if (!gSink) gSink = gStandardSink;
    return gSink;
}

// Rebuilds a printf format for one value and lets snprintf apply it: spec ".1" with conv 'f'
// becomes "%.1f", and 3.14159 prints as 3.1.
std::string renderScalar(const std::string& spec, char conv, const Log::Arg& arg) {
    char buf[128];
    std::string f = "%" + spec;
    if (conv == 'f' || conv == 'e' || conv == 'g' || conv == 'F' || conv == 'E' || conv == 'G') {
        double d = 0;
        if (auto p = std::get_if<double>(&arg)) d = *p;
        else if (auto i = std::get_if<std::int64_t>(&arg)) d = static_cast<double>(*i);
        else if (auto u = std::get_if<std::uint64_t>(&arg)) d = static_cast<double>(*u);
        else if (auto b = std::get_if<bool>(&arg)) d = *b ? 1 : 0;
        f += conv;
        std::snprintf(buf, sizeof buf, f.c_str(), d);
        return buf;
    }
    if (conv == 'c') {
        std::int64_t v = 0;
        if (auto i = std::get_if<std::int64_t>(&arg)) v = *i;
        return std::string(1, static_cast<char>(v));
    }
    // Integers, whatever length modifier the format used.
    std::int64_t s = 0;
    std::uint64_t u = 0;
    bool isSigned = true;
    if (auto p = std::get_if<std::int64_t>(&arg)) s = *p;
    else if (auto q = std::get_if<std::uint64_t>(&arg)) { u = *q; isSigned = false; }
    else if (auto b = std::get_if<bool>(&arg)) s = *b ? 1 : 0;
    else if (auto d = std::get_if<double>(&arg)) s = static_cast<std::int64_t>(*d);
    else if (auto str = std::get_if<std::string>(&arg)) return *str;
    if (conv == 'd' || conv == 'i') {
        // The value is 64 bits wide by now, so the format gets its own "ll": a "%d" runs as
        // "%lld".
        f += "lld";
        if (isSigned) std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(s));
        else std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(u));
    } else {
        f += "ll";
        f += conv;
        std::snprintf(buf, sizeof buf, f.c_str(), isSigned ? static_cast<unsigned long long>(s) : static_cast<unsigned long long>(u));
    }
    return buf;
}

std::string argAsString(const Log::Arg& arg) {
    if (auto s = std::get_if<std::string>(&arg)) return *s;
    if (auto b = std::get_if<bool>(&arg)) return *b ? "true" : "false";
    if (auto i = std::get_if<std::int64_t>(&arg)) return std::to_string(*i);
    if (auto u = std::get_if<std::uint64_t>(&arg)) return std::to_string(*u);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", std::get<double>(arg));
    return buf;
}

}  // namespace

Log::Log(std::string category, bool carriesUserText, std::string subsystem)
    : category_(std::move(category)), subsystem_(std::move(subsystem)), carriesUserText_(carriesUserText) {}

void Log::setDevelopmentEnvironment(bool development) { gDevelopment = development; }
bool Log::isDevelopmentEnvironment() { return gDevelopment.load(); }

void Log::setSink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

// Walks the format once, taking one argument per conversion: "%{public}s: %d" with "disk" and 3
// gives "disk: 3", and without the marker "<private>: 3" unless revealPrivate is set. Surplus
// arguments are ignored.
std::string Log::format(std::string_view fmt, const std::vector<Arg>& args, bool revealPrivate) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // i stays on the percent sign while j looks ahead, so an unfinished conversion can be
        // copied out unchanged from i.
        std::size_t j = i + 1;
        std::string modifiers;
        if (j < fmt.size() && fmt[j] == '{') {
            auto close = fmt.find('}', j);
            if (close == std::string_view::npos) {
                out.append(fmt.substr(i));
                break;
            }
            modifiers = std::string(fmt.substr(j + 1, close - j - 1));
            j = close + 1;
        }
        // Flags, width and precision are kept for renderScalar, while length letters are skipped:
        // "%-5ld" leaves "-5" and 'd'.
        std::string spec;
        while (j < fmt.size() && std::string_view("-+ #0123456789.*").find(fmt[j]) != std::string_view::npos) spec += fmt[j++];
        while (j < fmt.size() && std::string_view("hlqLzjt").find(fmt[j]) != std::string_view::npos) ++j;
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char conv = fmt[j];
        // Moved before the early exits below, so that the loop resumes after the conversion
        // character whichever path is taken.
        i = j;
        if (next >= args.size()) {
            out += "<missing>";
            continue;
        }
        // Taken even if the value is then hidden, which keeps later conversions on their own
        // arguments.
        const Arg& arg = args[next++];
        const bool isStringConv = conv == 's' || conv == '@';
        bool isPrivate = isStringConv;
        if (modifiers.find("public") != std::string::npos) isPrivate = false;
        // Tested after public, so private wins when the modifiers hold both.
        if (modifiers.find("private") != std::string::npos || modifiers.find("sensitive") != std::string::npos) isPrivate = true;
        if (isPrivate && !revealPrivate) {
            out += "<private>";
            continue;
        }
        if (modifiers.find("bool") != std::string::npos || modifiers.find("BOOL") != std::string::npos) {
            bool v = false;
            if (auto b = std::get_if<bool>(&arg)) v = *b;
            else if (auto n = std::get_if<std::int64_t>(&arg)) v = *n != 0;
            else if (auto u = std::get_if<std::uint64_t>(&arg)) v = *u != 0;
            out += modifiers.find("BOOL") != std::string::npos ? (v ? "YES" : "NO") : (v ? "true" : "false");
            continue;
        }
        if (isStringConv) {
            out += argAsString(arg);
        } else {
            out += renderScalar(spec, conv, arg);
        }
    }
    return out;
}

void Log::emit(Level level, std::string_view fmt, std::vector<Arg> args) const {
    const bool development = gDevelopment.load();
    if (carriesUserText_ && !development) return;
    Record record{level, subsystem_, category_, format(fmt, args, development)};
    // The mutex is already released here, so write may itself log or replace the sink, and several
    // threads may be in it at once.
    currentSink()->write(record);
}

}  // namespace platform
