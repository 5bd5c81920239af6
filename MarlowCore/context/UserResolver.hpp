#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::context {

// Decides which sender of a pipe transcript is the signed-in user, from the account's names and
// the handles the user is known by, and marks that sender's turns "[USER]". An immutable value.
class UserResolver {
public:
    static constexpr double matchThreshold = 0.8;

    struct ResolvedContext {
        std::string context;        // the transcript with the user's turns rewritten to "[USER]"
        bool isUserAuthor = false;  // the last line's sender is the matched sender
        std::string lastMessage;    // the last line's text after its first "|", trimmed
        std::string matchedSender;
        double score = 0;
        bool operator==(const ResolvedContext&) const = default;
    };

    // Names are trimmed of surrounding white space; handles are normalised and empty ones dropped.
    UserResolver(std::string_view firstName, std::string_view lastName, const std::vector<std::string>& handles);

    // A resolver with the same names and these handles added after the current ones.
    UserResolver adding(const std::vector<std::string>& handles) const;

    const std::string& firstName() const { return firstName_; }
    const std::string& lastName() const { return lastName_; }
    const std::vector<std::string>& handles() const { return handles_; }
    // The first and last name, each only when not empty, joined by one space.
    std::string fullName() const;

    // The transcript with the user's turns marked; nothing when the text is no transcript, the user
    // is marked already, or no single sender is clearly the user. Only the lines our own transcript
    // writer wrote (`TranscriptLedger`) with a sender a reader took from the window's structure name
    // a sender: a header and "name|text" lines in someone's text are that person's words, and so is
    // a name a parser read out of raw or recognised text; none of them becomes the user's.
    std::optional<ResolvedContext> resolve(std::string_view context) const;
    // The same with the lines that count as ours chosen by the caller.
    std::optional<ResolvedContext> resolve(std::string_view context, const std::function<bool(std::string_view line)>& writtenByUs) const;

    // How well one sender matches the user, 0.0 to 1.0.
    double scoreSender(std::string_view sender) const;
    // Trimmed, lower-cased, leading "@" characters removed: "@@Ana " is "ana".
    static std::string normalizeHandle(std::string_view handle);
    // The user's first and last name run together without a space ("anasilva", "silvaana").
    bool isGluedFullName(std::string_view loweredSender) const;
    // The edit distance of two strings over characters.
    static std::size_t levenshtein(std::string_view a, std::string_view b);

private:
    std::string firstName_;
    std::string lastName_;
    std::vector<std::string> handles_;
};

}  // namespace marlow::context
