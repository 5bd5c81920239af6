#pragma once
#include <string>
#include <string_view>

namespace platform::Text {

// The text with only what is drawn, the one filter of invisible characters for everything the
// program sends and shows. Gone: the C0 and C1 controls and DEL other than tab and the line breaks,
// format characters (the number signs that are drawn stay), the other default-ignorable code
// points and the noncharacters. Kept where they shape the text: a joiner between two drawn
// characters outside ASCII (an emoji sequence, a Persian or Indic letter form), one presentation
// selector after an emoji and one ideographic variation selector after an ideograph, the direction
// marks of right-to-left text, and the tags of a well-formed subdivision flag. A broken byte reads
// as U+FFFD. `keptNoncharacters` are noncharacters the caller put in itself and keeps.
std::string visibleText(std::string_view text, std::u32string_view keptNoncharacters = {});

}  // namespace platform::Text
