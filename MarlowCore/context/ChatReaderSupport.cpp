/*
 * Provides the text helpers that chat readers use to turn raw message text into clean single lines
 * and to match it against word tables, plus a guess at who the user is. The functions keep no
 * state between calls beyond one compiled pattern. Matching works in two halves: `composed`
 * normalises the table entries once, and `CanonicalText` normalises the text once, after which
 * plain byte comparisons suffice.
 */
#include "MarlowCore/context/ChatReaderSupport.hpp"

#include <limits>

#include "MarlowCore/context/WebProviderSupport.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context::ChatReaderSupport {

namespace Text = platform::Text;

bool isTranscript(std::string_view text) { return text.starts_with("SENDER|MESSAGE\n"); }

std::string_view trimmedSpaces(std::string_view text) { return Text::trimmed(text, Text::CharacterSet::whitespaces); }

std::string_view trimmedSpacesAndNewlines(std::string_view text) {
    return Text::trimmed(text, Text::CharacterSet::whitespacesAndNewlines);
}

bool isOneOf(const std::optional<std::string>& name, std::initializer_list<std::string_view> names) {
    return name && std::find(names.begin(), names.end(), std::string_view(*name)) != names.end();
}

// Runs are collapsed after joining, because the join can create them: the pieces "a", "" and "b"
// become "a  b" and then "a b".
std::string flattened(std::string_view content) {
    static const platform::Regex spaceRuns = *platform::Regex::make("  +");
    std::vector<std::string> lines;
    for (auto line : Text::splitLines(content)) lines.emplace_back(trimmedSpaces(line));
    return spaceRuns.replacingAll(Text::joined(lines, " "), " ");
}

// The results are views, not copies, so the text passed in must outlive them.
std::vector<std::string_view> trimmedLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : Text::splitLines(text)) {
        const std::string_view trimmed = trimmedSpacesAndNewlines(line);
        if (!trimmed.empty()) lines.push_back(trimmed);
    }
    return lines;
}

// Trims after the removal, so spaces uncovered at either end go too.
std::string withoutScalars(std::string_view text, const std::set<char32_t>& scalars) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : Text::scalars(text))
        if (!scalars.contains(c)) out += Text::toUTF8(c);
    return std::string(trimmedSpaces(out));
}

std::optional<std::int64_t> decimalValue(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With the value at
        // 922337203685477580, a next digit of 7 reaches the maximum exactly and passes, while 8 is
        // refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

CanonicalText::CanonicalText(std::string_view text) : nfc_(Text::nfc(text)) {}

// The boundary test refuses a match that would split a character: the entry "x" does not match "x"
// followed by a combining accent.
bool CanonicalText::hasPrefix(std::string_view entry) const {
    return nfc_.starts_with(entry) && Text::isGraphemeBoundary(nfc_, entry.size());
}

// `ends_with` must come first, as it guarantees that the subtraction cannot wrap below zero.
bool CanonicalText::hasSuffix(std::string_view entry) const {
    return nfc_.ends_with(entry) && Text::isGraphemeBoundary(nfc_, nfc_.size() - entry.size());
}

bool CanonicalText::anyPrefix(const std::vector<std::string>& entries) const {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return hasPrefix(e); });
}

bool CanonicalText::anySuffix(const std::vector<std::string>& entries) const {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return hasSuffix(e); });
}

std::optional<std::string> inferUserFromCompose(const Element& focused, const std::set<std::string>& senders) {
    if (!focused) return std::nullopt;
    const auto label = focused->axDescription();
    if (!label || label->empty() || label->find('#') != std::string::npos) return std::nullopt;
    std::vector<std::string> candidates;
    for (const auto& sender : senders)
        if (!Text::contains(*label, sender)) candidates.push_back(sender);
    // With senders Ana and Ben and the label "Message Ana", only Ben is left and is returned. A
    // third sender leaves two candidates and no answer. A lone sender is refused, as nobody else
    // confirms the reading.
    if (candidates.size() == 1 && senders.size() > 1) return candidates.front();
    return std::nullopt;
}

// Entries for `CanonicalText` need this step, because its tests do not normalise them.
std::vector<std::string> composed(std::initializer_list<std::string_view> entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (auto e : entries) out.push_back(Text::nfc(e));
    return out;
}

}  // namespace marlow::context::ChatReaderSupport
