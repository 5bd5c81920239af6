#pragma once
#include <cstddef>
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
// right-to-left override shows it. What adds nothing to a reading (signs, blanks, letters that fold
// to nothing) is left out before the name is held against the length of the longest marker.
// Every clean-up the window-text ladder applies removes a subset of what is unseen here, so it
// cannot turn a name this passes into a marker.
std::optional<std::string_view> reservedName(std::string_view sender);

// A character other than "|" that a person or a model takes for the column bar: every vertical
// stroke. These are the symbols whose Unicode name is a vertical line or bar of any weight, dashes
// or side, or a piece of a tall bracket, and every symbol whose confusable skeleton (or that of its
// compatibility form) is made of those strokes or of "|"'s; among letters, only the click letters
// drawn as bars ("ǀ", "ǁ"), and modifier letters and number forms drawn so. "¦" is one.
bool isColumnBarLookalike(char32_t c);

// A character other than ":" that reads as a colon: every character whose confusable skeleton, or
// that of its compatibility form, is ":"'s, whatever its category (the modifier letter "ː" among
// them). A colon after a sender's name ends it as "|" does.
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
// and its look-alikes become `barStandIn`, a name that reads as a marker (`reservedName`) is
// written as its `neutralSender`, and so is every marker token in it and a marker word it ends with
// ("[USER] (you)" becomes "someone called USER (you)", "10:32 User" "10:32 someone called USER").
std::string sender(std::string_view onScreen);

// A message text made safe for the text column: line breaks become spaces.
std::string text(std::string_view message);

// The seal our own code puts right before a marker token it writes into running text (the name
// mask's "[USER]" in "I met [USER] yesterday", a reader's mention "@[USER]" that our transcript writer
// wrote): a noncharacter, which no text that reaches it keeps.
inline constexpr char32_t ownTokenSeal = 0xFDD1;
inline constexpr std::string_view ownTokenSealUTF8 = "\xEF\xB7\x91";

// Whether a token of ours written over line[begin, end) (byte offsets) would stand as the line's
// speaker: a separator follows it on the line ("Tova Quill (edited): …"; a colon between digits is a
// time, none).
bool standsAsSpeaker(std::string_view line, std::size_t begin, std::size_t end);

// Text in which no reader decided who speaks (a walked column, recognised text, a page's or a
// document's text), so that only a reader's own speaker decision yields "[USER]":
// - every marker token, a group in brackets of any kind or look-alike whose letters spell a marker
//   whatever stands between them ("[USER]", "【USER】", "[U|S|E|R]", "]RESU["), becomes its
//   neutral form in place, wherever it stands ("10:32 AM [USER]|…" becomes "10:32 AM someone called
//   USER|…"); a group in quotation marks only where it stands as a speaker;
// - a bare marker word ("User", "USER", "IS_GROUP") that a separator follows after only blanks,
//   closing brackets, letterless decoration or labels in brackets stands as a speaker and becomes
//   the neutral form ("User 1:" becomes "someone called USER 1:"); words that go on a name ("User
//   guide:", "Users|", "Username:") stay;
// - a first sender whose letters together read as a marker ("is group|") has its letters so.
// A separator is "|", a colon, a look-alike of either, an arrow such as "→" or "->", a dash between
// blanks. Lines are taken at every line break (line feed, carriage return, vertical tab, form feed,
// NEL, the line and paragraph separators), as the transcript's consumers take them.
std::string withoutMarkerSenders(std::string_view text);

// The same, with the tokens our own code wrote told apart by `ownTokenSeal` before them: such a
// "[USER]" stays, its seal gone, unless it stands as a speaker (`standsAsSpeaker`), where it gets the
// neutral form as well. Every other such seal is removed.
std::string withoutMarkerSenders(std::string_view text, char32_t ownTokenSeal);

// A reader's answer not yet cleaned up: a line whose sender before "|" is exactly a marker (blanks
// aside) was written so by the reader and stays; every other line is judged as above.
std::string withoutDisguisedMarkers(std::string_view text);

// The same, keeping each "[USER]" that `ownTokenSeal` marks as ours in running text with its seal,
// for the privacy gate to check against the lines our writer wrote; where it stands as a speaker it
// is neutral, and every other such seal is removed.
std::string withoutDisguisedMarkers(std::string_view text, char32_t ownTokenSeal);

}  // namespace marlow::context::TranscriptSanitizer
