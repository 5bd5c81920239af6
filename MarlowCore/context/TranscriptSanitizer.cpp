#include "MarlowCore/context/TranscriptSanitizer.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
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

        // Every character that can stand for punctuation, whatever its category (a modifier letter
        // drawn as a colon, "ː", among them); the brackets are all among them. Ideographs and
        // Hangul syllables are drawn as neither.
        std::vector<char32_t> candidates;
        {
            UErrorCode patternStatus = U_ZERO_ERROR;
            const std::u16string pattern = u"[[:S:][:P:][:Lm:][:Mc:][:No:][:Nl:][[:Lo:]-[:Ideographic:]-[:Script=Hangul:]]]";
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
            // Only a colon may be drawn by a character of any kind; bars and brackets are
            // punctuation, symbols and the caseless letters of the common scripts (and, for bars,
            // modifier letters and number forms).
            const bool punctuationLike = canStandForPunctuation(c);
            const bool barLike = punctuationLike || (categoryMask(c) & (U_GC_LM_MASK | U_GC_NO_MASK | U_GC_NL_MASK)) != 0;
            const bool plainBracket = punctuationLike && isPlainBracket(c);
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
            // Letters of a script with a look of its own ("I", "l", the Hebrew vav) are read as
            // letters, not as bars.
            if (c != U'|' && barLike &&
                (std::ranges::binary_search(named.strokes, c) || allBars(skeleton) || allBars(foldedSkeleton)))
                out.bars.push_back(c);
            if (c != U':' && (skeleton == colon || foldedSkeleton == colon)) out.colons.push_back(c);
            if (plainBracket || (punctuationLike && (std::ranges::binary_search(bracketSkeletons, skeleton) ||
                                                     std::ranges::binary_search(bracketSkeletons, foldedSkeleton))))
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

// No marker has more letters than this: a name longer than this, counted once what adds nothing to
// a reading is left out (`readableOf`), cannot read as a marker.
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
    // The same names come back line after line and step after step: their readings are kept, a
    // bounded number of them.
    static std::mutex mutex;
    static std::unordered_map<std::u32string, int> known;  // the index of the marker read, -1 for none
    std::u32string key(letters);
    key += U'\0';
    key += seen;
    key += bracketed ? U'b' : U'-';
    {
        std::lock_guard lock(mutex);
        if (const auto found = known.find(key); found != known.end())
            return found->second < 0 ? std::nullopt : std::optional<std::string_view>(reservedNames[static_cast<std::size_t>(found->second)].marker);
    }
    int read = -1;
    const auto readings = readingsOf(letters, seen);
    for (std::size_t i = 0; i < reservedNames.size() && read < 0; ++i) {
        if (reservedNames[i].needsBracket && !bracketed) continue;
        for (const auto& reading : readings)
            if (!reading.empty() && std::ranges::find(markerReadings[i], reading) != markerReadings[i].end()) read = static_cast<int>(i);
    }
    std::lock_guard lock(mutex);
    if (known.size() > 16384) known.clear();
    known.emplace(std::move(key), read);
    return read < 0 ? std::nullopt : std::optional<std::string_view>(reservedNames[static_cast<std::size_t>(read)].marker);
}

// Whether a character adds anything to a reading of a name: letters, or a skeleton drawn with
// letters ("0"). Those that add nothing (signs, blanks, marks, letters that fold to nothing such as
// "ﾞ") are left out before a name is measured against the cap, so that none of them can carry
// a name past it.
bool addsToAReading(char32_t c) {
    static std::mutex mutex;
    static std::unordered_map<char32_t, bool> known;
    {
        std::lock_guard lock(mutex);
        if (const auto found = known.find(c); found != known.end()) return found->second;
    }
    bool adds = false;
    if (!isUnseenInName(c)) {
        const std::u32string one(1, c);
        for (const auto& reading : readingsOf(lettersOf(one), seenOf(one))) adds = adds || !reading.empty();
    }
    std::lock_guard lock(mutex);
    known.emplace(c, adds);
    return adds;
}

std::u32string readableOf(std::u32string_view scalars) {
    std::u32string out;
    for (char32_t c : scalars)
        if (addsToAReading(c)) out += c;
    return out;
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

// A stretch of a line: scalars [from, to).
struct SenderSpan {
    std::size_t from, to;
};

// What a reader takes for the line's first sender: the first column before a separator that has
// letters (a column with none, "|[USER]|…", is no sender).
std::optional<SenderSpan> senderIn(const std::vector<Scalar>& s) {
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
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Marker tokens and speakers, as a reader of a line takes them

// How a bracket reads: one that opens a group, one that closes it, or a quotation mark, which may
// do either.
enum class BracketKind { none, opens, closes, quotes };

BracketKind bracketKindOf(char32_t c) {
    if (!isBracketLookalike(c)) return BracketKind::none;
    const auto mask = categoryMask(c);
    if ((mask & U_GC_PS_MASK) != 0) return BracketKind::opens;
    if ((mask & U_GC_PE_MASK) != 0) return BracketKind::closes;
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE)) {
        case U_BPT_OPEN: return BracketKind::opens;
        case U_BPT_CLOSE: return BracketKind::closes;
        default: break;
    }
    const std::string skeleton = rawSkeleton(Text::toUTF8(c));
    const std::string folded = rawSkeleton(Text::nfkc(Text::toUTF8(c)));
    for (const std::string& form : {skeleton, folded}) {
        if (form == "(" || form == "[" || form == "{" || form == "<") return BracketKind::opens;
        if (form == ")" || form == "]" || form == "}" || form == ">") return BracketKind::closes;
    }
    return BracketKind::quotes;
}

bool canOpen(BracketKind kind) { return kind == BracketKind::opens || kind == BracketKind::quotes; }
bool canClose(BracketKind kind) { return kind == BracketKind::closes || kind == BracketKind::quotes; }

// The line decoded once, with what the judge asks of every scalar.
struct JudgedScalars {
    std::vector<Scalar> s;
    std::vector<BracketKind> bracket;
    std::vector<bool> lettered;  // the scalar has letters a reader reads
    std::vector<bool> readable;  // it adds to a reading of a name

    explicit JudgedScalars(std::string_view line) : s(decoded(line)) {
        bracket.reserve(s.size());
        lettered.reserve(s.size());
        readable.reserve(s.size());
        for (const auto& x : s) {
            bracket.push_back(bracketKindOf(x.c));
            lettered.push_back(hasLetters(s, static_cast<std::size_t>(&x - s.data()), static_cast<std::size_t>(&x - s.data()) + 1));
            readable.push_back(addsToAReading(x.c));
        }
    }
    std::size_t size() const { return s.size(); }
};

// A marker token found in a line: the bracketed group [from, to) and the marker it spells.
struct Token {
    std::size_t from, to;
    std::string_view marker;
    bool quoted;  // one of its brackets is a quotation mark
};

// The marker a bracketed group spells, read forwards and, when asked, backwards.
std::optional<std::string_view> groupSpells(const std::u32string& readable, bool forwards, bool backwards) {
    if (readable.empty()) return std::nullopt;
    const std::u32string letters = lettersOf(readable);
    if (forwards)
        if (const auto marker = markerRead(letters, seenOf(readable), true)) return marker;
    if (backwards) {
        const std::u32string reversed(letters.rbegin(), letters.rend());
        if (const auto marker = markerRead(reversed, reversed, true)) return marker;
    }
    return std::nullopt;
}

// Every bracketed group of the line whose letters spell a marker, whatever stands between its
// letters (blanks, signs, separators, other brackets): from each bracket, the widest group up to
// a later bracket that still spells one, no more than a marker's letters apart.
std::vector<Token> markerTokens(const JudgedScalars& j) {
    std::vector<Token> out;
    std::size_t coveredUntil = 0;
    for (std::size_t i = 0; i < j.size(); ++i) {
        if (i < coveredUntil || j.bracket[i] == BracketKind::none) continue;
        std::u32string readable;
        std::optional<Token> widest;
        std::size_t lastRead = std::u32string::npos;
        std::optional<std::string_view> lastMarker;
        bool lastForwards = false, lastBackwards = false;
        for (std::size_t k = i + 1; k < j.size(); ++k) {
            if (j.bracket[k] != BracketKind::none && !readable.empty()) {
                // Read forwards between an opening and a closing bracket, and between brackets the
                // wrong way round that hold the letters tight ("]USER["); backwards between any two,
                // as a right-to-left override shows a group, mirroring its brackets.
                const bool tight = !isBlank(j.s[i + 1].c) && !isBlank(j.s[k - 1].c);
                const bool forwards = (canOpen(j.bracket[i]) && canClose(j.bracket[k])) || tight;
                const bool backwards = true;
                // The same letters between the same kinds of bracket read the same.
                if (readable.size() != lastRead || forwards != lastForwards || backwards != lastBackwards) {
                    lastMarker = groupSpells(readable, forwards, backwards);
                    lastRead = readable.size();
                    lastForwards = forwards;
                    lastBackwards = backwards;
                }
                if (lastMarker)
                    widest = Token{i, k + 1, *lastMarker,
                                   j.bracket[i] == BracketKind::quotes || j.bracket[k] == BracketKind::quotes};
            }
            // A separator between the letters is one more sign between them ("[U|S|E|R]").
            if (j.readable[k] && j.bracket[k] == BracketKind::none && j.s[k].c != U'|' && !isColumnBarLookalike(j.s[k].c) && !isColonLookalike(j.s[k].c)) {
                readable += j.s[k].c;
                if (readable.size() > longestReadableName) break;
            }
        }
        if (widest) {
            out.push_back(*widest);
            // A group in quotation marks counts only as a speaker; the brackets inside it are
            // read on their own.
            if (!widest->quoted) coveredUntil = widest->to;
        }
    }
    return out;
}

bool isLetterless(const JudgedScalars& j, std::size_t k) { return !j.lettered[k]; }

// Whether a separator follows scalar `from` after only blanks, closing brackets, letterless
// decoration ("1", "🙂", "·") and groups in brackets ("(you)", "(edited)"): the stretch before it then
// stands as the line's speaker.
bool separatorFollows(const JudgedScalars& j, std::size_t from) {
    for (std::size_t k = from; k < j.size();) {
        if (separatorAt(j.s, k) > 0) return true;
        if (isLineBreak(j.s[k].c)) return false;
        if (canOpen(j.bracket[k])) {
            // A label in brackets: skipped whole when it closes on the line.
            std::size_t close = k + 1;
            while (close < j.size() && !canClose(j.bracket[close]) && separatorAt(j.s, close) == 0) ++close;
            if (close < j.size() && canClose(j.bracket[close])) {
                k = close + 1;
                continue;
            }
        }
        if (j.bracket[k] != BracketKind::none || isLetterless(j, k)) {
            ++k;
            continue;
        }
        return false;
    }
    return false;
}

// Whether a token of ours ending at `to` stands as a speaker: a separator follows it anywhere on
// the line ("Tova Quill (edited): …", "Tova · 3m|…"); a colon between digits is a time, no separator.
bool oursStandsAsSpeaker(const JudgedScalars& j, std::size_t to) {
    for (std::size_t k = to; k < j.size(); ++k) {
        if (separatorAt(j.s, k) == 0) continue;
        const bool time = j.s[k].c == U':' && k > 0 && k + 1 < j.size() && u_isdigit(static_cast<UChar32>(j.s[k - 1].c)) &&
                          u_isdigit(static_cast<UChar32>(j.s[k + 1].c));
        if (!time) return true;
    }
    return false;
}

constexpr std::string_view neutralLead = "someone called ";

// A replacement of scalars [from, to) by `with`.
struct Rewrite {
    std::size_t from, to;
    std::string with;
};

bool overlaps(const std::vector<Rewrite>& done, std::size_t from, std::size_t to) {
    return std::ranges::any_of(done, [&](const Rewrite& r) { return from < r.to && r.from < to; });
}

// The words of a line: runs of scalars that are no blank, bracket or separator.
std::vector<SenderSpan> wordsOf(const JudgedScalars& j) {
    std::vector<SenderSpan> out;
    std::size_t k = 0;
    while (k < j.size()) {
        const auto isBreak = [&](std::size_t at) {
            return isBlank(j.s[at].c) || isLineBreak(j.s[at].c) || j.bracket[at] != BracketKind::none || separatorAt(j.s, at) > 0;
        };
        if (isBreak(k)) {
            k += std::max<std::size_t>(1, separatorAt(j.s, k));
            continue;
        }
        const std::size_t start = k;
        while (k < j.size() && !isBreak(k)) ++k;
        out.push_back({start, k});
    }
    return out;
}

// Whether scalars [from, to) are preceded by our own neutral form's lead ("someone called USER").
bool afterNeutralLead(std::string_view line, const JudgedScalars& j, std::size_t from) {
    const std::size_t at = from < j.size() ? j.s[from].at : line.size();
    return line.substr(0, at).ends_with(neutralLead);
}

struct JudgeRules {
    bool keepingExact = false;  // a sender exactly a marker before "|" was written so by a reader
    char32_t ownSeal = 0;       // the seal before a token our own code wrote into running text
    bool keepsOwnSeal = false;  // such a token keeps its seal, for a later step that checks it again
};

// The line with every marker that no decision made given its neutral form: each marker token
// that we did not write, in place; each of ours, and each bare marker word ("User"), that stands as
// a speaker; and a first sender whose letters together read as a marker ("is group").
std::string judgedLine(std::string_view line, const JudgeRules& rules) {
    if (rules.keepingExact) {
        const auto bar = line.find('|');
        if (bar != std::string_view::npos && isExactMarker(line.substr(0, bar))) return std::string(line);
    }
    // Plain ASCII without a letter that every marker's spelling needs one of cannot spell one.
    const bool plain = std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
                       line.find_first_of("uUrRpP") == std::string_view::npos;
    if (plain) return std::string(line);
    const JudgedScalars j(line);
    std::vector<Rewrite> rewrites;
    auto neutral = [](std::string_view marker) { return std::string(*neutralOf(marker)); };
    auto isUnseenNotBlank = [&](std::size_t k) { return isUnseenInName(j.s[k].c) && !isBlank(j.s[k].c) && !isLineBreak(j.s[k].c); };

    // Groups in brackets first: one in quotation marks around them is read only where they leave
    // none.
    std::vector<Token> tokens = markerTokens(j);
    std::ranges::stable_partition(tokens, [](const Token& t) { return !t.quoted; });
    for (const Token& token : tokens) {
        if (overlaps(rewrites, token.from, token.to)) continue;
        const bool ours = rules.ownSeal != 0 && token.from > 0 && j.s[token.from - 1].c == rules.ownSeal &&
                          token.marker == "[USER]" && token.to - token.from == 6 &&
                          line.substr(j.s[token.from].at, 6) == "[USER]";
        if (ours) {
            if (oursStandsAsSpeaker(j, token.to)) rewrites.push_back({token.from - 1, token.to, neutral(token.marker)});
            else if (!rules.keepsOwnSeal) rewrites.push_back({token.from - 1, token.to, std::string(token.marker)});
            else rewrites.push_back({token.from - 1, token.to, Text::toUTF8(rules.ownSeal) + std::string(token.marker)});
            continue;
        }
        if (token.quoted && !separatorFollows(j, token.to)) continue;
        // What nobody sees right around the token goes with it.
        std::size_t from = token.from, to = token.to;
        while (from > 0 && isUnseenNotBlank(from - 1) && j.s[from - 1].c != rules.ownSeal) --from;
        while (to < j.size() && isUnseenNotBlank(to)) ++to;
        rewrites.push_back({from, to, neutral(token.marker)});
    }
    for (const SenderSpan& word : wordsOf(j)) {
        if (overlaps(rewrites, word.from, word.to) || !separatorFollows(j, word.to) || afterNeutralLead(line, j, word.from)) continue;
        const std::size_t begin = j.s[word.from].at;
        const std::size_t end = word.to < j.size() ? j.s[word.to].at : line.size();
        if (const auto marker = reservedName(line.substr(begin, end - begin))) rewrites.push_back({word.from, word.to, neutral(*marker)});
    }
    if (const auto column = senderIn(j.s)) {
        // Only the lettered stretch of the column, with the brackets and what nobody sees right
        // around it, is the name; what stands around that stays.
        std::size_t from = column->from, to = column->to;
        while (from < to && !j.lettered[from]) ++from;
        while (to > from && !j.lettered[to - 1]) --to;
        auto clings = [&](std::size_t k) { return j.bracket[k] != BracketKind::none || isUnseenNotBlank(k); };
        while (from > column->from && clings(from - 1)) --from;
        while (to < column->to && clings(to)) ++to;
        const std::size_t begin = j.s[column->from].at;
        const std::size_t end = column->to < j.size() ? j.s[column->to].at : line.size();
        if (from < to && !overlaps(rewrites, column->from, column->to) && !afterNeutralLead(line, j, from))
            if (const auto marker = reservedName(line.substr(begin, end - begin))) rewrites.push_back({from, to, neutral(*marker)});
    }
    if (rules.ownSeal != 0)
        for (std::size_t k = 0; k < j.size(); ++k)
            if (j.s[k].c == rules.ownSeal && !overlaps(rewrites, k, k + 1)) rewrites.push_back({k, k + 1, {}});
    if (rewrites.empty()) return std::string(line);
    std::ranges::sort(rewrites, {}, &Rewrite::from);
    std::string out;
    out.reserve(line.size() + 32);
    std::size_t copied = 0;
    for (const Rewrite& r : rewrites) {
        const std::size_t begin = j.s[r.from].at;
        const std::size_t end = r.to < j.size() ? j.s[r.to].at : line.size();
        out.append(line.substr(copied, begin - copied));
        out += r.with;
        copied = end;
    }
    out.append(line.substr(copied));
    return out;
}

std::size_t scalarIndexAt(const JudgedScalars& j, std::size_t byte) {
    std::size_t k = 0;
    while (k < j.size() && j.s[k].at < byte) ++k;
    return k;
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
    const auto all = Text::scalars(sender);
    const bool bracketed = std::ranges::any_of(all, [](char32_t c) { return isBracketLookalike(c); });
    const std::u32string scalars = readableOf(all);
    const std::u32string letters = lettersOf(scalars);
    const std::u32string seen = seenOf(scalars);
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
    // Judged as the line it starts: a marker token anywhere in the name, a marker word it ends
    // with and letters that together read as a marker are given the neutral form, and what stands
    // around them stays ("[USER] (you)" becomes "someone called USER (you)", "User 1" "someone called
    // USER 1"); the blanks around a name so judged go.
    std::string judged = judgedLine(flat + "|", {});
    judged.pop_back();
    if (judged != flat) judged = std::string(Text::trimmed(judged, Text::CharacterSet::whitespaces));
    return rewritten(judged, true);
}

std::string text(std::string_view message) { return rewritten(message, false); }

bool standsAsSpeaker(std::string_view line, std::size_t begin, std::size_t end) {
    const JudgedScalars j(line);
    (void)begin;
    return oursStandsAsSpeaker(j, scalarIndexAt(j, end));
}

namespace {

std::string neutralisedLines(std::string_view text, const JudgeRules& rules) {
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) {
            out += judgedLine(text.substr(lineStart, i - lineStart), rules);
            out.append(text.substr(i, length));
            lineStart = i + length;
        }
        i += length;
    }
    out += judgedLine(text.substr(lineStart), rules);
    return out;
}

}  // namespace

std::string withoutDisguisedMarkers(std::string_view text) { return neutralisedLines(text, {.keepingExact = true}); }

std::string withoutDisguisedMarkers(std::string_view text, char32_t ownTokenSeal) {
    return neutralisedLines(text, {.keepingExact = true, .ownSeal = ownTokenSeal, .keepsOwnSeal = true});
}

std::string withoutMarkerSenders(std::string_view text) { return neutralisedLines(text, {}); }

std::string withoutMarkerSenders(std::string_view text, char32_t ownTokenSeal) {
    return neutralisedLines(text, {.ownSeal = ownTokenSeal});
}

}  // namespace marlow::context::TranscriptSanitizer
