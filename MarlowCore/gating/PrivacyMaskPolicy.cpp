/*
 * Undoes masking that hid nothing but a weekday name. restoringSafeWeekdayFalsePositives takes the
 * label out of a placeholder, checks it against the listed labels, and looks the folded hidden
 * value up in a set of weekday names gathered from ICU. On a match the value goes back into the
 * fields and its restore entry is dropped. Names from ICU and hidden values pass through the same
 * fold, without which the lookup would miss.
 */
#include "MarlowCore/gating/PrivacyMaskPolicy.hpp"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <optional>

#include "platform/foundation/Text.hpp"

namespace marlow::gating {

namespace PrivacyMaskPolicy {

namespace Text = platform::Text;

namespace {

std::string fold(std::string_view text) {
    return Text::folded(text, Text::CompareOptions::caseInsensitive | Text::CompareOptions::widthInsensitive);
}

// The label of a placeholder "[LABEL_n]" (the label may hold underscores), or none.
std::optional<std::string> placeholderLabel(std::string_view token) {
    // The size test comes first because front and back may not be called on an empty view.
    if (token.size() < 2 || token.front() != '[' || token.back() != ']') return std::nullopt;
    const std::string_view inner = token.substr(1, token.size() - 2);
    // Splitting at the last underscore keeps those inside the label: "[DATE_OF_BIRTH_2]" gives
    // "DATE_OF_BIRTH" and "2".
    const std::size_t underscore = inner.rfind('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::string_view number = inner.substr(underscore + 1);
    // The loop below would accept an empty number, so "[ADDRESS_]" has to be refused here.
    if (number.empty()) return std::nullopt;
    for (std::string_view character : Text::graphemes(number))
        if (!Text::isNumber(character)) return std::nullopt;
    return std::string(inner.substr(0, underscore));
}

std::vector<std::string> weekdays(const icu::Locale& locale) {
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, "gregorian", status);
    if (U_FAILURE(status)) return out;
    // Some languages use different forms inside a date and standing alone, so both are read.
    for (auto context : {icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::STANDALONE}) {
        int32_t count = 0;
        // The array belongs to `symbols`, so the names are copied out while it lives.
        const icu::UnicodeString* days = symbols.getWeekdays(count, context, icu::DateFormatSymbols::WIDE);
        for (int32_t i = 0; days && i < count; ++i) {
            if (days[i].isEmpty()) continue;  // slot 0 is unused
            std::string utf8;
            days[i].toUTF8String(utf8);
            out.push_back(fold(utf8));
        }
    }
    return out;
}

}  // namespace

const std::set<std::string>& weekdayFalsePositiveLabels() {
    static const std::set<std::string> labels{"DATE_OF_BIRTH", "ADDRESS"};
    return labels;
}

const std::unordered_set<std::string>& fullWeekdayNames() {
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> set;
        // These go in without fold, so they must be written in folded form: lower-case ASCII.
        for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
            set.insert(day);
        // Locales without weekday data of their own inherit the root locale's names, which are
        // abbreviations ("Mon"): those are left out, so only full names count.
        const auto rootNames = weekdays(icu::Locale::getRoot());
        const std::unordered_set<std::string> inherited(rootNames.begin(), rootNames.end());
        int32_t count = 0;
        const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
        for (int32_t i = 0; i < count; ++i)
            for (std::string& name : weekdays(locales[i]))
                if (!inherited.contains(name)) set.insert(std::move(name));
        return set;
    }();
    return names;
}

Masked restoringSafeWeekdayFalsePositives(std::vector<std::string> fields, Hushmark::RestoreMap restore) {
    // `restore` is copied, not moved: the loop walks the original while entries are erased from
    // the copy, which keeps its iterators valid.
    Masked result{std::move(fields), restore};
    for (const auto& [token, hidden] : restore) {
        const auto label = placeholderLabel(token);
        if (!label || !weekdayFalsePositiveLabels().contains(*label)) continue;
        if (!fullWeekdayNames().contains(fold(hidden))) continue;
        bool replaced = false;
        for (std::string& field : result.fields) {
            if (field.find(token) == std::string::npos) continue;
            std::string out;
            std::size_t from = 0;
            // `from` moves past the token in the old text, so restored text is not searched again.
            // "On [ADDRESS_1]!" with "Monday" hidden gives "On ", then "Monday", then the tail
            // "!".
            for (std::size_t at; (at = field.find(token, from)) != std::string::npos; from = at + token.size()) {
                out.append(field, from, at - from);
                out += hidden;
            }
            out.append(field, from);
            field = std::move(out);
            replaced = true;
        }
        if (replaced) result.restore.erase(token);
    }
    return result;
}

}  // namespace PrivacyMaskPolicy

}  // namespace marlow::gating
