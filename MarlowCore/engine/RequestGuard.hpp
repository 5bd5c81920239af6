#pragma once
#include <string>
#include <string_view>

namespace marlow::engine {

struct SuggestionRequest;

// What every request passes just before it is encoded. The speakers of a context were decided
// once, by a reader that decides them or by our own code (transcript writers, the user resolver):
// those lines carry "[USER]" or "[OTHER]" exactly when the request is built. The privacy gate seals
// them before it masks names and cuts, and the name mask seals the "[USER]" it writes into running
// text; the guard lets only sealed markers stay: every other marker token, wherever it stands in
// a line, and every marker that stands as a speaker, however it came to (a name mask, a cut, a
// page), is given the neutral form. Invisible characters go as well, through the one filter that
// replies pass too (`platform::Text::visibleText`): the C0 and C1 controls and DEL other than tab
// and the line breaks, format characters and the other default-ignorable code points except where
// they shape the text (joiners in emoji and in scripts that join, one presentation selector, the
// direction marks of right-to-left text, the tags of a subdivision flag), and every noncharacter.
// Nothing ill-formed leaves: a broken byte is sent as U+FFFD.
namespace RequestGuard {

// The context with the lines whose speaker was decided sealed, made well formed first, and every
// noncharacter it already carried (a seal in someone's text among them) removed.
std::string sealedDecidedSpeakers(std::string_view context);

// The text made well formed and without any noncharacter, so that no seal in it is anyone's but ours.
std::string withoutSeals(std::string_view text);

// The request as the privacy gate first takes it: its context's decided speakers sealed, and every
// other field the name mask writes into without any seal someone's text could carry.
void sealDecided(SuggestionRequest& request);

// The user's own name in the request's fields replaced as the privacy gate replaces it: by "[USER]",
// sealed as ours, where it stands in running text; by a form that reads as no speaker where it would
// stand as one; in the user's own draft by the plain token. Speaker columns that were decided keep
// what they say.
void maskUserNames(SuggestionRequest& request, std::string_view firstName, std::string_view lastName);

// The text as it may leave: invisible characters removed, every marker no decision made
// neutralised, except on lines sealed by `sealedDecidedSpeakers` (only when `keepsSealed`) and the
// name mask's own tokens where they stand in running text (only when `keepsOwnTokens`), and no
// seal left.
std::string sendable(std::string_view text, bool keepsSealed, bool keepsOwnTokens = false);

// Only the invisible characters removed, the stray controls and the noncharacters among them.
std::string withoutInvisibles(std::string_view text);

// A text cut from inside a line, its first line the rest of that line: when that first line holds
// a column bar it is marked as a fragment ("…" before it) and no sender in it reads as a marker,
// so that where a cut falls never decides who speaks. `room` is the most characters the result
// may have; the text is at most that long.
std::string asFragment(std::string_view cut, std::ptrdiff_t room);

// Every text field of the request made sendable; the context keeps its sealed speakers, the fields
// the name mask wrote into keep its tokens in running text, and the user's own draft loses only
// what nobody sees.
SuggestionRequest guarded(SuggestionRequest request);

}  // namespace RequestGuard

}  // namespace marlow::engine
