#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::context {

// A conversation turn and the pipe transcript that readers hand to the engine.
struct ChatTranscript {
    // Who spoke, as the reader decided it. Only a reader's own decision yields the sender tokens:
    // a display name that reads "[USER]" on screen stays a display name.
    enum class Speaker { named, user, other };

    // Where the reader took who spoke from: the window's structure (a sender field of the tree, a
    // header element, the side a row stands on), or words a parser read out of raw or recognised
    // text, which the other party can type. A typed sender is only words: it never becomes the
    // user, neither here nor in the user resolver.
    enum class SenderSource { structure, text };

    struct Turn {
        std::string sender;  // the display name as shown (used when `speaker` is `named`)
        std::string text;
        Speaker speaker = Speaker::named;
        SenderSource source = SenderSource::structure;
        bool operator==(const Turn&) const = default;

        static Turn user(std::string text) { return Turn{"[USER]", std::move(text), Speaker::user}; }
        static Turn other(std::string text) { return Turn{"[OTHER]", std::move(text), Speaker::other}; }
        // A sender name a parser took from the words of raw or recognised text.
        static Turn typed(std::string sender, std::string text) {
            return Turn{std::move(sender), std::move(text), Speaker::named, SenderSource::text};
        }
    };

    // "SENDER|MESSAGE", then one "sender|text" line per turn, joined by "\n" with none at the end;
    // no turns give "". A turn the reader marked as the user's, or a named turn whose sender equals
    // `userName` exactly, is written "[USER]" when its sender came from structure; an `other` turn
    // "[OTHER]". Every other sender and every text passes the transcript sanitiser, so no screen
    // text can break a line, start a column or pass for a marker. The ledger remembers each line
    // with where its sender came from.
    // `mentionedUser`, when given, is the name under which the user is mentioned on screen: "@" and
    // that name in a turn's text is written as our own mention of the user, "@[USER]" with the seal
    // of our own tokens before "[USER]" (`TranscriptSanitizer::ownTokenSeal`), so that the last guard
    // tells it from a "@[USER]" someone typed. No other seal survives: every noncharacter of the
    // screen's text is dropped first.
    static std::string render(const std::vector<Turn>& turns, std::optional<std::string_view> userName = std::nullopt,
                              std::optional<std::string_view> mentionedUser = std::nullopt);
    // One "sender|text" turn shortened around its middle to `maxChars` characters with its sender
    // kept; empty when too little room is left.
    static std::string truncateTurn(std::string_view turn, std::ptrdiff_t maxChars);
};

}  // namespace marlow::context
