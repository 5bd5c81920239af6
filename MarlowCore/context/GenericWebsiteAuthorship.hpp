#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Veilo/AXSourceElement.hpp"
#include "platform/foundation/Clock.hpp"

namespace marlow::context {

// Who wrote the latest post or chat turn next to the focused field.
enum class GenericWebsiteAuthor { user, other, unknown };

// Answers, for a web page no site reader claims, whether the latest post or chat turn next to the
// field is the user's. It remembers per host (lower-cased) the texts the user recently sent there
// and the account handle seen on its pages, each for 900 s, and reads the page three ways: a chat
// transcript, the nearest post that names its author by a profile link, and the last two chat
// lines above the field.
class GenericWebsiteAuthorship {
public:
    using Element = veilo::AXSourceElementPtr;
    using Now = std::function<platform::WallTime()>;

    struct Account {
        std::string handle;
        platform::WallTime seenAt;
        bool operator==(const Account&) const = default;
    };
    struct SentText {
        std::string text;  // normalised
        platform::WallTime sentAt;
        bool operator==(const SentText&) const = default;
    };
    using Accounts = std::map<std::string, Account>;
    using OwnTexts = std::map<std::string, std::vector<SentText>>;

    struct Post {
        std::string author;
        std::string body;
        bool operator==(const Post&) const = default;
    };
    struct ChatTurn {
        std::string previous;
        std::string latest;
        bool rightToLeft = false;
        bool operator==(const ChatTurn&) const = default;
    };

    static constexpr double lifetimeSeconds = 900;
    static constexpr std::size_t maxOwnTexts = 20;

    // The process-wide instance: the one the app installed at start.
    static GenericWebsiteAuthorship& shared();
    static void install(std::shared_ptr<GenericWebsiteAuthorship> instance);

    // The clock defaults to the system clock.
    explicit GenericWebsiteAuthorship(Now now = nullptr);

    // Remembers a text the user sent on the host (normalised; fewer than 3 characters are not).
    void rememberOwnText(std::string_view text, std::optional<std::string_view> host);
    // The host's remembered texts, oldest first, after expired ones are dropped.
    std::vector<std::string> recentOwnTexts(std::optional<std::string_view> host);
    GenericWebsiteAuthor decide(const Element& focused, std::string_view context, std::optional<std::string_view> host);
    // Drops the host's entries seen more than 900 s ago.
    void prune(std::string_view hostKey);
    // Equal to a remembered text, or containing one of at least 12 characters (no pruning).
    bool isRecentOwnText(std::string_view text, std::string_view hostKey) const;

    Accounts accounts() const;
    void setAccounts(Accounts accounts);
    OwnTexts ownTexts() const;
    void setOwnTexts(OwnTexts ownTexts);

    // Case and diacritics folded, whitespace runs collapsed to one space, ends trimmed.
    static std::string normalize(std::string_view text);
    static Element webArea(const Element& above);
    static std::optional<std::string> accountHandle(const Element& webArea);
    static std::optional<Post> nearestAuthoredPost(const Element& focused, const Element& webArea, std::string_view context,
                                                   std::string_view hostKey);
    static std::optional<ChatTurn> nearestChatTurn(const Element& focused, std::string_view context);
    // "@" and one or more letters, digits, "_" or "." (after trimming): those characters lower-cased.
    static std::optional<std::string> handle(const std::optional<std::string>& label);
    static std::vector<Element> descendants(const Element& element, std::size_t limit);

private:
    void pruneLocked(const std::string& hostKey);

    Now now_;
    mutable std::mutex mutex_;
    Accounts accounts_;
    OwnTexts ownTexts_;
};

}  // namespace marlow::context
