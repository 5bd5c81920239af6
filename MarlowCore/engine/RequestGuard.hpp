#pragma once
#include <string>
#include <string_view>

namespace marlow::engine {

struct SuggestionRequest;

// What every request passes just before it is encoded. The speakers of a context were decided
// once, by a reader that decides them or by our own code (transcript writers, the user resolver):
// those lines carry "[USER]" or "[OTHER]" exactly when the request is built. The privacy gate seals
// them before it masks names and cuts, and the guard lets only sealed lines keep their marker:
// every other line that reads as a marker, however it came to (a name mask, a cut, a page), is
// given the neutral form. Invisible characters go as well: tag characters and the other
// default-ignorable code points, except what the text needs (a joiner inside an emoji sequence or
// between letters of a script that joins, an emoji's presentation selector, the direction marks
// of right-to-left text), and so do the C0 controls other than tab and the line breaks and every
// noncharacter. Nothing ill-formed leaves: a broken byte is sent as U+FFFD.
namespace RequestGuard {

// The context with the lines whose speaker was decided sealed, made well formed first, and every
// noncharacter it already carried (a seal in someone's text among them) removed.
std::string sealedDecidedSpeakers(std::string_view context);

// The text as it may leave: invisible characters removed, every marker sender neutralised except
// on lines sealed by `sealedDecidedSpeakers` (only when `keepsSealed`), and no seal left.
std::string sendable(std::string_view text, bool keepsSealed);

// Only the invisible characters removed, the stray controls and the noncharacters among them.
std::string withoutInvisibles(std::string_view text);

// A text cut from inside a line, its first line the rest of that line: when that first line holds
// a column bar it is marked as a fragment ("…" before it) and no sender in it reads as a marker,
// so that where a cut falls never decides who speaks. `room` is the most characters the result
// may have; the text is at most that long.
std::string asFragment(std::string_view cut, std::ptrdiff_t room);

// Every text field of the request made sendable; the context keeps its sealed speakers, and the
// user's own draft loses only what nobody sees.
SuggestionRequest guarded(SuggestionRequest request);

}  // namespace RequestGuard

}  // namespace marlow::engine
