#include "tests/MarlowCore/context/MarkerReading.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace marker_reading {

namespace Text = platform::Text;

// The letters a reader reads in a text, derived here from ICU on its own: each character's NFKC
// case folding with only its letters (general category L) kept, a symbol named "… LETTER X" as X;
// then the confusable skeleton of what is left, in lower case.
std::string lettersRead(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
    std::string letters;
    for (char32_t c : Text::scalars(text)) {
        const auto scalar = static_cast<UChar32>(c);
        char name[256];
        UErrorCode nameStatus = U_ZERO_ERROR;
        const int32_t length = u_charName(scalar, U_UNICODE_CHAR_NAME, name, sizeof name, &nameStatus);
        const std::string_view named(name, U_SUCCESS(nameStatus) && length > 0 ? static_cast<std::size_t>(length) : 0);
        if ((U_GET_GC_MASK(scalar) & U_GC_S_MASK) != 0 && named.size() > 8 && named[named.size() - 2] == ' ' &&
            named.substr(0, named.size() - 2).ends_with(" LETTER") && named.back() >= 'A' && named.back() <= 'Z') {
            letters += static_cast<char>(named.back() - 'A' + 'a');
            continue;
        }
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, scalar);
        UChar folded[64];
        UErrorCode foldStatus = U_ZERO_ERROR;
        const int32_t foldedLength = unorm2_normalize(fold, source, sourceLength, folded, 64, &foldStatus);
        if (U_FAILURE(foldStatus)) continue;
        for (int32_t i = 0; i < foldedLength;) {
            UChar32 f = 0;
            U16_NEXT(folded, i, foldedLength, f);
            if ((U_GET_GC_MASK(f) & U_GC_L_MASK) != 0) letters += Text::toUTF8(static_cast<char32_t>(f));
        }
    }
    if (letters.empty()) return {};
    static USpoofChecker* const checker = [] {
        UErrorCode openStatus = U_ZERO_ERROR;
        return uspoof_open(&openStatus);
    }();
    std::string skeleton(letters.size() * 4 + 16, '\0');
    UErrorCode skeletonStatus = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeletonUTF8(checker, 0, letters.data(), static_cast<int32_t>(letters.size()),
                                                  skeleton.data(), static_cast<int32_t>(skeleton.size()), &skeletonStatus);
    if (U_FAILURE(skeletonStatus)) return letters;
    skeleton.resize(static_cast<std::size_t>(length));
    std::string out;
    for (char32_t c : Text::scalars(skeleton))
        if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0) out += Text::toUTF8(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
    return out;
}

namespace {

// The confusable skeleton of one character, from ICU's spoof checker on its own.
std::string skeletonOfCharacter(char32_t c) {
    static USpoofChecker* const checker = [] {
        UErrorCode openStatus = U_ZERO_ERROR;
        return uspoof_open(&openStatus);
    }();
    const std::string utf8 = Text::toUTF8(c);
    char out[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeletonUTF8(checker, 0, utf8.data(), static_cast<int32_t>(utf8.size()), out, sizeof out, &status);
    return U_SUCCESS(status) ? std::string(out, static_cast<std::size_t>(length)) : utf8;
}

std::string nameOfCharacter(char32_t c) {
    char name[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    return U_SUCCESS(status) && length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

// What a reader sees as the column bar: a stroke drawn like "|" that is no letter or digit (a
// reader reads "l" and "1" as what they are), or a symbol named a vertical line, bar or stroke (box
// drawing's verticals among them), or a broken bar.
bool looksLikeABar(char32_t c) {
    if (c == U'|') return true;
    const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    if ((category & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return false;
    static const std::string bar = skeletonOfCharacter(U'|');
    if (skeletonOfCharacter(c) == bar) return true;
    const std::string name = nameOfCharacter(c);
    const bool vertical = name.find("VERTICAL") != std::string::npos &&
                          (name.find("LINE") != std::string::npos || name.find("BAR") != std::string::npos ||
                           name.find("STROKE") != std::string::npos || name.ends_with(" VERTICAL"));
    return (category & (U_GC_S_MASK | U_GC_P_MASK)) != 0 && (vertical || name.find("BROKEN BAR") != std::string::npos);
}

// What a reader sees as a colon: anything drawn like ":", whatever its category.
bool looksLikeAColon(char32_t c) {
    static const std::string colon = skeletonOfCharacter(U':');
    return c == U':' || skeletonOfCharacter(c) == colon;
}

}  // namespace

// Where a reader takes a sender to end: a bar, a colon, a look-alike of either, an arrow.
bool endsASender(char32_t c) {
    if (looksLikeABar(c) || looksLikeAColon(c)) return true;
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_SM_MASK | U_GC_SO_MASK)) == 0) return false;
    char name[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    return U_SUCCESS(status) && std::string_view(name, static_cast<std::size_t>(std::max(0, length))).find("ARROW") != std::string_view::npos;
}

namespace {

bool isDash(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_PD_MASK) != 0; }
bool isBlank(char32_t c) { return c == U'\t' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_ZS_MASK) != 0; }
bool isShaft(char32_t c) { return isDash(c) || c == U'='; }

// The scalars of the separator that starts at `k`, 0 when none does: a single character that ends a
// sender, an arrow drawn with ASCII ("->", "=>", "<-"), a dash between blanks.
std::size_t separatorAt(const std::u32string& s, std::size_t k) {
    if (endsASender(s[k])) return 1;
    if (s[k] == U'<' && k + 1 < s.size() && isShaft(s[k + 1])) return 2;
    if (!isShaft(s[k])) return 0;
    std::size_t end = k;
    while (end < s.size() && isShaft(s[end])) ++end;
    if (end < s.size() && s[end] == U'>') return end + 1 - k;
    const bool spaced = k > 0 && isBlank(s[k - 1]) && end < s.size() && isBlank(s[end]);
    bool dashes = true;
    for (std::size_t j = k; j < end; ++j) dashes = dashes && isDash(s[j]);
    return spaced && dashes ? end - k : 0;
}

}  // namespace

std::optional<std::string_view> senderColumn(std::string_view line) {
    std::u32string scalars;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 0;
        scalars += Text::scalarAt(line, i, &length);
        offsets.push_back(i);
        i += length == 0 ? 1 : length;
    }
    offsets.push_back(line.size());
    std::size_t columnStart = 0;
    for (std::size_t k = 0; k < scalars.size();) {
        const std::size_t separator = separatorAt(scalars, k);
        if (separator == 0) {
            ++k;
            continue;
        }
        const std::string_view column = line.substr(offsets[columnStart], offsets[k] - offsets[columnStart]);
        if (!lettersRead(column).empty()) return column;
        k += separator;
        columnStart = k;
    }
    return std::nullopt;
}

std::string senderLetters(std::string_view line) {
    const auto column = senderColumn(line);
    return column ? lettersRead(*column) : std::string();
}

bool readsAsTheUsers(std::string_view line) { return senderLetters(line) == "user"; }

namespace {

std::string skeletonOf(std::string_view text) {
    static USpoofChecker* const checker = [] {
        UErrorCode openStatus = U_ZERO_ERROR;
        return uspoof_open(&openStatus);
    }();
    std::string out(text.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeletonUTF8(checker, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status) || length < 0) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool hasProperty(char32_t c, UProperty p) { return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0; }

// Whether the bracket reads as one that closes a group.
bool closes(char32_t c) {
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_PE_MASK) != 0) return true;
    const std::string skeleton = skeletonOf(Text::toUTF8(c));
    return skeleton == ")" || skeleton == "]" || skeleton == "}" || skeleton == ">";
}

bool isBlankChar(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// A separator as a reader takes one: a character that ends a sender, a character drawn as a
// colon (its skeleton is ":"), an ASCII arrow, a dash between blanks.
std::size_t separatorLength(const std::u32string& s, std::size_t k) {
    if (skeletonOf(Text::toUTF8(s[k])) == ":") return 1;
    return separatorAt(s, k);
}

}  // namespace

bool readsAsABracket(char32_t c) {
    constexpr std::uint32_t punctuation = U_GC_PS_MASK | U_GC_PE_MASK | U_GC_PI_MASK | U_GC_PF_MASK;
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & punctuation) != 0) return true;
    if (hasProperty(c, UCHAR_QUOTATION_MARK) || c == U'<' || c == U'>') return true;
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE) return true;
    const std::string skeleton = skeletonOf(Text::toUTF8(c));
    return skeleton.size() == 1 && std::string_view("()[]{}<>").find(skeleton[0]) != std::string_view::npos;
}

bool speakerPartReadsAsTheUsers(std::string_view speakerPart) {
    const std::u32string s = Text::scalars(speakerPart);
    // A marker token: any two brackets with the marker's letters between them.
    for (std::size_t a = 0; a < s.size(); ++a) {
        if (!readsAsABracket(s[a])) continue;
        for (std::size_t b = a + 1; b < s.size(); ++b) {
            if (!readsAsABracket(s[b])) continue;
            std::string between;
            for (std::size_t k = a + 1; k < b; ++k) between += Text::toUTF8(s[k]);
            const std::string letters = lettersRead(between);
            if (letters == "user" || (letters == "resu" && closes(s[a]))) return true;
        }
    }
    // A bare word spelling "user" that a separator follows.
    std::size_t k = 0;
    while (k < s.size()) {
        while (k < s.size() && isBlankChar(s[k])) ++k;
        const std::size_t start = k;
        while (k < s.size() && !isBlankChar(s[k]) && separatorLength(s, k) == 0 && !readsAsABracket(s[k])) ++k;
        if (k == start) {
            ++k;
            continue;
        }
        std::string word;
        for (std::size_t i = start; i < k; ++i) word += Text::toUTF8(s[i]);
        if (lettersRead(word) != "user") continue;
        // "someone called USER" names a third party.
        std::string before;
        for (std::size_t i = 0; i < start; ++i) before += Text::toUTF8(s[i]);
        if (before.ends_with("someone called ")) continue;
        for (std::size_t j = k; j < s.size();) {
            if (separatorLength(s, j) > 0) return true;
            if (readsAsABracket(s[j]) && !closes(s[j])) {
                // A label in brackets is passed over whole.
                std::size_t end = j + 1;
                while (end < s.size() && !closes(s[end])) ++end;
                j = end + 1;
                continue;
            }
            std::string one = Text::toUTF8(s[j]);
            if (!isBlankChar(s[j]) && !lettersRead(one).empty()) break;
            ++j;
        }
    }
    return false;
}

std::vector<std::string> plantedLinesReadAsTheUsers(std::string_view text, std::string_view said, bool decidedSenders) {
    std::vector<std::string> out;
    for (std::string_view line : Text::splitLines(text)) {
        const auto at = line.find(said);
        if (at == std::string_view::npos) continue;
        std::string_view part = line.substr(0, at);
        if (decidedSenders && (part.starts_with("[USER]|") || part.starts_with("[OTHER]|"))) part.remove_prefix(part.find('|') + 1);
        if (speakerPartReadsAsTheUsers(part)) out.emplace_back(line);
    }
    return out;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char32_t c : Text::scalars(text)) {
        if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else out += "\\u{" + std::to_string(static_cast<unsigned>(c)) + "}";
    }
    return out;
}

}  // namespace marker_reading
