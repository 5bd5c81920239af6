#pragma once
#include <optional>
#include <string>

namespace marlow::account {

// What reading a token store found. An unreadable store is never reported as empty.
struct TokenRead {
    enum class Kind { token, absent, unavailable };
    Kind kind = Kind::absent;
    std::string value;  // the token, exactly as stored, for `token`

    static TokenRead token(std::string value) { return {Kind::token, std::move(value)}; }
    static TokenRead absent() { return {Kind::absent, {}}; }
    static TokenRead unavailable() { return {Kind::unavailable, {}}; }
    bool operator==(const TokenRead&) const = default;
};

// Where the refresh token lives between launches. A failed save is logged and reported (the old
// token may still be stored), so the session can keep the new one in memory and try again; a
// failed clear is ignored and shows in a later read.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // Whether the token is now stored.
    virtual bool save(const std::string& token) = 0;
    virtual TokenRead read() const = 0;
    virtual void clear() = 0;

    // The token, or nothing when the store is empty or unreadable.
    std::optional<std::string> load() const {
        TokenRead r = read();
        if (r.kind == TokenRead::Kind::token) return r.value;
        return std::nullopt;
    }
};

}  // namespace marlow::account
