#pragma once
#include <optional>
#include <string>
#include <string_view>

// Corrections grafted into an Obsidian note's markdown source: the analysed paragraph (read
// through Accessibility, without markup) mapped into the copied source line, so the line keeps
// its block prefix and the inline marks outside the changed words. Pure functions.
namespace marlow::richtext::ObsidianMarkdown {

struct RebuiltDocument {
    std::string rebuilt;
    bool matched = false;
    long long caretUTF16 = 0;  // just after the replaced line in `rebuilt`; 0 without a match
    bool operator==(const RebuiltDocument&) const = default;
};

std::string stripBlockPrefix(std::string_view text);
std::optional<std::string> transplant(std::string_view source, std::string_view strippedOriginal,
                                      std::string_view strippedCorrected);
// The note with the one line that holds the analysed paragraph replaced. A line is taken only
// when the letters and digits of its bare text (inline marks stripped, block prefix removed) are
// exactly those of the analysed paragraph without its prefix, and only when one line is such;
// otherwise the note comes back unchanged and unmatched.
RebuiltDocument rebuildDocument(std::string_view doc, std::string_view analyzedParagraph, std::string_view finalText);
bool paragraphsMatchIgnoringWhitespace(std::string_view source, std::string_view analyzed);
bool sourceIsTailOfParagraph(std::string_view source, std::string_view analyzed);

}  // namespace marlow::richtext::ObsidianMarkdown
