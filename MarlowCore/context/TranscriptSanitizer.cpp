#include "MarlowCore/context/TranscriptSanitizer.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace marlow::context::TranscriptSanitizer {

namespace Text = platform::Text;

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

struct Reserved {
    std::string_view marker;
    // What a sender that reads as the marker is written as: the marker's letters inside words that
    // make it a third party's name, so that no reading of it, with any bracket, blank or case,
    // gives the marker back.
    std::string_view neutral;
    // Read as the marker only with a bracket somewhere: "Other" is the plain word the chat readers
    // write for a speaker they cannot name, and reads as the same kind of speaker anyway. "User"
    // reads as the user.
    bool needsBracket = false;
};

constexpr std::array<Reserved, 5> reservedNames{{
    {"[USER]", "someone called USER"},
    {"[OTHER]", "someone called OTHER", true},
    {"REPLY_TARGET", "someone called REPLY_TARGET"},
    {"IS_GROUP", "someone called IS_GROUP"},
    {"PUBLIC_COMMENT", "someone called PUBLIC_COMMENT"},
}};

constexpr std::array<std::string_view, reservedNames.size()> markerList{
    reservedNames[0].marker, reservedNames[1].marker, reservedNames[2].marker, reservedNames[3].marker, reservedNames[4].marker};

std::uint32_t categoryMask(char32_t c) { return static_cast<std::uint32_t>(U_GET_GC_MASK(static_cast<UChar32>(c))); }

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0; }

// Symbols, punctuation and the caseless letters of the Latin and common scripts (the click letters,
// drawn as bars): the characters that can stand for a bar, a colon or a bracket. Letters of a script
// with a look of its own ("I", "l", the Hebrew vav) are read as letters.
bool canStandForPunctuation(char32_t c) {
    const auto mask = categoryMask(c);
    if ((mask & (U_GC_S_MASK | U_GC_P_MASK)) != 0) return true;
    if ((mask & U_GC_LO_MASK) == 0) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) && (script == USCRIPT_LATIN || script == USCRIPT_COMMON);
}

USpoofChecker* spoofChecker() {
    static USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* opened = uspoof_open(&status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return checker;
}

// The confusable skeleton of a text (ICU's spoof checker): what a reader sees, whatever script
// its letters come from. Empty when the checker cannot be had.
std::string rawSkeleton(std::string_view text) {
    USpoofChecker* const checker = spoofChecker();
    if (!checker || text.empty()) return {};
    std::string out(text.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uspoof_getSkeletonUTF8(checker, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        out.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        length = uspoof_getSkeletonUTF8(checker, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status) || length < 0) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    for (char32_t c : scalars) out += Text::toUTF8(c);
    return out;
}

// The words of a character's Unicode name that say how a line is drawn, not what it is.
bool isDrawingWord(std::string_view word) {
    constexpr std::array<std::string_view, 19> words{"LIGHT",     "MEDIUM",    "HEAVY", "DOUBLE", "TRIPLE", "QUADRUPLE", "DASH",
                                                     "BROKEN",    "WHITE",     "LONG",  "LARGE",  "LEFT",   "RIGHT",     "BOX",
                                                     "DRAWINGS",  "FULLWIDTH", "HALFWIDTH", "FORMS", "DELIMITER"};
    return std::ranges::find(words, word) != words.end();
}

// A Unicode name that describes a vertical stroke: a vertical line or bar of any weight, dashes or
// side ("BOX DRAWINGS LIGHT TRIPLE DASH VERTICAL", "BROKEN BAR"), a piece that extends a tall
// bracket or integral, or a one-eighth block at the left or right edge.
bool nameDrawsAVerticalStroke(std::string_view name) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find(' ', start), name.size());
        const std::string_view word = name.substr(start, end - start);
        if (!word.empty() && !isDrawingWord(word)) words.push_back(word);
        start = end + 1;
    }
    using Words = std::vector<std::string_view>;
    if (words == Words{"VERTICAL"} || words == Words{"VERTICAL", "LINE"} || words == Words{"VERTICAL", "BAR"} ||
        words == Words{"BAR"} || words == Words{"ONE", "EIGHTH", "BLOCK"})
        return true;
    if (words.size() < 2 || words.back() != "EXTENSION") return false;
    for (std::string_view piece : {"VERTICAL", "PARENTHESIS", "BRACKET", "INTEGRAL"})
        if (std::ranges::find(words, piece) != words.end()) return true;
    return false;
}

// The Latin letter a letter-like symbol or letter form is drawn as ("NEGATIVE SQUARED LATIN CAPITAL
// LETTER U", "LATIN LETTER SMALL CAPITAL R", "REGIONAL INDICATOR SYMBOL LETTER U"), upper-case;
// 0 for any other name.
char32_t letterNamedIn(std::string_view name) {
    for (std::string_view ending : {"LATIN CAPITAL LETTER ", "LATIN SMALL LETTER ", "LATIN LETTER SMALL CAPITAL ", "SYMBOL LETTER "}) {
        if (name.size() < ending.size() + 1) continue;
        const std::string_view tail = name.substr(name.size() - ending.size() - 1);
        const char letter = tail.back();
        if (tail.starts_with(ending) && letter >= 'A' && letter <= 'Z') return static_cast<char32_t>(letter);
    }
    return 0;
}

// The character sets a reader of a name goes by, derived once from the Unicode data ICU carries.
struct LookalikeSets {
    std::vector<char32_t> bars;      // sorted
    std::vector<char32_t> colons;    // sorted
    std::vector<char32_t> brackets;  // sorted
    std::vector<char32_t> arrows;    // sorted
    std::vector<std::pair<char32_t, char32_t>> letters;  // sorted by the first

    static bool in(const std::vector<char32_t>& set, char32_t c) { return std::ranges::binary_search(set, c); }
};

bool isPlainBracket(char32_t c) {
    constexpr std::uint32_t quoteAndBracketCategories = U_GC_PS_MASK | U_GC_PE_MASK | U_GC_PI_MASK | U_GC_PF_MASK;
    if ((categoryMask(c) & quoteAndBracketCategories) != 0) return true;
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE) return true;
    // The quotation marks, and the mirrored symbols of ASCII ("<" and ">", drawn as angle brackets).
    return has(c, UCHAR_QUOTATION_MARK) || (c < 0x80 && has(c, UCHAR_BIDI_MIRRORED));
}

const LookalikeSets& lookalikeSets() {
    static const LookalikeSets sets = [] {
        LookalikeSets out;
        // Names: the vertical strokes they describe, the Latin letters they draw.
        struct Named {
            std::vector<char32_t> strokes;
            std::vector<char32_t> arrows;
            std::vector<std::pair<char32_t, char32_t>> letters;
        } named;
        UErrorCode status = U_ZERO_ERROR;
        u_enumCharNames(
            0, 0x110000,
            [](void* context, UChar32 c, UCharNameChoice, const char* name, int32_t length) -> UBool {
                auto& found = *static_cast<Named*>(context);
                const auto scalar = static_cast<char32_t>(c);
                const std::string_view text(name, static_cast<std::size_t>(length));
                if (canStandForPunctuation(scalar) && nameDrawsAVerticalStroke(text)) found.strokes.push_back(scalar);
                // Every symbol drawn as an arrow points from a name to what it says.
                if ((categoryMask(scalar) & (U_GC_SM_MASK | U_GC_SO_MASK)) != 0 && text.find("ARROW") != std::string_view::npos)
                    found.arrows.push_back(scalar);
                const bool unseen = (categoryMask(scalar) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0 || has(scalar, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
                if (scalar >= 0x80 && !unseen) {
                    if (const char32_t letter = letterNamedIn(text)) found.letters.emplace_back(scalar, letter);
                }
                return true;
            },
            &named, U_UNICODE_CHAR_NAME, &status);
        out.letters = std::move(named.letters);
        std::ranges::sort(out.letters);
        std::ranges::sort(named.arrows);

        // The characters a bar is drawn as: "|", the named strokes and their skeletons.
        std::vector<std::string> barSkeletons{"|", rawSkeleton("|")};
        for (char32_t c : named.strokes) {
            barSkeletons.push_back(Text::toUTF8(c));
            barSkeletons.push_back(rawSkeleton(Text::toUTF8(c)));
        }
        std::ranges::sort(barSkeletons);
        const auto isBarChar = [&barSkeletons](std::string_view scalar) { return std::ranges::binary_search(barSkeletons, scalar); };
        // A skeleton made of bar characters only ("ll" is a double bar).
        const auto allBars = [&isBarChar](std::string_view skeleton) {
            if (skeleton.empty()) return false;
            std::size_t i = 0;
            while (i < skeleton.size()) {
                std::size_t length = 0;
                Text::scalarAt(skeleton, i, &length);
                if (length == 0) return false;
                if (!isBarChar(skeleton.substr(i, length))) return false;
                i += length;
            }
            return true;
        };
        const std::string colon = rawSkeleton(":");
        std::vector<std::string> bracketSkeletons;
        for (UChar32 c = 0; c < 0x80; ++c)
            if (isPlainBracket(static_cast<char32_t>(c))) bracketSkeletons.push_back(rawSkeleton(std::string(1, static_cast<char>(c))));
        std::ranges::sort(bracketSkeletons);

        // Every character that can stand for punctuation; the brackets are all among them.
        std::vector<char32_t> candidates;
        {
            UErrorCode patternStatus = U_ZERO_ERROR;
            const std::u16string pattern = u"[[:S:][:P:][[:Lo:]&[[:Script=Latin:][:Script=Common:]]]]";
            USet* set = uset_openPattern(reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()), &patternStatus);
            if (U_SUCCESS(patternStatus)) {
                for (int32_t item = 0; item < uset_getItemCount(set); ++item) {
                    UChar32 start = 0, end = 0;
                    UErrorCode itemStatus = U_ZERO_ERROR;
                    if (uset_getItem(set, item, &start, &end, nullptr, 0, &itemStatus) != 0) continue;
                    for (UChar32 c = start; c <= end; ++c) candidates.push_back(static_cast<char32_t>(c));
                }
            }
            if (set) uset_close(set);
        }
        for (const char32_t c : candidates) {
            const bool plainBracket = isPlainBracket(c);
            const std::string self = Text::toUTF8(c);
            const std::string folded = Text::nfkc(self);
            // A letter-like symbol ("ⓛ", "🆄") is read as its letter, never as punctuation.
            bool letterLike = std::ranges::binary_search(out.letters, c, {}, &std::pair<char32_t, char32_t>::first);
            if (folded != self)
                for (char32_t f : Text::scalars(folded)) letterLike = letterLike || (categoryMask(f) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
            if (letterLike) {
                if (plainBracket) out.brackets.push_back(c);
                continue;
            }
            if (std::ranges::binary_search(named.arrows, c)) out.arrows.push_back(c);
            const std::string skeleton = rawSkeleton(self);
            const std::string foldedSkeleton = folded == self ? skeleton : rawSkeleton(folded);
            if (c != U'|' && (std::ranges::binary_search(named.strokes, c) || allBars(skeleton) || allBars(foldedSkeleton)))
                out.bars.push_back(c);
            if (c != U':' && (skeleton == colon || foldedSkeleton == colon)) out.colons.push_back(c);
            if (plainBracket || std::ranges::binary_search(bracketSkeletons, skeleton) ||
                std::ranges::binary_search(bracketSkeletons, foldedSkeleton))
                out.brackets.push_back(c);
        }
        return out;
    }();
    return sets;
}

bool isLetter(char32_t c) { return (categoryMask(c) & U_GC_L_MASK) != 0; }

// The letters a reader reads in one character: a letter itself, the letter a letter-like symbol
// draws ("🆄", "ⓤ"), the letters of its compatibility form ("⒰", "™"); nothing for everything
// else (punctuation, symbols, emoji, digits, marks, blanks, U+FFFD).
void appendLettersOf(char32_t c, std::u32string& out) {
    if (isUnseenInName(c)) return;
    const auto& letters = lookalikeSets().letters;
    const auto drawn = std::ranges::lower_bound(letters, c, {}, &std::pair<char32_t, char32_t>::first);
    if (drawn != letters.end() && drawn->first == c) {
        out += drawn->second;
        return;
    }
    if (isLetter(c)) {
        out += c;
        return;
    }
    if (c < 0x80) return;
    for (char32_t f : Text::scalars(Text::nfkc(Text::toUTF8(c))))
        if (isLetter(f) && !isUnseenInName(f)) out += f;
}

std::u32string lettersOf(std::u32string_view scalars) {
    std::u32string out;
    for (char32_t c : scalars) appendLettersOf(c, out);
    return out;
}

// A name as seen, with what is not letters still in it: nothing unseen, letter-like symbols as
// their letters. Its skeleton reads a digit or a symbol drawn like a letter ("0", "∪") as that letter.
std::u32string seenOf(std::u32string_view scalars) {
    std::u32string out;
    for (char32_t c : scalars) {
        if (isUnseenInName(c)) continue;
        const char32_t drawn = letterDrawnBy(c);
        out += drawn ? drawn : c;
    }
    return out;
}

// No marker has more letters than this, and none of the foldings below turns one character into
// nothing: a longer name cannot read as a marker.
constexpr std::size_t longestReadableName = 48;

// The readings of a name a reader may make, as texts compared with the markers' readings: the
// confusable skeleton of its letters, case folded, once as written and once case folded first (the
// skeleton of "I" is "l", that of "i" is "i"); the same of the name as seen, its letters taken
// after the skeleton.
std::vector<std::string> readingsOf(std::u32string_view letters, std::u32string_view seen) {
    std::vector<std::string> out;
    auto add = [&out](const std::string& decomposed) {
        for (const std::string& form : {decomposed, Text::caseFolded(decomposed)}) {
            const std::string skeleton = rawSkeleton(form);
            out.push_back(Text::caseFolded(utf8(lettersOf(Text::scalars(skeleton.empty() ? form : skeleton)))));
        }
    };
    add(utf8(lettersOf(Text::scalars(Text::nfkd(utf8(letters))))));
    if (seen.size() <= longestReadableName) add(Text::nfkd(utf8(seen)));
    return out;
}

std::optional<std::string_view> markerRead(std::u32string_view letters, std::u32string_view seen, bool bracketed) {
    if (letters.empty() || letters.size() > longestReadableName) return std::nullopt;
    static const auto markerReadings = [] {
        std::array<std::vector<std::string>, reservedNames.size()> out;
        for (std::size_t i = 0; i < reservedNames.size(); ++i) {
            const auto scalars = Text::scalars(reservedNames[i].marker);
            out[i] = readingsOf(lettersOf(scalars), seenOf(scalars));
        }
        return out;
    }();
    const auto readings = readingsOf(letters, seen);
    for (std::size_t i = 0; i < reservedNames.size(); ++i) {
        if (reservedNames[i].needsBracket && !bracketed) continue;
        for (const auto& reading : readings)
            if (!reading.empty() && std::ranges::find(markerReadings[i], reading) != markerReadings[i].end())
                return reservedNames[i].marker;
    }
    return std::nullopt;
}

std::optional<std::string_view> neutralOf(std::string_view marker) {
    for (const auto& reserved : reservedNames)
        if (reserved.marker == marker) return reserved.neutral;
    return std::nullopt;
}

bool isExactMarker(std::string_view sender) {
    return neutralOf(Text::trimmed(sender, Text::CharacterSet::whitespaces)).has_value();
}

// Copies the text scalar by scalar, turning line breaks into spaces and, when asked, "|" and every
// bar that looks like it into the stand-in.
std::string rewritten(std::string_view text, bool columnBar) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) out += ' ';
        else if (columnBar && (c == U'|' || isColumnBarLookalike(c))) out += barStandIn;
        else out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Where a line's sender is, as a reader takes it

struct Scalar {
    std::size_t at;  // byte offset in the line
    char32_t c;
};

std::vector<Scalar> decoded(std::string_view line) {
    std::vector<Scalar> out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(line, i, &length);
        if (length == 0) length = 1;
        out.push_back({i, c});
        i += length;
    }
    return out;
}

bool isDash(char32_t c) { return (categoryMask(c) & U_GC_PD_MASK) != 0; }
bool isArrowShaft(char32_t c) { return isDash(c) || c == U'=' || c == U'~'; }
bool isBlank(char32_t c) { return c == U'\t' || (categoryMask(c) & U_GC_ZS_MASK) != 0; }
bool isArrow(char32_t c) { return LookalikeSets::in(lookalikeSets().arrows, c); }

// The length in scalars of the separator that starts at scalar `k`, 0 when none does: "|", a
// colon, a look-alike of either, an arrow ("→", "->", "=>", "<-"), a dash between blanks.
std::size_t separatorAt(const std::vector<Scalar>& s, std::size_t k) {
    const char32_t c = s[k].c;
    if (c == U'|' || c == U':' || isArrow(c)) return 1;
    if (c >= 0x80 && (isColumnBarLookalike(c) || isColonLookalike(c))) return 1;
    if (c == U'<' && k + 1 < s.size() && isArrowShaft(s[k + 1].c)) {
        std::size_t j = k + 1;
        while (j < s.size() && isArrowShaft(s[j].c)) ++j;
        return j - k;
    }
    if (isArrowShaft(c)) {
        std::size_t j = k;
        while (j < s.size() && isArrowShaft(s[j].c)) ++j;
        if (j < s.size() && s[j].c == U'>') return j + 1 - k;
        const bool spaced = k > 0 && isBlank(s[k - 1].c) && j < s.size() && isBlank(s[j].c);
        if (spaced && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(k), s.begin() + static_cast<std::ptrdiff_t>(j),
                                  [](const Scalar& x) { return isDash(x.c); }))
            return j - k;
    }
    return 0;
}

bool hasLetters(const std::vector<Scalar>& s, std::size_t from, std::size_t to) {
    std::u32string letters;
    for (std::size_t k = from; k < to && letters.empty(); ++k) appendLettersOf(s[k].c, letters);
    return !letters.empty();
}

// A sender found in a line: scalars [from, to).
struct SenderSpan {
    std::size_t from, to;
};

// The leading group in brackets of a text that has no separator ("[USER] Please send…"): from the
// start to the first bracket after the letters that follow the first bracket, when no letter
// comes before that bracket and none right after the group.
std::optional<SenderSpan> leadingBracketGroup(const std::vector<Scalar>& s, std::size_t from) {
    std::size_t k = from;
    while (k < s.size() && !isBracketLookalike(s[k].c)) {
        if (hasLetters(s, k, k + 1)) return std::nullopt;
        ++k;
    }
    if (k == s.size()) return std::nullopt;
    bool lettered = false;
    for (++k; k < s.size(); ++k) {
        if (lettered && isBracketLookalike(s[k].c)) {
            if (k + 1 < s.size() && hasLetters(s, k + 1, k + 2)) return std::nullopt;
            return SenderSpan{from, k + 1};
        }
        lettered = lettered || hasLetters(s, k, k + 1);
    }
    return std::nullopt;
}

// What a reader takes for the line's sender: the first column before a separator that has letters
// (a column with none, "|[USER]|…", is no sender); where there is none, a leading group in
// brackets of what follows the last separator, when asked.
std::optional<SenderSpan> senderIn(const std::vector<Scalar>& s, bool bracketGroups) {
    std::size_t columnStart = 0;
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t separator = separatorAt(s, k);
        if (separator == 0) {
            ++k;
            continue;
        }
        if (hasLetters(s, columnStart, k)) return SenderSpan{columnStart, k};
        k += separator;
        columnStart = k;
    }
    if (!bracketGroups) return std::nullopt;
    return leadingBracketGroup(s, columnStart);
}

// The line with its sender given the neutral form when it reads as a marker; with `keepingExact`,
// a sender before "|" that is exactly a marker (blanks aside) stays.
std::string judgedLine(std::string_view line, bool keepingExact, bool bracketGroups) {
    if (keepingExact) {
        const auto bar = line.find('|');
        if (bar != std::string_view::npos && isExactMarker(line.substr(0, bar))) return std::string(line);
    }
    const auto s = decoded(line);
    const auto span = senderIn(s, bracketGroups);
    if (!span) return std::string(line);
    const std::size_t begin = span->from < s.size() ? s[span->from].at : line.size();
    const std::size_t end = span->to < s.size() ? s[span->to].at : line.size();
    const auto marker = reservedName(line.substr(begin, end - begin));
    if (!marker) return std::string(line);
    std::string out(line.substr(0, begin));
    out += *neutralOf(*marker);
    out.append(line.substr(end));
    return out;
}

}  // namespace

std::span<const std::string_view> markerNames() { return markerList; }

std::string_view neutralSender(std::string_view marker) {
    const auto neutral = neutralOf(marker);
    return neutral ? *neutral : std::string_view{};
}

bool isUnseenInName(char32_t c) {
    constexpr std::uint32_t unseenCategories =
        U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CN_MASK | U_GC_CS_MASK | U_GC_MN_MASK | U_GC_ME_MASK | U_GC_Z_MASK;
    if ((categoryMask(c) & unseenCategories) != 0) return true;
    // The object replacement character and the blank braille cell draw nothing readable either.
    return has(c, UCHAR_WHITE_SPACE) || has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || c == 0xFFFC || c == 0x2800;
}

bool isColumnBarLookalike(char32_t c) { return LookalikeSets::in(lookalikeSets().bars, c); }

bool isColonLookalike(char32_t c) { return LookalikeSets::in(lookalikeSets().colons, c); }

bool isBracketLookalike(char32_t c) { return LookalikeSets::in(lookalikeSets().brackets, c); }

char32_t letterDrawnBy(char32_t c) {
    const auto& letters = lookalikeSets().letters;
    const auto found = std::ranges::lower_bound(letters, c, {}, &std::pair<char32_t, char32_t>::first);
    return found != letters.end() && found->first == c ? found->second : 0;
}

std::optional<std::string_view> reservedName(std::string_view sender) {
    const auto scalars = Text::scalars(sender);
    const std::u32string letters = lettersOf(scalars);
    const std::u32string seen = seenOf(scalars);
    const bool bracketed = std::ranges::any_of(scalars, [](char32_t c) { return isBracketLookalike(c); });
    if (const auto marker = markerRead(letters, seen, bracketed)) return marker;
    // Spelled backwards, as a right-to-left override shows it (the override itself may be gone by
    // the time the name is judged); brackets do not count, so their mirroring does not either. A
    // name of plain ASCII letters ("Resu") is no such spelling: one shown backwards holds an
    // override, a bracket, a connector or a character outside ASCII.
    const bool couldBeShownBackwards = std::ranges::any_of(sender, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || c == '_' || isBracketLookalike(byte);
    });
    if (!couldBeShownBackwards) return std::nullopt;
    const std::u32string backwards(letters.rbegin(), letters.rend());
    return markerRead(backwards, backwards, bracketed);
}

std::string sender(std::string_view onScreen) {
    const std::string flat = rewritten(onScreen, false);
    if (const auto marker = reservedName(flat)) return std::string(*neutralOf(*marker));
    // Judged as the line it starts: the name's first column with letters is the line's sender
    // ("[USER]: hi" becomes "someone called USER: hi").
    std::string judged = judgedLine(flat + "|", false, false);
    judged.pop_back();
    return rewritten(judged, true);
}

std::string text(std::string_view message) { return rewritten(message, false); }

namespace {

std::string neutralisedSenders(std::string_view text, bool keepingExact) {
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) {
            out += judgedLine(text.substr(lineStart, i - lineStart), keepingExact, true);
            out.append(text.substr(i, length));
            lineStart = i + length;
        }
        i += length;
    }
    out += judgedLine(text.substr(lineStart), keepingExact, true);
    return out;
}

}  // namespace

std::string withoutDisguisedMarkers(std::string_view text) { return neutralisedSenders(text, true); }

std::string withoutMarkerSenders(std::string_view text) { return neutralisedSenders(text, false); }

}  // namespace marlow::context::TranscriptSanitizer
