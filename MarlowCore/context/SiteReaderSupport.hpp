#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/context/WebProviderSupport.hpp"
#include "Veilo/AXSourceElement.hpp"

// Walks and text pieces shared by the readers of social web sites (Facebook and Messenger,
// LinkedIn, X, Reddit, Product Hunt). Walks that have no depth limit run over an explicit stack,
// so a page nested deeper than the thread's stack allows is read like any other.
namespace marlow::context::SiteReaderSupport {

using Element = veilo::AXSourceElementPtr;

enum class Walk {
    enter,  // visit the children next
    skip,   // leave the children out
    stop,   // end the whole walk
};

// One element of a walk: its depth below the root (0 for the root) and the flags its parent handed
// down (the root gets the walk's first flags).
struct WalkNode {
    const Element& element;
    int depth;
    unsigned flags;
};

// Depth-first, pre-order from `root` itself. `visit` decides per element; it may change
// `childFlags` (the element's own flags at first), which its children then receive.
void walkPreOrder(const Element& root, const std::function<Walk(const WalkNode&, unsigned& childFlags)>& visit,
                  unsigned rootFlags = 0);
// The same walk for visitors that pass no flags down.
void walkPreOrder(const Element& root, const std::function<Walk(const Element&, int depth)>& visit);

// The first element in pre-order from `root` itself that satisfies the predicate, descending at
// most `maxDepth` levels (negative: no limit).
Element firstInPreOrder(const Element& root, const std::function<bool(const veilo::AXSourceElement&)>& where, int maxDepth = -1);

// Whether the element or one within `maxDepth` levels below it satisfies the predicate.
bool anyWithin(const Element& root, int maxDepth, const std::function<bool(const Element&)>& where);

// Whether both are the same underlying element (false when either is missing).
using WebProviderSupport::isSame;

// The element's ancestors from its parent upwards, at most `maxHops` of them.
std::vector<Element> ancestors(const Element& element, int maxHops);

// Whether the element has the role and, when given, the subrole (exact strings).
bool hasRole(const veilo::AXSourceElement& element, std::string_view role);
bool hasSubrole(const veilo::AXSourceElement& element, std::string_view subrole);
bool isArticle(const veilo::AXSourceElement& element);  // "AXGroup" with "AXDocumentArticle"
// "AXButton", "AXPopUpButton" or "AXCheckBox".
bool isControlRole(std::string_view role);
// The element's frame when it has a finite one.
using WebProviderSupport::finiteFrame;

// ---- Text

// Every U+00A0 replaced by a space.
std::string withPlainSpaces(std::string_view text);
// Every run of white space and newlines (the pattern "\s+") replaced by one space.
std::string collapsedWhitespace(std::string_view text);
// Trimmed of spaces, tabs and the other space separators (not newlines).
std::string_view trimmedHorizontal(std::string_view text);
// Trimmed of white space and newlines.
std::string_view trimmedAll(std::string_view text);
// Every occurrence of each scalar in `scalars` removed.
std::string withoutScalars(std::string_view text, std::u32string_view scalars);
// U+00A0 to a space, "\s+" to one space, trimmed of horizontal white space.
std::string normalizedSpaces(std::string_view text);

// Characters are grapheme clusters.
std::size_t characterCount(std::string_view text);
std::vector<std::string_view> characters(std::string_view text);
// The first `count` characters.
std::string_view prefixCharacters(std::string_view text, std::size_t count);
// Whether every character of a non-empty text is a number (Numeric_Type other than None).
bool allNumbers(std::string_view text);
// Whether every character of a non-empty text is a letter (Alphabetic).
bool allLetters(std::string_view text);
bool isNumberCharacter(std::string_view character);
bool isLetterCharacter(std::string_view character);
// Whether the character is white space (with or without newlines).
bool isSpaceCharacter(std::string_view character);
// The first character that is an upper-case letter.
bool startsWithUppercaseLetter(std::string_view text);
// A count as pages show them ("12", "1.2K", "3,456", "2M"): a number first, one final k/K/m/M,
// otherwise numbers, "." and ",".
bool isCountToken(std::string_view text);
// The part of a relative time after its number ("3d", "21 min.", "2 hrs ·"): trailing bullets,
// middle dots and white space dropped, a leading run of 1 to 3 numbers required; what follows,
// trimmed and without one final ".". None when there is no such number run.
std::optional<std::string_view> relativeTimeUnit(std::string_view text);
// Splits at one literal separator; empty pieces dropped or kept.
std::vector<std::string> split(std::string_view text, std::string_view separator, bool keepEmpty);
// The text of an optional value, or "".
inline std::string orEmpty(const std::optional<std::string>& value) { return value.value_or(std::string()); }

}  // namespace marlow::context::SiteReaderSupport
