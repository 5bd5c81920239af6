#pragma once
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace marker_reading
