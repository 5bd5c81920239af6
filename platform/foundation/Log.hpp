#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

// The one logging facade: the stand-in of the unified log. A Log is one category of the
// subsystem "com.marlow.Marlow"; formats are the printf-style formats of the unified log with
// its privacy markers ("%{public}s", "%{private}s", "%{bool}d", "%.1f", "%ld", ...).
// Strings are private unless marked public; numbers are public unless marked private. Private
// values print as "<private>" unless the environment is a development one.
class Log {
public:
    enum class Level { debug, info, notice, error, fault };

    struct Record {
        Level level;
        std::string subsystem;
        std::string category;
        std::string message;
    };

    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void write(const Record& record) = 0;
    };

    using Arg = std::variant<std::int64_t, std::uint64_t, double, std::string, bool>;

    static constexpr const char* defaultSubsystem = "com.marlow.Marlow";

    // A category that carries user text writes only in development environments.
    explicit Log(std::string category, bool carriesUserText = false, std::string subsystem = defaultSubsystem);

    template <class... A>
    void debug(std::string_view format, const A&... args) const { emit(Level::debug, format, {toArg(args)...}); }
    template <class... A>
    void info(std::string_view format, const A&... args) const { emit(Level::info, format, {toArg(args)...}); }
    template <class... A>
    void notice(std::string_view format, const A&... args) const { emit(Level::notice, format, {toArg(args)...}); }
    template <class... A>
    void error(std::string_view format, const A&... args) const { emit(Level::error, format, {toArg(args)...}); }
    template <class... A>
    void fault(std::string_view format, const A&... args) const { emit(Level::fault, format, {toArg(args)...}); }
    // "default" is the unified log's name for notice.
    template <class... A>
    void log(std::string_view format, const A&... args) const { emit(Level::notice, format, {toArg(args)...}); }

    const std::string& category() const { return category_; }
    bool carriesUserText() const { return carriesUserText_; }

    // Set once at start-up from the configured environment ("local", "test", "dev").
    static void setDevelopmentEnvironment(bool development);
    static bool isDevelopmentEnvironment();
    // Replaces the sink (tests capture lines); nullptr restores the standard error sink.
    static void setSink(std::shared_ptr<Sink> sink);
    // Formats like the unified log; exposed for tests and for messages built the same way.
    static std::string format(std::string_view format, const std::vector<Arg>& args, bool revealPrivate);

private:
    template <class T>
    static Arg toArg(const T& v) {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) return Arg(v);
        else if constexpr (std::is_floating_point_v<D>) return Arg(static_cast<double>(v));
        else if constexpr (std::is_enum_v<D>) return Arg(static_cast<std::int64_t>(v));
        else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) return Arg(static_cast<std::int64_t>(v));
        else if constexpr (std::is_integral_v<D>) return Arg(static_cast<std::uint64_t>(v));
        else return Arg(std::string(std::string_view(v)));
    }
    void emit(Level level, std::string_view format, std::vector<Arg> args) const;

    std::string category_;
    std::string subsystem_;
    bool carriesUserText_;
};

}  // namespace platform
