#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The one clean-up of everything written into a pipe transcript ("sender|text" lines). Text read
// from the screen must not be able to break a line, start a second column, or pass for the
// transcript's own markers: only a reader's own speaker decision yields "[USER]".
//
// A sender is judged as its reader, a language model, takes it: whatever cannot be seen is gone,
// brackets and connectors are decoration, letter-like symbols are their letters, case and
// width do not count, and letters of other scripts read as the letters they look like. The sets
// behind this come from the Unicode data (general categories, properties, names, decompositions)
// and the confusables data, each built once.
namespace marlow::context::TranscriptSanitizer {

// The markers a sender must not read as: "[USER]", "[OTHER]", "REPLY_TARGET", "IS_GROUP",
// "PUBLIC_COMMENT".
std::span<const std::string_view> markerNames();

// What a sender that reads as `marker` is written as ("someone called USER" for "[USER]"): a third
// party's name that reads as no marker, however it is spelled out. Empty for a name that is not a
// marker.
std::string_view neutralSender(std::string_view marker);

// What "|" and every look-alike bar in a sender are written as: a stroke that reads as no bar.
inline constexpr std::string_view barStandIn = "/";

// The marker ("[USER]", "[OTHER]" or a marker name) that a sender reads as, or nothing. A sender
// is judged by its letters alone: everything unseen (`isUnseenInName`) and everything that is not a
// letter (punctuation, brackets, symbols, emoji, digits, marks, blanks, U+FFFD) counts for nothing,
// once letter-like symbols are replaced by their letters (`letterDrawnBy`, compatibility forms);
// the letters are compared with the markers' letters after compatibility decomposition, on their
// confusable skeletons and case folded. A second reading takes the skeleton before the letters,
// so that a digit or symbol drawn like a letter ("IS_GR0UP") reads as it. So "[user]", "**USER**",
// "- [USER]", "U.S.E.R.", "🙂 [USER]", "【ᴜꜱᴇʀ】", "[US\u200AER]" and "[USЕR]" (a Cyrillic Е) all
// read as "[USER]", and "is group" as "IS_GROUP". "[OTHER]" needs a bracket: "Other" is the chat
// readers' own word for a speaker they cannot name. A name is judged spelled backwards too, as a
// right-to-left override shows it.
// Every clean-up the window-text ladder applies removes a subset of what is unseen here, so it
// cannot turn a name this passes into a marker.
std::optional<std::string_view> reservedName(std::string_view sender);

// A character other than "|" that a person or a model takes for the column bar: every vertical
// stroke. These are the symbols whose Unicode name is a vertical line or bar of any weight, dashes
// or side, or a piece of a tall bracket, and every symbol whose confusable skeleton (or that of its
// compatibility form) is made of those strokes or of "|"'s; among letters, only the click letters
// drawn as bars ("ǀ", "ǁ"). "¦" is one.
bool isColumnBarLookalike(char32_t c);

// A character other than ":" that reads as a colon: the symbols whose confusable skeleton, or that
// of their compatibility form, is ":"'s. A colon after a sender's name ends it as "|" does.
bool isColonLookalike(char32_t c);

// A character that reads as an opening or closing bracket around a name: opening, closing and
// quotation punctuation, paired brackets, the quotation marks, "<" and ">", and every symbol whose
// confusable skeleton is one of ASCII's brackets.
bool isBracketLookalike(char32_t c);

// A character that a reader of a name does not see as part of it: control, format, private-use,
// unassigned and surrogate code points, combining marks, white space of every width, the
// default-ignorable characters (joiners, fillers, variation selectors, tags), the object
// replacement character and the blank braille cell.
bool isUnseenInName(char32_t c);

// The upper-case Latin letter that a letter-like symbol or letter form draws, as its Unicode name
// says ("NEGATIVE SQUARED LATIN CAPITAL LETTER U", "LATIN LETTER SMALL CAPITAL R", "REGIONAL
// INDICATOR SYMBOL LETTER U", "CIRCLED LATIN SMALL LETTER U"); 0 for ASCII and everything else.
char32_t letterDrawnBy(char32_t c);

// A sender as shown on screen, made safe for the sender column: line breaks become spaces, "|"
// and its look-alikes become `barStandIn`, and a name that reads as a marker (`reservedName`) is
// written as its `neutralSender`, also when only the sender of the line it starts reads so
// ("[USER]: hi" becomes "someone called USER: hi").
std::string sender(std::string_view onScreen);

// A message text made safe for the text column: line breaks become spaces.
std::string text(std::string_view message);

// A reader's answer not yet cleaned up, with every line whose sender only reads as a marker given
// the neutral form instead. A sender that is exactly a marker (blanks aside) before "|" was written
// so by the reader and stays. A line's sender is what a reader of it takes for one: the first
// column that has letters before a separator ("|", a colon, a look-alike of either, an arrow such
// as "→" or "->", a dash between blanks), so that "|[USER]|…" and "10:32 [USER]|…" have the sender
// "[USER]"; on a line without a separator, its leading group in brackets ("[USER] Please send…").
// Lines are taken at every line break (line feed, carriage return, vertical tab, form feed, NEL,
// the line and paragraph separators), as the transcript's consumers take them.
std::string withoutDisguisedMarkers(std::string_view text);

// Text in which no reader decided who speaks (a walked column, recognised text, a page's or a
// document's text): every line whose sender reads as a marker, written exactly so or not, given
// the neutral form, so that only a reader's own speaker decision yields "[USER]". Senders end and
// lines are taken as above.
std::string withoutMarkerSenders(std::string_view text);

}  // namespace marlow::context::TranscriptSanitizer
