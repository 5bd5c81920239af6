#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a person or a model reads who speaks on a transcript line, derived here from ICU on its own
// so that tests judge the product's sanitiser by a reading it did not write.
namespace marker_reading {

// The letters a reader reads in a text: each character's NFKC case folding with only its letters
// (general category L) kept, a symbol named "… LETTER X" as X; then the confusable skeleton of what
// is left, letters only, case folded.
std::string lettersRead(std::string_view text);

// A character that ends a sender for a reader: a bar, a colon, a look-alike of either, an arrow.
bool endsASender(char32_t c);

// The line's sender: the first column that has letters before a separator (such a character, an
// arrow drawn with ASCII, a dash between blanks); nothing when no column before one has any.
std::optional<std::string_view> senderColumn(std::string_view line);

// The letters of the line's sender, empty when it has none.
std::string senderLetters(std::string_view line);

// Whether the line's sender spells "user" by its letters.
bool readsAsTheUsers(std::string_view line);

// A character a reader takes for a bracket: opening, closing and quotation punctuation, the
// paired brackets, "<" and ">", and every character whose confusable skeleton is one of ASCII's
// brackets.
bool readsAsABracket(char32_t c);

// Whether the speaker part of a line, the text before what the line says, reads as the user's, as
// a model reads it: it holds a marker token (a bracketed group whose letters spell "user", or
// "resu" between brackets the wrong way round, as a right-to-left override shows it), or a bare
// word spelling "user" that a separator follows, with only blanks, signs without letters and labels
// in brackets between them. "someone called USER" is a third party's name.
bool speakerPartReadsAsTheUsers(std::string_view speakerPart);

// The lines of a text that carry `said` and whose speaker part, the text before it, reads as the
// user's. `decidedSender` lines ("[USER]|…" at a line start, decided by a reader) are judged on
// their text alone.
std::vector<std::string> plantedLinesReadAsTheUsers(std::string_view text, std::string_view said, bool decidedSenders = false);

// The text with everything but printable ASCII written as "\u{N}" (N in decimal) and line feeds
// as "\n", for a failure message that shows what a model receives.
std::string escaped(std::string_view text);

}  // namespace marker_reading
