/*
 * Finds the note line that carries a paragraph and writes the corrected text into it.
 * rebuildDocument compares lines by their letters and digits alone, then hands the chosen line to
 * transplant, which tries a direct swap, a graft, and a graft without block prefixes. The two
 * predicates at the end use the same letter-and-digit reduction. No state is kept between calls.
 */
#include "MarlowCore/richtext/ObsidianMarkdown.hpp"

#include <vector>

#include "MarlowCore/richtext/MarkdownFormatting.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::ObsidianMarkdown {

namespace Text = platform::Text;
namespace Markdown = MarkdownFormatting::detail;

namespace {

// Letters, marks and digits only, lower-cased.
std::string alnum(std::string_view text) {
    std::string kept;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        // A zero length would leave i in place and loop forever, so the text kept so far is used.
        if (length == 0) break;
        if (Text::isMember(Text::CharacterSet::alphanumerics, c)) kept.append(text.substr(i, length));
        i += length;
    }
    return Text::lowercased(kept);
}

// Greedy scan: each needle unit takes the next equal unit of the haystack, so "ace" is found in
// "abcde". An empty needle matches everything, hence the check in
// paragraphsMatchIgnoringWhitespace.
bool isSubsequence(std::string_view needle, std::string_view haystack) {
    const std::u16string n = Text::toUTF16(needle);
    const std::u16string h = Text::toUTF16(haystack);
    std::size_t j = 0;
    for (char16_t unit : n) {
        while (j < h.size() && h[j] != unit) ++j;
        if (j == h.size()) return false;
        ++j;
    }
    return true;
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string stripBlockPrefix(std::string_view text) {
    auto stripped = Markdown::withoutBlockPrefix(text);
    return stripped ? std::move(*stripped) : std::string(text);
}

std::optional<std::string> transplant(std::string_view source, std::string_view strippedOriginal,
                                      std::string_view strippedCorrected) {
    if (source == strippedOriginal) return std::string(strippedCorrected);
    const std::string_view original = Text::trimmedStart(strippedOriginal);
    const std::string_view corrected = Text::trimmedStart(strippedCorrected);
    if (auto grafted = Markdown::graft(source, original, corrected)) return grafted;
    const std::string originalBare = stripBlockPrefix(original);
    const std::string correctedBare = stripBlockPrefix(corrected);
    // If neither side has a block prefix, a second graft would repeat the first with the same
    // input.
    if (originalBare == original && correctedBare == corrected) return std::nullopt;
    return Markdown::graft(source, originalBare, correctedBare);
}

RebuiltDocument rebuildDocument(std::string_view doc, std::string_view analyzedParagraph, std::string_view finalText) {
    const RebuiltDocument none{std::string(doc), false, 0};
    const std::string needle(trimmedSpacesAndTabs(stripBlockPrefix(analyzedParagraph)));
    const std::string wanted = alnum(needle);
    // An empty key would equal that of a line without letters or digits.
    if (needle.empty() || wanted.empty()) return none;

    const auto lines = Text::components(doc, "\n");
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto bare = Markdown::bareText(lines[i]);
        if (!bare || alnum(*bare) != wanted) continue;
        if (chosen) return none;  // the paragraph is not one line of the note
        chosen = i;
    }
    if (!chosen) return none;

    auto replacement = transplant(lines[*chosen], analyzedParagraph, finalText);
    // When nothing can be grafted, finalText becomes the whole line.
    const std::string line = replacement ? std::move(*replacement) : std::string(finalText);
    std::string rebuilt;
    long long caret = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) rebuilt += '\n';
        if (i == *chosen) {
            rebuilt += line;
            caret += static_cast<long long>(Text::utf16Length(line));
        } else {
            rebuilt.append(lines[i]);
            // The 1 counts the newline: replacing the second line of "ab\ncd" with "cde" puts the
            // caret at 2 + 1 + 3 = 6.
            if (i < *chosen) caret += static_cast<long long>(Text::utf16Length(lines[i])) + 1;
        }
    }
    return RebuiltDocument{std::move(rebuilt), true, caret};
}

// Case and punctuation are ignored too, and the source may hold extra letters: "Hello world"
// matches a source of "Hello big world".
bool paragraphsMatchIgnoringWhitespace(std::string_view source, std::string_view analyzed) {
    const std::string a = alnum(analyzed);
    if (a.empty()) return false;
    return isSubsequence(a, alnum(source));
}

bool sourceIsTailOfParagraph(std::string_view source, std::string_view analyzed) {
    const std::string s = alnum(source);
    const std::string a = alnum(analyzed);
    // The source must be strictly shorter, so equal texts are no tail; "lo there" is one of "Hello
    // there".
    return !s.empty() && Text::graphemeCount(s) < Text::graphemeCount(a) && Text::hasSuffix(a, s);
}

}  // namespace marlow::richtext::ObsidianMarkdown
