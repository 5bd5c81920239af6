/*
 * Turns an RTF document into an attributed string in one pass over its bytes. An opening brace
 * saves the current state and a closing one restores it, so what a group changes ends with the
 * group. Decoded characters go through one sink, which sends them to the font table, the colour
 * table, a field's instruction or the text, or drops them, by the current destination. Text
 * extends the last run, or starts a new one when its attributes differ. Fonts and colours are
 * looked up as a character arrives, so the tables must come before the text that refers to them.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <vector>

#include "platform/desktop/RTF.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::rtf {
namespace {

// Code page 1252's 0x80-0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> cp1252High{
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Outside 0x80-0x9F the byte is already the code point. Byte 0x93 reads entry 19 of the table,
// U+201C.
char16_t fromCP1252(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return cp1252High[byte - 0x80];
    return byte;
}

// Where characters go while a group is open. A group directly inside the font table gets its own
// value, fontEntry, so that its closing brace can be told from that of the table.
enum class Destination { text, fontTable, fontEntry, colorTable, fieldInstruction, fieldResult, skip };

// What a group saves and restores. Anything that must outlive the group that set it belongs in
// Reader instead.
struct State {
    Destination destination = Destination::text;
    // Font-table number; -1 matches no entry, so the default face is used.
    int font = -1;
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int foreground = 0;
    int background = 0;
    int unicodeSkip = 1;
    std::optional<std::string> link;
    bool field = false;  // inside a \field group
};

// One colour-table entry. -1 marks a component that was not given, which keeps an automatic entry
// apart from black.
struct ColorEntry {
    int red = -1, green = -1, blue = -1;
};

class Reader {
public:
    // Keeps a view of the input, which must outlive the reader.
    explicit Reader(std::string_view input) : in_(input) {}

    // Absent for input that does not start as RTF, is malformed or nested too deeply, or ends
    // before the first group closes. Whatever follows that group is not read.
    std::optional<AXAttributedString> run() {
        std::size_t start = 0;
        while (start < in_.size() && (in_[start] == ' ' || in_[start] == '\r' || in_[start] == '\n' || in_[start] == '\t'))
            ++start;
        if (in_.substr(start, 5) != "{\\rtf") return std::nullopt;
        // Starts on the brace itself, so the loop pushes the document's own group; finding the
        // stack empty again is what ends the document.
        pos_ = start;
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                if (static_cast<int>(stack_.size()) >= maxGroupDepth) return std::nullopt;
                // Saved before the destination changes below, so closing a font entry returns to
                // fontTable. A group nested inside an entry inherits fontEntry.
                stack_.push_back(state_);
                starDestination_ = false;
                if (state_.destination == Destination::fontTable) state_.destination = Destination::fontEntry;
            } else if (c == '}') {
                ++pos_;
                if (stack_.empty()) return std::nullopt;
                closeGroup();
                if (stack_.empty()) return finish();  // the document's own group ends the document
            } else if (c == '\\') {
                if (!controlWord()) return std::nullopt;
            } else if (c == '\r' || c == '\n') {
                // Bare line breaks only lay out the source; \par makes a real one.
                ++pos_;
            } else {
                ++pos_;
                character(fromCP1252(static_cast<unsigned char>(c)));
            }
        }
        return std::nullopt;  // the document's group never closed
    }

private:
    void closeGroup() {
        const State inner = state_;
        state_ = stack_.back();
        stack_.pop_back();
        // An instruction may be spread over nested groups. Those close into a state that is still
        // fieldInstruction, so the target is worked out once, when the outermost one closes.
        if (inner.destination == Destination::fieldInstruction && state_.destination != Destination::fieldInstruction) {
            fieldLink_ = hyperlinkTarget(instruction_);
            instruction_.clear();
        }
        // Catches an entry with no closing semicolon. After a semicolon the font is already stored
        // and this call changes nothing.
        if (inner.destination == Destination::fontEntry && state_.destination == Destination::fontTable) commitFont();
    }

    // Takes the first quoted string after HYPERLINK. In `HYPERLINK "top"` the quotes are at 10 and
    // 14, so 14 - 10 - 1 = 3 characters are taken. Without both quotes there is no link.
    static std::optional<std::string> hyperlinkTarget(const std::u16string& instruction) {
        std::string text = Text::toUTF8(instruction);
        const auto at = text.find("HYPERLINK");
        if (at == std::string::npos) return std::nullopt;
        const auto open = text.find('"', at);
        if (open == std::string::npos) return std::nullopt;
        const auto close = text.find('"', open + 1);
        if (close == std::string::npos) return std::nullopt;
        return text.substr(open + 1, close - open - 1);
    }

    // Stores the name collected for the pending font number. A semicolon, the next \f and the end
    // of an entry all lead here; clearing both fields makes a repeated call harmless, and a name
    // with no number is dropped.
    void commitFont() {
        if (pendingFont_ >= 0) {
            std::string name = Text::toUTF8(fontName_);
            while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
            while (!name.empty() && name.front() == ' ') name.erase(name.begin());
            fonts_[pendingFont_] = name;
            // The same font number may now mean another face, so the next character must build its
            // attributes afresh.
            lastLook_.reset();
        }
        pendingFont_ = -1;
        fontName_.clear();
    }

    // One control word or symbol at pos_ (a backslash); false on a malformed document.
    bool controlWord() {
        ++pos_;
        if (pos_ >= in_.size()) return false;
        const char c = in_[pos_];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            ++pos_;
            switch (c) {
                case '\\': case '{': case '}': character(static_cast<char16_t>(c)); return true;
                case '~': character(0x00A0); return true;
                case '_': character(0x2011); return true;
                case '-': return true;
                // Only noted here; the next control word decides whether the group is skipped.
                case '*': starDestination_ = true; return true;
                // For a backslash before CR LF, the CR makes the paragraph and the main loop drops
                // the LF, so there is one break.
                case '\r': case '\n': paragraph(); return true;
                case '\'': {
                    if (pos_ + 2 > in_.size()) return false;
                    unsigned value = 0;
                    auto [end, ec] = std::from_chars(in_.data() + pos_, in_.data() + pos_ + 2, value, 16);
                    // from_chars also succeeds on a single digit, so the end is checked too: \'e9
                    // gives 233, while \'4z rejects the document.
                    if (ec != std::errc() || end != in_.data() + pos_ + 2) return false;
                    pos_ += 2;
                    character(fromCP1252(static_cast<unsigned char>(value)));
                    return true;
                }
                default: return true;
            }
        }
        // A word has at most 32 letters; letters beyond that stay in the input and are read as
        // text.
        std::size_t start = pos_;
        while (pos_ < in_.size() && ((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z')) &&
               pos_ - start < 32)
            ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        // Absent differs from zero: \b turns bold on and \b0 turns it off.
        std::optional<long long> parameter;
        std::size_t digits = pos_;
        if (digits < in_.size() && in_[digits] == '-') ++digits;
        std::size_t digitsEnd = digits;
        long long value = 0;
        while (digitsEnd < in_.size() && in_[digitsEnd] >= '0' && in_[digitsEnd] <= '9') {
            // Every digit belongs to the parameter; its value saturates.
            value = std::min<long long>(value * 10 + (in_[digitsEnd] - '0'), 1'000'000'000'000LL);
            ++digitsEnd;
        }
        // A hyphen is consumed only when digits follow it; otherwise it stays in the input as
        // text.
        if (digitsEnd > digits) {
            parameter = in_[pos_] == '-' ? -value : value;
            pos_ = digitsEnd;
        }
        // One space ends the control word and is not text; a second space is. For \bin this also
        // puts pos_ on the first data byte.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        return apply(word, parameter);
    }

    bool apply(std::string_view word, std::optional<long long> parameter) {
        const bool star = starDestination_;
        starDestination_ = false;
        // A toggle without a number counts as 1, that is, on.
        const long long p = parameter.value_or(1);
        // Parameters can reach 10^12, so they are clamped before being narrowed to int.
        auto clampInt = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -1'000'000, 1'000'000)); };

        // Must come before the skip test: binary data inside a skipped picture may hold braces and
        // backslashes that would upset the group count.
        if (word == "bin") {
            // Binary data: skipped, and never past the end of the document.
            const auto length = static_cast<std::size_t>(std::max<long long>(0, parameter.value_or(0)));
            pos_ += std::min(length, in_.size() - pos_);
            return true;
        }
        // Nothing but the closing brace leaves a skipped group, so destinations nested in it have
        // no effect.
        if (state_.destination == Destination::skip) return true;

        // Destinations.
        if (word == "fonttbl") { state_.destination = Destination::fontTable; return true; }
        if (word == "colortbl") { state_.destination = Destination::colorTable; colors_.clear(); pendingColor_ = {}; return true; }
        // Nested groups inherit the flag, and the end of the field's group clears it.
        if (word == "field") { state_.field = true; return true; }
        if (word == "fldinst") { state_.destination = Destination::fieldInstruction; instruction_.clear(); return true; }
        if (word == "fldrslt") {
            state_.destination = Destination::fieldResult;
            // The instruction's group has closed by now in a field that puts it first. The link
            // sits in the state, so it ends with the result group.
            state_.link = fieldLink_;
            return true;
        }
        static constexpr std::string_view skipped[] = {
            "pict", "object", "info", "stylesheet", "header", "footer", "headerl", "headerr", "footerl", "footerr",
            "footnote", "themedata", "colorschememapping", "listtable", "listoverridetable", "rsidtbl", "generator",
            "xmlnstbl", "latentstyles", "datastore", "filetbl", "private", "expandedcolortbl", "listtext",
            "pntext", "pntxta", "pntxtb", "annotation", "atnid", "atnauthor", "bkmkstart", "bkmkend", "nonshppict",
            "shp", "userprops", "revtbl", "pgdsctbl", "fonttable"};
        // These hold no body text and are skipped with or without a star.
        for (auto s : skipped)
            if (word == s) { state_.destination = Destination::skip; return true; }
        // Tested after the known destinations, so \*\fldinst is still read while a starred word
        // not handled above hides its group.
        if (star) { state_.destination = Destination::skip; return true; }

        // Tables.
        if (state_.destination == Destination::fontTable || state_.destination == Destination::fontEntry) {
            if (word == "f") {
                // Fonts may be listed without groups of their own, so a new number first stores
                // the font before it.
                commitFont();
                if (parameter && *parameter >= 0 && *parameter < 65536) pendingFont_ = static_cast<int>(*parameter);
            }
            return true;
        }
        if (state_.destination == Destination::colorTable) {
            const int v = std::clamp(clampInt(p), 0, 255);
            if (word == "red") pendingColor_.red = v;
            else if (word == "green") pendingColor_.green = v;
            else if (word == "blue") pendingColor_.blue = v;
            return true;
        }

        // Character formatting and special characters.
        if (word == "f") state_.font = clampInt(p);
        else if (word == "fs") state_.halfPoints = std::clamp(clampInt(parameter.value_or(24)), 1, 32000);
        else if (word == "b") state_.bold = p != 0;
        else if (word == "i") state_.italic = p != 0;
        else if (word == "ul") state_.underline = p != 0;
        else if (word == "ulnone") state_.underline = false;
        else if (word == "strike") state_.strike = p != 0;
        else if (word == "cf") state_.foreground = clampInt(p);
        else if (word == "cb" || word == "highlight") state_.background = clampInt(p);
        else if (word == "uc") state_.unicodeSkip = std::clamp(clampInt(p), 0, 16);
        else if (word == "plain") {
            state_.font = -1;
            state_.halfPoints = 24;
            state_.bold = state_.italic = state_.underline = state_.strike = false;
            state_.foreground = state_.background = 0;
        } else if (word == "par") paragraph();
        else if (word == "line") character(0x2028);
        else if (word == "tab") character(u'\t');
        else if (word == "emdash") character(0x2014);
        else if (word == "endash") character(0x2013);
        else if (word == "lquote") character(0x2018);
        else if (word == "rquote") character(0x2019);
        else if (word == "ldblquote") character(0x201C);
        else if (word == "rdblquote") character(0x201D);
        else if (word == "bullet") character(0x2022);
        else if (word == "u") {
            if (!parameter) return true;
            long long value = *parameter;
            // Units above 32767 are written as negative numbers: -3913 + 65536 = 61623, or U+F0B7.
            if (value < 0) value += 65536;
            if (value < 0 || value > 0xFFFF) return true;
            character(static_cast<char16_t>(value));
            // Reached only when the unit was accepted; for a number out of range the fallback
            // stays as text.
            skipFallback(state_.unicodeSkip);
        }
        return true;
    }

    // Skips the \uN fallback: `count` characters, where \'hh counts as one; a group edge stops it.
    void skipFallback(int count) {
        while (count > 0 && pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{' || c == '}') return;
            if (c == '\\') {
                if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '\'') {
                    // A \'hh escape is four bytes long; the minimum keeps pos_ inside a truncated
                    // document.
                    pos_ = std::min(in_.size(), pos_ + 4);
                } else {
                    return;  // a control word ends the fallback
                }
            } else if (c != '\r' && c != '\n') {
                ++pos_;
            } else {
                ++pos_;
                // A bare line break is passed over without using up the count.
                continue;
            }
            --count;
        }
    }

    void paragraph() { character(u'\n'); }

    // The single way in for decoded characters, whether from raw bytes, escapes or control words,
    // so table and instruction text cannot reach the result.
    void character(char16_t unit) {
        switch (state_.destination) {
            case Destination::skip: return;
            case Destination::fontTable:
            case Destination::fontEntry:
                if (unit == u';') {
                    commitFont();
                } else {
                    fontName_.push_back(unit);
                }
                return;
            case Destination::colorTable:
                if (unit == u';') {
                    // Semicolons end entries, empty ones included: in `;\red255;` the first stores
                    // an automatic entry at index 0 and the second stores red at index 1.
                    colors_.push_back(pendingColor_);
                    // An index that gave no colour before may now name one.
                    lastLook_.reset();
                    pendingColor_ = {};
                }
                return;
            case Destination::fieldInstruction:
                instruction_.push_back(unit);
                return;
            case Destination::text:
            case Destination::fieldResult:
                break;
        }
        if (state_.field && state_.destination != Destination::fieldResult) return;  // field structure text
        // Comparing states first saves building the attribute map for each character.
        if (runs_.empty() || !lastLook_ || !sameLook(*lastLook_, state_)) {
            std::map<std::string, AXValue> attributes = currentAttributes();
            lastLook_ = state_;
            // Different states can give equal attributes, for instance two font numbers missing
            // from the table; the last run then simply grows. A new run starts at the text's
            // length before the unit is added, which keeps runs contiguous.
            if (runs_.empty() || runs_.back().attributes != attributes)
                runs_.push_back({Range{static_cast<std::int64_t>(text_.size()), 0}, std::move(attributes)});
        }
        text_.push_back(unit);
        ++runs_.back().range.length;
    }

    // Must compare every State field that currentAttributes() reads; one left out would let a
    // change of format go unnoticed.
    static bool sameLook(const State& a, const State& b) {
        return a.font == b.font && a.halfPoints == b.halfPoints && a.bold == b.bold && a.italic == b.italic &&
               a.underline == b.underline && a.strike == b.strike && a.foreground == b.foreground &&
               a.background == b.background && a.link == b.link;
    }

    std::map<std::string, AXValue> currentAttributes() const {
        std::map<std::string, AXValue> out;
        Font font;
        auto face = fonts_.find(state_.font);
        font.fontName = face != fonts_.end() && !face->second.empty() ? face->second : "Helvetica";
        // Sizes are in half points: \fs25 gives 12.5.
        font.pointSize = state_.halfPoints / 2.0;
        font.traits = (state_.bold ? Font::boldTrait : 0) | (state_.italic ? Font::italicTrait : 0);
        out.emplace(std::string(AXTextAttribute::font), font);
        if (auto c = color(state_.foreground)) out.emplace(std::string(AXTextAttribute::foregroundColor), *c);
        if (auto c = color(state_.background)) out.emplace(std::string(AXTextAttribute::backgroundColor), *c);
        if (state_.underline) out.emplace(std::string(AXTextAttribute::underlineStyle), AXValue(1));
        if (state_.strike) out.emplace(std::string(AXTextAttribute::strikethroughStyle), AXValue(1));
        if (state_.link && !state_.link->empty())
            out.emplace(std::string(AXTextAttribute::link), AXValue(AXURL{*state_.link}));
        return out;
    }

    // A colour-table entry; index 0, an automatic entry and an index outside the table give none.
    std::optional<Color> color(int index) const {
        if (index <= 0 || static_cast<std::size_t>(index) >= colors_.size()) return std::nullopt;
        const ColorEntry& e = colors_[static_cast<std::size_t>(index)];
        if (e.red < 0 && e.green < 0 && e.blue < 0) return std::nullopt;
        // In a partly given entry the missing components count as 0, so red 255 alone gives (1, 0,
        // 0).
        return Color{std::max(e.red, 0) / 255.0, std::max(e.green, 0) / 255.0, std::max(e.blue, 0) / 255.0, 1.0,
                     ColorSpace::sRGB};
    }

    // Moves the runs out, so a Reader serves for one document.
    std::optional<AXAttributedString> finish() {
        AXAttributedString out;
        out.string = Text::toUTF8(text_);
        // Offsets stay those of the UTF-16 text (an unpaired surrogate became U+FFFD, one unit).
        out.runs = std::move(runs_);
        return out;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    State state_;
    // States of the open groups, the outermost first.
    std::vector<State> stack_;
    bool starDestination_ = false;
    std::map<int, std::string> fonts_;
    // Font number waiting for its name; -1 when there is none.
    int pendingFont_ = -1;
    std::u16string fontName_;
    std::vector<ColorEntry> colors_;
    ColorEntry pendingColor_;
    std::u16string instruction_;
    // Kept outside State because the instruction's group closes, restoring the old state, before
    // the result group needs the target.
    std::optional<std::string> fieldLink_;
    // Held as UTF-16 so that its size gives run offsets directly.
    std::u16string text_;
    std::vector<AXAttributedString::Run> runs_;
    std::optional<State> lastLook_;  // the state the last run's attributes were made from
};

}  // namespace

// Input over 64 MiB (67,108,864 bytes) is refused before any parsing; exactly that size is
// accepted. The view needs to last only for this call's parsing.
std::optional<AXAttributedString> read(std::string_view rtf) {
    if (rtf.size() > 64 * 1024 * 1024) return std::nullopt;
    return Reader(rtf).run();
}

}  // namespace platform::rtf
