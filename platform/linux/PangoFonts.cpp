/*
 * Finds fonts, measures text and draws it on Linux with Pango, fontconfig and cairo. A font name
 * is resolved to a family, weight and style, turned into a Pango description and used to build a
 * layout; measuring and drawing build their layouts through the same function, which is what keeps
 * them in agreement. One process-wide engine holds the font map, the context and a cache of
 * resolved names, all guarded by the engine's recursive mutex. Public text offsets count UTF-16
 * units while Pango counts bytes, so ranges are converted on the way in and out.
 */
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "platform/linux/PangoEngine.hpp"

namespace platform {

namespace {

// The face behind the platform's system font on this machine.
constexpr const char* systemFamily = "DejaVu Sans";

// The face as Pango is asked for it; the defaults describe a regular upright face.
struct Resolved {
    std::string family;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
};

// Used in both directions: weightSuffix writes these labels into system font names and
// Engine::lookup reads them back, so a changed label changes both the names produced and the names
// understood.
const std::pair<FontWeight, const char*> weightNames[] = {
    {FontWeight::ultraLight, "UltraLight"}, {FontWeight::thin, "Thin"},       {FontWeight::light, "Light"},
    {FontWeight::regular, "Regular"},       {FontWeight::medium, "Medium"},   {FontWeight::semibold, "Semibold"},
    {FontWeight::bold, "Bold"},             {FontWeight::heavy, "Heavy"},     {FontWeight::black, "Black"}};

// Pango has its own names for the heaviest weights: black becomes ultraheavy here, and descriptor
// maps it back.
PangoWeight pangoWeight(FontWeight w) {
    switch (w) {
        case FontWeight::ultraLight: return PANGO_WEIGHT_ULTRALIGHT;
        case FontWeight::thin: return PANGO_WEIGHT_THIN;
        case FontWeight::light: return PANGO_WEIGHT_LIGHT;
        case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
        case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
        case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::bold: return PANGO_WEIGHT_BOLD;
        case FontWeight::heavy: return PANGO_WEIGHT_HEAVY;
        case FontWeight::black: return PANGO_WEIGHT_ULTRAHEAVY;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Sorts any fontconfig weight, including values between the named ones, into the nearest band
// below. Regular is 80 and medium 100, so 75 and 80 are both regular; 190 lies between demibold at
// 180 and bold at 200 and is semibold.
FontWeight weightOfFc(int fc) {
    if (fc <= FC_WEIGHT_EXTRALIGHT) return fc <= FC_WEIGHT_THIN ? FontWeight::thin : FontWeight::ultraLight;
    if (fc <= FC_WEIGHT_LIGHT) return FontWeight::light;
    if (fc < FC_WEIGHT_MEDIUM) return FontWeight::regular;
    if (fc < FC_WEIGHT_DEMIBOLD) return FontWeight::medium;
    if (fc < FC_WEIGHT_BOLD) return FontWeight::semibold;
    if (fc < FC_WEIGHT_EXTRABOLD) return FontWeight::bold;
    if (fc < FC_WEIGHT_BLACK) return FontWeight::heavy;
    return FontWeight::black;
}

// The inverse of weightOfFc for the named weights: passing a result back through that function
// gives the same weight.
int fcWeight(FontWeight w) {
    switch (w) {
        case FontWeight::ultraLight: return FC_WEIGHT_EXTRALIGHT;
        case FontWeight::thin: return FC_WEIGHT_THIN;
        case FontWeight::light: return FC_WEIGHT_LIGHT;
        case FontWeight::regular: return FC_WEIGHT_REGULAR;
        case FontWeight::medium: return FC_WEIGHT_MEDIUM;
        case FontWeight::semibold: return FC_WEIGHT_DEMIBOLD;
        case FontWeight::bold: return FC_WEIGHT_BOLD;
        case FontWeight::heavy: return FC_WEIGHT_EXTRABOLD;
        case FontWeight::black: return FC_WEIGHT_BLACK;
    }
    return FC_WEIGHT_REGULAR;
}

// Everything Pango needs, made once: a font map of its own (so registrations reach it), a context
// at 72 dpi (one point is one unit) without hinting, so that measuring and drawing agree at any
// scale.
struct Engine {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
    // Remembers failed lookups too, as empty values, so an unknown name does not search fontconfig
    // again. Registering a font clears it. The transparent comparison lets a string_view be looked
    // up without making a string.
    std::map<std::string, std::optional<Resolved>, std::less<>> names;

    Engine() {
        FcInit();
        fontMap = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap), 72);
        context = pango_font_map_create_context(fontMap);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        // Pango keeps its own copy of the options, so this one can be released.
        cairo_font_options_destroy(options);
        // Glyphs may stand at fractions of a unit; rounded positions would add up to different
        // widths at different scales.
        pango_context_set_round_glyph_positions(context, FALSE);
    }

    static Engine& shared() {
        static Engine* engine = new Engine();  // lives for the process; Pango's caches refer to it
        return *engine;
    }

    // Which installed face a name means: a PostScript name, a full name, or a family.
    std::optional<Resolved> resolve(std::string_view name) {
        if (auto it = names.find(name); it != names.end()) return it->second;
        std::optional<Resolved> result = lookup(name);
        names.emplace(std::string(name), result);
        return result;
    }

    // Names that begin with the system font's name are answered without fontconfig: a suffix such
    // as "-Bold" picks the weight, and an unknown suffix leaves it normal. Other names are tried
    // as a PostScript name, then a full name, then a family, and the first kind that gives a face
    // wins.
    std::optional<Resolved> lookup(std::string_view name) {
        const std::string_view sys = Font::systemFontName;
        if (name.substr(0, sys.size()) == sys) {
            Resolved r{systemFamily};
            // Needs at least one character after the hyphen, so a bare trailing hyphen means the
            // regular weight.
            if (name.size() > sys.size() + 1 && name[sys.size()] == '-') {
                const std::string_view w = name.substr(sys.size() + 1);
                for (const auto& [weight, label] : weightNames)
                    if (w == label) r.weight = pangoWeight(weight);
            }
            return r;
        }
        if (name.empty()) return std::nullopt;
        const std::string n(name);
        for (const char* object : {FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_FAMILY}) {
            FcPattern* pattern = FcPatternCreate();
            FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(n.c_str()));
            // Lists the properties fontconfig returns for each match; one not named here could not
            // be read below.
            FcObjectSet* set = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
            FcFontSet* fonts = FcFontList(nullptr, pattern, set);
            std::optional<Resolved> found;
            if (fonts && fonts->nfont > 0) {
                // For a family, prefer its regular upright face.
                FcPattern* best = fonts->fonts[0];
                // Larger than any score computed below, so the first face is accepted.
                int bestScore = 1 << 30;
                for (int i = 0; i < fonts->nfont; ++i) {
                    // These defaults stand when a face has no integer for a property, because a
                    // failed FcPatternGetInteger leaves its output unchanged.
                    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
                    FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
                    FcPatternGetInteger(fonts->fonts[i], FC_SLANT, 0, &slant);
                    FcPatternGetInteger(fonts->fonts[i], FC_WIDTH, 0, &width);
                    // The lowest score wins. A bold upright face scores 200 - 80 = 120, a regular
                    // italic 1000 and a regular semi-condensed one (100 - 87) * 10 = 130, so slant
                    // outweighs weight, and a clearly narrower face loses to a bold one.
                    const int score = std::abs(weight - FC_WEIGHT_REGULAR) + (slant != FC_SLANT_ROMAN ? 1000 : 0) +
                                      std::abs(width - FC_WIDTH_NORMAL) * 10;
                    if (score < bestScore) {
                        bestScore = score;
                        best = fonts->fonts[i];
                    }
                }
                FcChar8* family = nullptr;
                int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
                // The family string belongs to the pattern, so it is copied into the result before
                // the font set is destroyed below.
                if (FcPatternGetString(best, FC_FAMILY, 0, &family) == FcResultMatch) {
                    FcPatternGetInteger(best, FC_WEIGHT, 0, &weight);
                    FcPatternGetInteger(best, FC_SLANT, 0, &slant);
                    found = Resolved{reinterpret_cast<const char*>(family), pangoWeight(weightOfFc(weight)),
                                     slant == FC_SLANT_ROMAN ? PANGO_STYLE_NORMAL : PANGO_STYLE_ITALIC};
                }
            }
            if (fonts) FcFontSetDestroy(fonts);
            FcObjectSetDestroy(set);
            FcPatternDestroy(pattern);
            if (found) return found;
        }
        return std::nullopt;
    }

    // A description for any font: unknown names (faces only the simulated desktop knows) draw with
    // the system face.
    PangoFontDescription* description(const Font& font) {
        const Resolved r = resolve(font.fontName).value_or(Resolved{systemFamily});
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, r.family.c_str());
        pango_font_description_set_weight(d, r.weight);
        pango_font_description_set_style(d, r.style);
        // An absolute size is in device units times PANGO_SCALE, which is 1024: 12 points give
        // 12288. The lower bound keeps a zero or negative size above zero.
        pango_font_description_set_absolute_size(d, std::max(font.pointSize, 0.1) * PANGO_SCALE);
        return d;
    }

    // The one place where layouts are made, for measuring and for drawing. The caller owns the
    // layout, must release it with g_object_unref, and must hold the engine mutex throughout.
    PangoLayout* makeLayout(std::string_view text, const Font& font, std::optional<double> maxWidth, bool singleLine,
                            const TextStyle& style = {}, const std::vector<GraphicsContext::ColorRun>& runs = {}) {
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* d = description(font);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        // The length is passed in bytes because a string_view need not end with a zero byte.
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        if (singleLine) pango_layout_set_single_paragraph_mode(layout, TRUE);
        // An unbounded width (infinity, or beyond what Pango units hold) is no width.
        if (maxWidth && std::isfinite(*maxWidth) && *maxWidth < 1e6) {
            // A width of 200 becomes 204800 Pango units. The limit of 1e6 tested above keeps the
            // product near 1.02e9, within an int, and the lower bound of 1 turns zero and negative
            // widths into a very narrow column. Wrapping falls back to breaking inside a word that
            // is too long for a line.
            pango_layout_set_width(layout, static_cast<int>(std::max(*maxWidth, 1.0) * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        applyStyle(layout, text, style, runs);
        return layout;
    }

    // Alignment and line spacing are set on the layout itself; tracking, font features, weights
    // and colours go into an attribute list, which is made only when one of them is present.
    static void applyStyle(PangoLayout* layout, std::string_view text, const TextStyle& style,
                           const std::vector<GraphicsContext::ColorRun>& runs) {
        switch (style.alignment) {
            case TextAlignment::leading: break;
            case TextAlignment::center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
            case TextAlignment::trailing: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        }
        if (style.lineSpacing != 0) pango_layout_set_spacing(layout, static_cast<int>(std::lround(style.lineSpacing * PANGO_SCALE)));
        if (style.tracking == 0 && style.fontFeatures.empty() && style.weightRuns.empty() && runs.empty()) return;
        PangoAttrList* list = pango_attr_list_new();
        // Whole-text attributes cover every byte (Pango's default range).
        if (style.tracking != 0)
            pango_attr_list_insert(list, pango_attr_letter_spacing_new(static_cast<int>(std::lround(style.tracking * PANGO_SCALE))));
        if (!style.fontFeatures.empty()) pango_attr_list_insert(list, pango_attr_font_features_new(style.fontFeatures.c_str()));
        // Built at the first run that needs it and then reused, so text without runs is not
        // scanned and text with many is scanned once.
        std::optional<Text::UTF16Index> index;
        // Limits an attribute to a UTF-16 range by converting it to bytes, and hands the attribute
        // over to the list. In "é!", where the first letter takes two bytes, the range at 1 of
        // length 1 becomes bytes 2 to 3. Negative values are raised to zero first.
        auto bytesOf = [&](Range range, PangoAttribute* attribute) {
            if (!index) index.emplace(text);
            const auto bytes = index->byteRange({std::max<std::int64_t>(range.location, 0), std::max<std::int64_t>(range.length, 0)});
            attribute->start_index = static_cast<guint>(bytes.location);
            attribute->end_index = static_cast<guint>(bytes.location + bytes.length);
            pango_attr_list_insert(list, attribute);
        };
        for (const auto& run : style.weightRuns) {
            if (run.range.length > 0) bytesOf(run.range, pango_attr_weight_new(pangoWeight(run.weight)));
        }
        // Scales a colour component from 0..1 to Pango's 16 bits: 0.5 becomes 32767, and values
        // outside the range are clamped so that the conversion cannot wrap around.
        const auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535.0); };
        for (const auto& run : runs) {
            if (run.range.length <= 0) continue;
            bytesOf(run.range, pango_attr_foreground_new(channel(run.color.red), channel(run.color.green), channel(run.color.blue)));
            // A Pango foreground colour carries no alpha, so transparency is a second attribute
            // over the same bytes.
            bytesOf(run.range, pango_attr_foreground_alpha_new(channel(run.color.alpha)));
        }
        pango_layout_set_attributes(layout, list);
        // The layout holds its own reference to the list, so only this function's reference is
        // dropped.
        pango_attr_list_unref(list);
    }
};

// Pango counts in 1/1024 of a unit, so 1536 becomes 1.5.
double units(int pango) { return static_cast<double>(pango) / PANGO_SCALE; }

// The caret x of every character of a laid-out line, all in one pass over its runs: the leading
// edge of each character, from the line's start, in Pango units, as pango_layout_line_index_to_x
// gives it for one index (which counts the characters from the start of the text each time, so
// asking it for every index grows with the square of the text).
class CaretPositions {
public:
    // Maps bytes to character numbers, because Pango's log attributes are indexed by character
    // while lines and runs are given in bytes. The object keeps pointers into the layout and the
    // text, so both must outlive its use.
    CaretPositions(PangoLayout* layout, std::string_view text) : text_(text) {
        int count = 0;
        attrs_ = pango_layout_get_log_attrs_readonly(layout, &count);
        attrCount_ = count;
        charAt_.assign(text.size() + 1, 0);
        int chars = 0;
        for (std::size_t b = 0; b < text.size(); ++b) {
            // A UTF-8 byte of the form 10xxxxxx continues a character and does not count as a new
            // one. For "aé", three bytes long, the numbers are 0, 1, 1, and the end gets 2.
            if ((static_cast<unsigned char>(text[b]) & 0xC0) != 0x80 && b > 0) ++chars;
            charAt_[b] = chars;
        }
        // The end of the text has the number after the last character, which is valid because
        // Pango supplies one more log attribute than there are characters.
        charAt_[text.size()] = text.empty() ? 0 : chars + 1;
    }

    // xs[b − the line's start byte] for every byte b of the line's shown text and its end; a byte
    // inside a character has the character's value.
    std::vector<int> lineXs(PangoLayoutLine* line) const {
        const int start = line->start_index;
        const int end = line->start_index + line->length;
        int total = 0;
        for (GSList* r = line->runs; r; r = r->next) total += pango_glyph_string_get_width(static_cast<PangoLayoutRun*>(r->data)->glyphs);
        // Past every run (the line's end) the caret stands after all of them.
        std::vector<int> xs(static_cast<std::size_t>(end - start) + 1, total);
        // Runs are listed from left to right as displayed, so the widths added up so far give the
        // left edge of the next run, whatever its direction.
        int runX = 0;
        for (GSList* r = line->runs; r; r = r->next) {
            const auto* run = static_cast<PangoLayoutRun*>(r->data);
            runCarets(run, runX, start, xs);
            runX += pango_glyph_string_get_width(run->glyphs);
        }
        // A character that is no caret position (a combining mark) takes the caret before it.
        for (int b = start + 1; b < end; ++b) {
            if (!isCharStart(b)) {
                xs[static_cast<std::size_t>(b - start)] = xs[static_cast<std::size_t>(b - 1 - start)];
                continue;
            }
            if (!isCursor(b)) xs[static_cast<std::size_t>(b - start)] = xs[static_cast<std::size_t>(previousChar(b) - start)];
        }
        return xs;
    }

private:
    bool isCharStart(int b) const { return (static_cast<unsigned char>(text_[static_cast<std::size_t>(b)]) & 0xC0) != 0x80; }
    int previousChar(int b) const {
        do --b;
        while (b > 0 && !isCharStart(b));
        return b;
    }
    // The bound guards against a character number beyond the attributes Pango returned.
    bool isCursor(int b) const {
        const int c = charAt_[static_cast<std::size_t>(b)];
        return c < attrCount_ && attrs_[c].is_cursor_position;
    }

    // The x of each character of one run: its cluster is split evenly between the caret positions
    // inside it (or at the font's ligature carets, which Pango reads for that one position).
    void runCarets(const PangoLayoutRun* run, int runX, int lineStart, std::vector<int>& xs) const {
        PangoGlyphString* glyphs = run->glyphs;
        PangoItem* item = run->item;
        const int n = glyphs->num_glyphs;
        if (n == 0) return;
        // Odd bidirectional levels are right to left.
        const bool rtl = item->analysis.level % 2;
        const int width = pango_glyph_string_get_width(glyphs);
        const char* runText = text_.data() + item->offset;
        // Clusters in logical order: each starts where the glyphs' cluster index changes.
        struct Cluster {
            int startByte, startX, endX;
        };
        std::vector<Cluster> clusters;
        // Glyphs are stored left to right as displayed. A right-to-left run is therefore walked
        // from its last glyph backwards, starting at the right edge, so that clusters come out in
        // text order either way.
        int x = rtl ? width : 0;
        for (int k = 0; k < n; ++k) {
            const int g = rtl ? n - 1 - k : k;
            const int cluster = glyphs->log_clusters[g];
            if (clusters.empty() || clusters.back().startByte != cluster) {
                if (!clusters.empty()) clusters.back().endX = x;
                // The end is a placeholder until the next cluster starts, or until the line after
                // the loop fills it in for the last one. Left-to-right glyphs of widths 10, 5 and
                // 8, the first two sharing a cluster, give 0 to 15 and 15 to 23. Right-to-left
                // glyphs of widths 10 and 8 give 18 to 10 and then 10 to 0.
                clusters.push_back({cluster, x, 0});
            }
            x += rtl ? -glyphs->glyphs[g].geometry.width : glyphs->glyphs[g].geometry.width;
        }
        clusters.back().endX = rtl ? 0 : width;
        // Pango expects the attributes of this run alone, beginning at its first character. The
        // cast is there only because its function takes a pointer that is not const.
        PangoLogAttr* runAttrs = const_cast<PangoLogAttr*>(attrs_) + charAt_[static_cast<std::size_t>(item->offset)];
        for (std::size_t c = 0; c < clusters.size(); ++c) {
            const int from = clusters[c].startByte;
            // Cluster starts are byte offsets within the run, so the last cluster ends at the
            // run's length.
            const int to = c + 1 < clusters.size() ? clusters[c + 1].startByte : item->length;
            int cursors = 0;
            for (int b = from; b < to; ++b)
                if (isCharStart(item->offset + b) && isCursor(item->offset + b)) ++cursors;
            int before = 0;
            for (int b = from; b < to; ++b) {
                const int at = item->offset + b;
                if (!isCharStart(at)) continue;
                int caret = clusters[c].startX;
                // The first caret stands at the cluster's leading edge without asking Pango. In a
                // ligature of "f" and "i" with two carets, "f" takes that edge, and "i", with one
                // caret before it and fewer than two passed, gets its place from Pango. Characters
                // left once all carets are passed are not caret positions; they take the trailing
                // edge here, and lineXs then replaces it with the caret before them.
                if (before > 0 && cursors > 0) {
                    if (before < cursors) {
                        pango_glyph_string_index_to_x_full(glyphs, const_cast<char*>(runText), item->length, &item->analysis,
                                                           runAttrs, b, FALSE, &caret);
                    } else {
                        caret = clusters[c].endX;
                    }
                }
                const int slot = at - lineStart;
                // The bounds check skips characters of the run that fall outside the line's shown
                // bytes.
                if (slot >= 0 && slot < static_cast<int>(xs.size())) xs[static_cast<std::size_t>(slot)] = runX + caret;
                if (isCursor(at)) ++before;
            }
        }
    }

    std::string_view text_;
    // Owned by the layout and valid only as long as it lives unchanged.
    const PangoLogAttr* attrs_ = nullptr;
    int attrCount_ = 0;
    std::vector<int> charAt_;  // character index of each byte
};

// Gives the label that Engine::lookup understands after the hyphen of a system font name.
std::string weightSuffix(FontWeight w) {
    for (const auto& [weight, label] : weightNames)
        if (weight == w) return label;
    return "Regular";
}

// Answers font queries through the shared engine, taking the engine mutex wherever Pango or
// fontconfig is used. Fonts are plain values of name and size, so a face is resolved again from
// its name on later calls, mostly from the engine's cache.
class PangoFontSystem final : public FontSystem {
public:
    bool fontExists(std::string_view name) override {
        std::lock_guard lock(PangoEngine::mutex());
        return Engine::shared().resolve(name).has_value();
    }

    // The font keeps the name as it was asked for, not the face it resolved to.
    std::optional<Font> font(std::string_view name, double pointSize) override {
        if (!fontExists(name)) return std::nullopt;
        return Font{std::string(name), pointSize};
    }

    // An installed font name decides alone; otherwise the family is searched for the best face.
    // Without a usable name or family, or when no face of the family has a PostScript name, there
    // is no font.
    std::optional<Font> font(const FontDescriptor& d, double pointSize) override {
        if (d.fontName && fontExists(*d.fontName)) return Font{*d.fontName, pointSize};
        if (!d.familyName) return std::nullopt;
        std::lock_guard lock(PangoEngine::mutex());
        if (*d.familyName == Font::systemFontName) return systemFontLocked(pointSize, d.weight);
        // The face of the family closest to the weight and slant asked for, by its PostScript name.
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(d.familyName->c_str()));
        FcObjectSet* set = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern, set);
        std::optional<Font> result;
        int bestScore = 1 << 30;
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(fonts->fonts[i], FC_SLANT, 0, &slant);
            FcPatternGetInteger(fonts->fonts[i], FC_WIDTH, 0, &width);
            // Closest weight, the slant asked for, normal width before condensed or expanded faces.
            const int score = std::abs(weight - fcWeight(d.weight)) + ((slant != FC_SLANT_ROMAN) != d.italic ? 1000 : 0) +
                              std::abs(width - FC_WIDTH_NORMAL) * 10;
            FcChar8* ps = nullptr;
            // A face without a PostScript name is passed over, since the returned font is known by
            // that name alone. The strict comparison keeps the first of equally good faces.
            if (score < bestScore && FcPatternGetString(fonts->fonts[i], FC_POSTSCRIPT_NAME, 0, &ps) == FcResultMatch) {
                bestScore = score;
                result = Font{reinterpret_cast<const char*>(ps), pointSize};
            }
        }
        if (fonts) FcFontSetDestroy(fonts);
        FcObjectSetDestroy(set);
        FcPatternDestroy(pattern);
        return result;
    }

    Font systemFont(double pointSize, FontWeight weight) override {
        std::lock_guard lock(PangoEngine::mutex());
        return systemFontLocked(pointSize, weight);
    }

    // Describes the face a font really resolves to, which for an unknown name is the system face,
    // although the font name is passed on as given. System fonts report the system font's name as
    // their family and not the installed family behind it, so that font() recognizes the
    // descriptor again.
    FontDescriptor descriptor(const Font& font) override {
        std::lock_guard lock(PangoEngine::mutex());
        FontDescriptor d;
        d.fontName = font.fontName;
        const auto r = Engine::shared().resolve(font.fontName).value_or(Resolved{systemFamily});
        d.familyName = font.fontName.starts_with(Font::systemFontName) ? std::string(Font::systemFontName) : r.family;
        int fc = FC_WEIGHT_REGULAR;
        // Goes from Pango's weight to fontconfig's so that weightOfFc can give the final one:
        // ultraheavy becomes fontconfig's black and then black. Weights not listed, the normal one
        // among them, stay regular.
        switch (r.weight) {
            case PANGO_WEIGHT_THIN: fc = FC_WEIGHT_THIN; break;
            case PANGO_WEIGHT_ULTRALIGHT: fc = FC_WEIGHT_EXTRALIGHT; break;
            case PANGO_WEIGHT_LIGHT: fc = FC_WEIGHT_LIGHT; break;
            case PANGO_WEIGHT_MEDIUM: fc = FC_WEIGHT_MEDIUM; break;
            case PANGO_WEIGHT_SEMIBOLD: fc = FC_WEIGHT_DEMIBOLD; break;
            case PANGO_WEIGHT_BOLD: fc = FC_WEIGHT_BOLD; break;
            case PANGO_WEIGHT_ULTRABOLD: fc = FC_WEIGHT_EXTRABOLD; break;
            case PANGO_WEIGHT_HEAVY: fc = FC_WEIGHT_EXTRABOLD; break;
            case PANGO_WEIGHT_ULTRAHEAVY: fc = FC_WEIGHT_BLACK; break;
            default: break;
        }
        d.weight = weightOfFc(fc);
        d.italic = r.style != PANGO_STYLE_NORMAL;
        return d;
    }

    std::string familyName(const Font& font) override { return descriptor(font).familyName.value_or(systemFamily); }

    FontMetrics metrics(const Font& font) override {
        std::lock_guard lock(PangoEngine::mutex());
        Engine& e = Engine::shared();
        PangoFontDescription* d = e.description(font);
        PangoFont* pf = pango_font_map_load_font(e.fontMap, e.context, d);
        pango_font_description_free(d);
        FontMetrics m;
        // When the font cannot be loaded, the metrics keep their default values.
        if (!pf) return m;
        cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(pf));
        if (sf) {
            cairo_font_extents_t fe;
            cairo_scaled_font_extents(sf, &fe);
            m.ascender = fe.ascent;
            // Cairo gives the descent as a positive distance; here it is negative, below the
            // baseline.
            m.descender = -fe.descent;
            // Leading is what the line height has beyond ascent and descent: a height of 15 with
            // 11 and 3 leaves 1. Fonts whose height is less than that sum get 0.
            m.leading = std::max(0.0, fe.height - fe.ascent - fe.descent);
            cairo_text_extents_t te;
            cairo_scaled_font_text_extents(sf, "H", &te);
            // In cairo y grows downwards, so the top of a letter standing on the baseline has a
            // negative bearing; its negation is the letter's height.
            m.capHeight = -te.y_bearing;
            cairo_scaled_font_text_extents(sf, "x", &te);
            m.xHeight = -te.y_bearing;
        }
        // The scaled font belongs to this Pango font, so it is released only after the last
        // measurement.
        g_object_unref(pf);
        return m;
    }

    // Makes a font file usable in this process and returns the distinct families it holds. A path
    // that is not a regular file and a file without readable families are reported as different
    // errors, both before fontconfig's configuration is touched.
    std::expected<std::vector<std::string>, RegistrationError> registerFontFile(const std::filesystem::path& file) override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return std::unexpected(RegistrationError::fileMissing);
        std::lock_guard lock(PangoEngine::mutex());
        Engine& e = Engine::shared();
        // The families the file holds, read from the file itself.
        std::vector<std::string> families;
        int count = 0;
        // The number of faces is not known until the first query sets it, hence the minimum of one
        // pass. A collection with three faces sets it to 3 at index 0, and the loop goes on
        // through index 2.
        for (int index = 0; index < std::max(count, 1); ++index) {
            FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), index, nullptr, &count);
            if (!p) break;
            FcChar8* family = nullptr;
            if (FcPatternGetString(p, FC_FAMILY, 0, &family) == FcResultMatch) {
                std::string f(reinterpret_cast<const char*>(family));
                if (std::find(families.begin(), families.end(), f) == families.end()) families.push_back(f);
            }
            FcPatternDestroy(p);
        }
        if (families.empty()) return std::unexpected(RegistrationError::notAFont);
        if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
            return std::unexpected(RegistrationError::notAFont);
        // The order matters: once fontconfig has the file, the font map must drop what it derived
        // from the old configuration, then the context must notice the change, and last the cached
        // names go, as a name that failed before may now resolve.
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(e.fontMap));
        pango_context_changed(e.context);
        e.names.clear();
        return families;
    }

    // Lays the text out once and reports, for each line, its UTF-16 range, its baseline and
    // extents, and a caret offset for each UTF-16 position including the end.
    TextLayout layout(std::string_view text, const Font& font, std::optional<double> maxWidth, const TextStyle& style) override {
        std::lock_guard lock(PangoEngine::mutex());
        Engine& e = Engine::shared();
        const Text::UTF16Index index(text);
        TextLayout out;
        out.length16 = static_cast<std::int64_t>(index.utf16Length());
        PangoLayout* layout = e.makeLayout(text, font, maxWidth, false, style);
        const CaretPositions carets(layout, text);
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        // Lines are collected before they are converted because the range of a line depends on
        // where the next one starts.
        std::vector<std::pair<PangoLayoutLine*, std::pair<int, PangoRectangle>>> lines;
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            lines.push_back({line, {pango_layout_iter_get_baseline(it), logical}});
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto [line, geometry] = lines[i];
            const auto& [baseline, logical] = geometry;
            const int startByte = line->start_index;
            const int shownEnd = line->start_index + line->length;
            // A line's range runs to the next line's start, so a line break belongs to its line.
            const int endByte = i + 1 < lines.size() ? lines[i + 1].first->start_index : static_cast<int>(text.size());
            TextLine tl;
            const auto start16 = static_cast<std::int64_t>(index.utf16Offset(static_cast<std::size_t>(startByte)));
            const auto end16 = static_cast<std::int64_t>(index.utf16Offset(static_cast<std::size_t>(endByte)));
            // For "ab", a newline and "cd", the first line covers 0 to 3 with the newline,
            // although only bytes 0 to 2 are shown, and the second covers 3 to 5.
            tl.range = Range{start16, end16 - start16};
            tl.origin = Point{units(logical.x), units(baseline)};
            tl.width = units(logical.width);
            // Line extents are measured from the top of the layout with y growing downwards. A
            // line at y 20, 14 high, with its baseline at 31 has an ascent of 11 and a descent of
            // 3.
            tl.ascent = units(baseline - logical.y);
            tl.descent = units(logical.y + logical.height - baseline);
            tl.offsets.reserve(static_cast<std::size_t>(tl.range.length) + 1);
            const std::vector<int> xs = carets.lineXs(line);
            for (std::int64_t u = start16; u <= end16; ++u) {
                // Positions in the line break lie past the shown text and are held at its end. In
                // the example above, offset 3 of the first line becomes byte 2, so the caret after
                // the newline stands where the one before it does.
                const int byte = std::min(static_cast<int>(index.byteOffset(static_cast<std::size_t>(u))), shownEnd);
                tl.offsets.push_back(units(xs[static_cast<std::size_t>(byte - startByte)]));
            }
            out.size.width = std::max(out.size.width, tl.width);
            out.lines.push_back(std::move(tl));
        }
        PangoRectangle logical;
        // The height comes from the whole layout and not from a sum over the lines, so the spacing
        // between lines is included.
        pango_layout_get_extents(layout, nullptr, &logical);
        out.size.height = units(logical.height);
        // The collected lines and the caret data point into the layout, so it is released only
        // after the last line is converted.
        g_object_unref(layout);
        return out;
    }

    // Uses single-paragraph mode like drawLine, so the width measured is that of the line as
    // drawn, with newlines kept on it.
    double lineWidth(std::string_view text, const Font& font) override {
        if (text.empty()) return 0;
        std::lock_guard lock(PangoEngine::mutex());
        PangoLayout* layout = Engine::shared().makeLayout(text, font, std::nullopt, true);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return units(logical.width);
    }

private:
    // Callers hold the engine mutex. The regular weight has no suffix; bold appends "-Bold", which
    // Engine::lookup turns back into the weight.
    Font systemFontLocked(double pointSize, FontWeight weight) {
        if (weight == FontWeight::regular) return Font{std::string(Font::systemFontName), pointSize};
        return Font{std::string(Font::systemFontName) + "-" + weightSuffix(weight), pointSize};
    }
};

}  // namespace

// Being recursive, it lets a thread that already holds it call the measuring and drawing
// functions, which lock it again.
std::recursive_mutex& PangoEngine::mutex() {
    static std::recursive_mutex m;
    return m;
}

void PangoEngine::drawLine(_cairo* cr, const std::string& text, const Font& font, Color color, Point baseline) {
    if (text.empty()) return;
    std::lock_guard lock(mutex());
    Engine& e = Engine::shared();
    PangoLayout* layout = e.makeLayout(text, font, std::nullopt, true);
    // Pango draws from the top of a layout, so its baseline distance is subtracted from the wanted
    // position: a baseline at 100 with a distance of 11 puts the top at 89.
    const double first = units(pango_layout_get_baseline(layout));
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, baseline.x, baseline.y - first);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void PangoEngine::drawWrapped(_cairo* cr, const std::string& text, const Font& font, Color color, Point topLeft, double maxWidth,
                              const std::vector<GraphicsContext::ColorRun>& runs) {
    drawStyled(cr, text, font, color, topLeft, maxWidth, TextStyle{}, runs);
}

// Builds the same layout as PangoFontSystem::layout does for equal text, font, width and style, so
// lines break where they were measured; only the colour runs are added.
void PangoEngine::drawStyled(_cairo* cr, const std::string& text, const Font& font, Color color, Point topLeft,
                             std::optional<double> maxWidth, const TextStyle& style,
                             const std::vector<GraphicsContext::ColorRun>& runs) {
    if (text.empty()) return;
    std::lock_guard lock(mutex());
    Engine& e = Engine::shared();
    PangoLayout* layout = e.makeLayout(text, font, maxWidth, false, style, runs);
    cairo_save(cr);
    // This colour applies to text without a colour run of its own; the save and restore around it
    // keep the caller's source colour.
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, topLeft.x, topLeft.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

// Created on first use and shared by all callers; the reference stays valid until the process ends
// its static objects.
FontSystem& LinuxDesktop::fontSystem() {
    static PangoFontSystem system;
    return system;
}

}  // namespace platform
