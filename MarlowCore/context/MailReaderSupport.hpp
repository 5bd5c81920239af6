#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Veilo/AXSourceElement.hpp"
#include "platform/foundation/Range.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/SystemUser.hpp"
#include "platform/foundation/Text.hpp"

// What the mail readers share: the quoted-header value, the bounded patterns run over received
// mail, the text clean-ups of quoted histories, the name test by which a sender is taken for the
// user and the element walks. Transcripts are written with ChatTranscript.
namespace marlow::context::MailReaderSupport {

using Element = veilo::AXSourceElementPtr;

// One quoted-message header found in a text: where the whole header is (UTF-16 units and bytes of
// the searched text), the sender's name as written and the address when the header shows one.
struct QuoteHeader {
    platform::Range range;
    platform::Text::ByteRange bytes;
    std::string name;
    std::optional<std::string> email;
    bool operator==(const QuoteHeader&) const = default;
};

// One quoted message: its sender ("[USER]" for the user, else a display name) and its text on
// one line. `fromUser` tells the reader's own decision from a correspondent named "[USER]".
// `decided` is false for a message whose author the history's structure does not show: its
// sender is only the name its header gives, never the user.
struct ParsedMessage {
    std::string sender;
    std::string content;
    bool fromUser = false;
    bool decided = true;
    bool operator==(const ParsedMessage&) const = default;
};
// The transcript of quoted messages ("" for none); only the reader's decision writes "[USER]". The
// line of a message nobody decided is written as someone's text: through the transcript
// sanitiser, and not remembered as a speaker decision of ours, so no later step takes its sender
// for the user.
std::string transcript(const std::vector<ParsedMessage>& messages);
// The sender of a message the reader decided on: "[USER]" for the user, else the display name.
ParsedMessage message(std::string sender, bool fromUser, std::string content);
// A message whose author the structure does not show, under the name its header gives.
ParsedMessage undecided(std::string shownName, std::string content);

// ---- Quoted histories: where each quoted message stands, and whose header decides.
//
// A quoted history is written by several people: the attribution of the message being answered
// is the compose's own, but every line below it, attributions included, stands inside another
// person's message and is theirs to type. So only a header at the compose's own level, one that
// opens the first level of quoting, says who wrote its block. Where the history shows its levels
// (lines marked with ">"), a header counts only where the lines after it stand one level deeper,
// and the blocks follow the levels; a header typed inside a block is that block's text. Where the
// levels do not show, the first header (the one right below the draft) decides and every later
// header only starts a block whose author stays undecided.

// The quote level of a line: the number of ">" it starts with (blanks between them allowed).
std::size_t quoteDepth(std::string_view line);

// Where a history's text comes from: the compose's own text, whose history opens right below the
// draft, or text gathered from elsewhere on the screen, where no header is known to be the
// compose's and so none decides.
enum class HistoryStart { compose, unknown };

struct QuotedBlock {
    std::optional<std::size_t> header;  // the index of the header that opens it; none for quoted lines no header opens
    bool decided = false;               // its header stands at the compose's own level
    std::string text;                   // its lines, quote markers taken off where the levels show
    bool operator==(const QuotedBlock&) const = default;
};
// The blocks of a history in text order, given its headers (byte ranges in text order, none
// overlapping). Nothing above the first header that counts, and no line at the compose's own level
// below it (the user's own writing around the quotes), belongs to a block.
std::vector<QuotedBlock> quotedBlocks(std::string_view text, const std::vector<platform::Text::ByteRange>& headers,
                                      HistoryStart start = HistoryStart::compose);

// What a mail reader knows about the user and about the people the draft is addressed to.
struct IdentityFields {
    std::vector<std::string> names;
    std::optional<std::string> email;
    std::vector<std::string> recipientNames;
    std::optional<std::string> recipientEmail;
    bool operator==(const IdentityFields&) const = default;
};

// The sending account as a compose window shows it, the names and first address of its To field,
// and the lower-cased addresses and the names of its recipients.
struct Account {
    std::string name;
    std::optional<std::string> email;
    bool operator==(const Account&) const = default;
};
struct Recipients {
    std::vector<std::string> names;
    std::optional<std::string> email;
    bool operator==(const Recipients&) const = default;
};
struct RecipientHandles {
    std::set<std::string> emails;
    std::vector<std::string> names;
    bool operator==(const RecipientHandles&) const = default;
};
// The identity of a compose window: the account's name (when not empty) and the system's full name
// (when not empty) as the user's names, the account's address, and the recipients.
IdentityFields composedIdentity(const std::optional<Account>& account, Recipients recipients);

// Received mail is hostile: every pattern run over it stops after this many steps of the regex
// engine, and a search that reaches the limit finds nothing.
inline constexpr std::int32_t regexTimeLimit = 2000;

// The pattern with the mail time limit; the patterns are constants that always compile.
platform::Regex bounded(std::string_view pattern, platform::RegexOptions options = platform::RegexOptions::none);
// Every match, or none when the search ran past its limit.
std::vector<platform::RegexMatch> allMatches(const platform::Regex& regex, std::string_view text);
// The first match at or after `fromByte`, or none (also when the search ran past its limit).
std::optional<platform::RegexMatch> firstMatch(const platform::Regex& regex, std::string_view text, std::size_t fromByte = 0);
// The matches of `regex` that start on each line, searched line by line in a window of that line
// and the `followingLines` after it (each with its line feed), left to right without overlaps. A
// search costs what its window costs, so one long line neither slows the scan of the others nor,
// when its own search runs past the limit, loses their matches. `reach`, given the line and its
// window, says how many bytes of the window a match can reach (0: none starts on the line). At
// most `maxMatches` are returned.
std::vector<platform::RegexMatch> lineMatches(const platform::Regex& regex, std::string_view text, std::size_t followingLines,
                                              const std::function<std::size_t(std::string_view line, std::string_view window)>& reach,
                                              std::size_t maxMatches = static_cast<std::size_t>(-1));
// Every match replaced literally; the text unchanged when the search ran past its limit.
std::string replacingAll(const platform::Regex& regex, std::string_view text, std::string_view replacement);

// "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}": an e-mail address anywhere in a text.
const platform::Regex& scanEmailRegex();
// Every address of the text, lower-cased.
std::set<std::string> emails(std::string_view text);

// Format characters removed and every space separator made a plain space; line ends stay.
std::string normalizeWhitespace(std::string_view text);
// The words of the text (split at the space separators and line ends, not at tabs) joined by
// single spaces.
std::string collapse(std::string_view text);
// The scalars of `set` trimmed from both ends.
std::string_view trimmedOf(std::string_view text, std::u32string_view set);
// The name, else the first part of the address before "@", else "Unknown".
std::string displayName(std::string_view name, const std::optional<std::string>& email);

// Whether a sender's name stands for one of the given names: equal after lower-casing, or one
// holds the other as whole words (no letter or digit touching the occurrence) and the shorter has
// at least 2 characters. Plain containment would take "Natalie" for "Al" and let a short token of
// a To field hide the user.
bool namesMatch(std::string_view name, std::string_view entry);
// Equal after lower-casing and trimming blanks, both of at least 2 characters.
bool namesEqual(std::string_view a, std::string_view b);
// True when the addresses are equal without regard to case, or the name matches an entry.
bool identityMatches(std::string_view name, const std::optional<std::string>& email, const std::vector<std::string>& names,
                     const std::optional<std::string>& accountEmail);
// Whether one of the addressees shows in the quoted history: an address, or a name of at least 3
// characters anywhere in the lower-cased history.
bool draftRepliesToHistory(const std::set<std::string>& recipientEmails, const std::vector<std::string>& recipientNames,
                           std::string_view history);

// The full name of the logged-in user account ("" when it has none), from the installed provider:
// the system's own unless a test installed another.
std::string fullUserName();
// Installs the provider (nullptr restores the system's); returns the one it replaced.
platform::SystemUser::FullNameProvider installFullNameProvider(platform::SystemUser::FullNameProvider provider);

// ---- Element walks over an explicit stack, so a deep tree cannot exhaust the call stack.
enum class WalkStep { enter, skipChildren, stop };
inline constexpr int unlimitedDepth = -1;
// Pre-order from `root` (depth 0), children in order. The children of an element are entered
// when the visitor says so and its depth is below `maxDepth` (unless unlimited); an element with
// more than `maxChildren` children (when given) has none of them visited.
void walk(const Element& root, const std::function<WalkStep(const Element&, int depth)>& visit, int maxDepth = unlimitedDepth,
          std::optional<std::size_t> maxChildren = std::nullopt);
// The first element of that walk for which the predicate holds.
Element firstElement(const Element& root, const std::function<bool(const Element&)>& where, int maxDepth = unlimitedDepth,
                     std::optional<std::size_t> maxChildren = std::nullopt);
// The first of up to `maxHops` ancestors (the parent is hop 1) for which the predicate holds.
Element nearestAncestor(const Element& element, int maxHops, const std::function<bool(const Element&)>& where);
// Whether `element` is `target` or holds it (no depth limit).
bool contains(const Element& element, const Element& target);

// Every non-empty value of the element and of the elements below it (down to `maxDepth`), joined
// with line feeds.
std::string joinedValues(const Element& element, int maxDepth = unlimitedDepth);
// Of the content lists within `maxDepth` levels of the window, the one with the most children
// that hold a timestamp (the first on a tie); none when no list has one.
Element mostTimestampedContentList(const Element& window, int maxDepth, const std::function<bool(const Element&)>& hasTimestamp);

// The element's role, or "" when it has none.
std::string roleOf(const Element& element);
std::string subroleOf(const Element& element);

}  // namespace marlow::context::MailReaderSupport
