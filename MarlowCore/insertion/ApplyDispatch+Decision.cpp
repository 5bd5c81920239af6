// The accept dispatch's pure part: the strategy of an application, the row of the dispatch table
// with the record its strategy gets, and the small text tests the rows and tasks rely on.
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/richtext/DiscordMarkdown.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
using platform::Range;
using engine::SuggestionEngine;

namespace {

// U+FEFF takes three bytes in UTF-8 but a single UTF-16 unit. Searches therefore advance by bytes,
// while caret and range arithmetic subtracts one for each occurrence.
constexpr std::string_view bom = "\xEF\xBB\xBF";
constexpr std::string_view nbsp = "\xC2\xA0";
constexpr std::string_view zwsp = "\xE2\x80\x8B";

// Matches optional leading whitespace, then a checkbox, a bullet character or digits with a dot or
// closing parenthesis, then at least one whitespace character. That last part keeps "1.5 kg" and
// "-5" from counting as list items, while "1. kg" does count.
const platform::Regex& listMarkerRegex() {
    static const platform::Regex regex =
        *platform::Regex::make(R"(^\s*(\[[ xX]?\]|[*+\-\x{2022}\x{25E6}\x{25AA}\x{2023}\x{2043}]|[0-9]+[.)])\s+)");
    return regex;
}

// The text of a UTF-16 range of a text (clamped).
std::string slice(std::string_view text, Range range) { return std::string(Text::slice16(text, range)); }

}  // namespace

std::string_view describe(ApplyOutcome outcome) {
    switch (outcome) {
        case ApplyOutcome::written: return "written";
        case ApplyOutcome::notWritten: return "not written";
        case ApplyOutcome::partial: return "partial";
    }
    return "not written";
}

// The clamped caret and every offset in the result refer to fullText as stored, after any
// stripping. With stripBOM, U+FEFF followed by "ab" and caret 2 gives fullText "ab", caret 1 and
// beforeCaret "a". Offsets into the original value must not be mixed with these.
FieldSnapshot fieldSnapshot(std::string_view value, std::int64_t caretUTF16, bool stripBOM) {
    FieldSnapshot out;
    std::int64_t caret = std::clamp<std::int64_t>(caretUTF16, 0, u16(value));
    if (stripBOM) {
        // Each U+FEFF before the caret moves it back by one unit.
        const std::string before = slice(value, Range{0, caret});
        std::int64_t removedBefore = 0;
        for (std::size_t at = before.find(bom); at != std::string::npos; at = before.find(bom, at + bom.size())) ++removedBefore;
        out.fullText = removingAll(value, bom);
        caret -= removedBefore;
    } else {
        out.fullText = std::string(value);
    }
    out.caretUTF16 = caret;
    // The paragraph is looked up only after the strip, with the moved caret, so that its range
    // fits fullText. Looking it up in the raw value would shift the range by one unit for each
    // mark removed before it.
    const auto paragraph = SuggestionEngine::currentParagraph(out.fullText, caret);
    out.paragraphRange = paragraph.range;
    out.paragraphText = paragraph.text;
    out.beforeCaret = slice(out.fullText, Range{0, caret});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Strategy

CorrectionApplyStrategy correctionApplyStrategy(std::string_view, std::optional<std::string_view> bundleID,
                                                std::optional<std::string_view> browserHost) {
    namespace Registry = context::AppContextRegistry;
    // An empty host is treated as no host. Otherwise facts.host would be true and a native
    // application would be sent down the select-all path meant for web pages.
    const std::optional<std::string_view> host =
        browserHost && !browserHost->empty() ? browserHost : std::optional<std::string_view>();
    const auto profile = Registry::profile(bundleID, host);
    // The registry lookups are gathered into plain facts here, so the overload that takes only the
    // facts can choose the strategy without touching the registry.
    CorrectionStrategyFacts facts{
        .documentApp = SuggestionEngine::isDocumentCompositionApp(bundleID, host),
        .docsParagraphHTMLPaste = profile.apply.docsParagraphHTMLPaste,
        .browser = Registry::appIsBrowser(bundleID),
        .host = host.has_value(),
        .electron = Registry::isElectronApp(bundleID),
        .writePreference = profile.apply.correctionWritePreference,
    };
    // The reader facts are read only for a document application in a browser, so the walk over the
    // providers is skipped in the other cases. A new use of these facts in the overload below
    // needs this condition widened too.
    if (facts.documentApp && facts.browser) {
        for (const auto& reader : Registry::providers()) {
            // Each flag stays true once one provider has matched. The two may come from different
            // providers, and the overload below accepts either of them.
            facts.readerMatchesHost = facts.readerMatchesHost || (host && reader.matchesHost(*host));
            facts.readerMatchesBundle = facts.readerMatchesBundle || reader.supports(bundleID);
        }
    }
    return correctionApplyStrategy(facts);
}

// The tests run from the most specific to the most general: document application first, then web
// page or browser, then the profile's write preference. The preference therefore has no effect on
// document applications, on browsers or where a host is known.
CorrectionApplyStrategy correctionApplyStrategy(const CorrectionStrategyFacts& facts) {
    if (facts.documentApp) {
        if (facts.docsParagraphHTMLPaste) return CorrectionApplyStrategy::ranged;
        // A context reader speaks for a document page in a browser; outside one, only an Electron
        // application's field needs the paragraph selected and written again.
        if (facts.browser)
            return facts.readerMatchesHost || facts.readerMatchesBundle || facts.electron ? CorrectionApplyStrategy::selectAllRetype
                                                                                          : CorrectionApplyStrategy::ranged;
        return facts.electron ? CorrectionApplyStrategy::selectAllRetype : CorrectionApplyStrategy::ranged;
    }
    // One of the two is enough: a known host without a recognised browser takes this path, and so
    // does a browser whose host could not be read.
    if (facts.host || facts.browser) return CorrectionApplyStrategy::selectAllRetype;
    switch (facts.writePreference) {
        case profiles::CorrectionWritePreference::native: return CorrectionApplyStrategy::keystrokeReplace;
        case profiles::CorrectionWritePreference::selectAllRetype: return CorrectionApplyStrategy::selectAllRetype;
        case profiles::CorrectionWritePreference::ranged: return CorrectionApplyStrategy::ranged;
    }
    // Reached only if the preference holds a value outside the listed cases. It gives the same
    // answer as the native preference.
    return CorrectionApplyStrategy::keystrokeReplace;
}

// ---------------------------------------------------------------------------------------------
// Rows

std::optional<ApplyDecision> keyboardRow(const PendingSuggestion& pending, const std::string& finalText,
                                         const profiles::ApplyProfile& apply) {
    // The analysed text travels trimmed in both records, next to the untrimmed final text. The row
    // for the docs paragraph is tested first, so it wins when the suggestion is also marked as a
    // keyboard paragraph; nullopt means that neither row applies.
    const std::string analyzed(Text::trimmed(pending.originalText));
    if (apply.docsParagraphHTMLPaste) return ApplyDecision{2, apply::DocsParagraph{finalText, analyzed}};
    if (pending.keyboardParagraph) return ApplyDecision{1, apply::KeyboardReselect{finalText, analyzed}};
    return std::nullopt;
}

// Checks that the paragraph about to be replaced is still the one that was analysed. applyDecision
// calls it after row 3 and before the rows that write over a paragraph, and turns false into a
// DriftBail.
bool driftGuardPasses(const DispatchInputs& in) {
    // This profile passes without any comparison. Its row carries the analysed paragraph in the
    // record, next to the range.
    if (in.profile.apply.markdownClipboardTransplant) return true;
    const std::string liveParagraph = removingAll(slice(in.snapshot.fullText, in.paragraphRange), bom);
    // An empty range while the analysed text has words in a field that is not blank: the paragraph
    // could not be found, so nothing proves that the write goes over the right text.
    if (in.paragraphRange.length == 0 && !Text::trimmed(in.snapshot.fullText).empty()) {
        // A single letter in the original text is enough to fail here. An original made only of
        // digits or symbols goes on to the comparison below, as does a blank field.
        static const platform::Regex word = *platform::Regex::make(R"(\p{L}+)");
        if (word.containsMatch(in.pending.originalText)) return false;
    }
    // Two texts are accepted: the original, when the paragraph has not changed, and the final
    // text, when the field already holds the correction.
    return SuggestionEngine::paragraphRestates(liveParagraph, in.pending.originalText) ||
           SuggestionEngine::paragraphRestates(liveParagraph, in.finalText);
}

// Picks the row without writing anything: the tests are tried in order and the first that holds
// returns its row number and record. The order is thus part of the behaviour, and moving a test
// changes which applications reach the rows after it. Ranges in the records count UTF-16 units of
// snapshot.fullText.
std::variant<ApplyDecision, DriftBail> applyDecision(const DispatchInputs& in, const std::optional<RichPayload>& rich) {
    const auto& a = in.profile.apply;
    const Range range = in.paragraphRange;
    const std::string& full = in.snapshot.fullText;
    // paragraphText keeps any U+FEFF, so its offsets line up with the range in the field.
    // liveParagraph is the same text without the marks, for records that need the words and not
    // the offsets.
    const std::string paragraphText = slice(full, range);
    const std::string liveParagraph = removingAll(paragraphText, bom);
    const std::string textBefore = slice(full, Range{0, range.location});
    const std::string& finalText = in.finalText;

    // Row 3 comes before the drift guard, as the reader's answer does not depend on the paragraph.
    if (in.readerFound && in.draftIsAutoMention) return ApplyDecision{3, apply::MentionAppend{finalText, characters(replacingAll(in.liveValue, nbsp, " "))}};
    if (!driftGuardPasses(in)) return DriftBail{};

    // Row 4: the composer already shows the mention as a pill.
    const std::string liveWithSpaces = replacingAll(in.liveValue, nbsp, " ");
    // The pill must stand at the very start of the live value. No-break spaces were turned into
    // plain spaces first, since a composer may hold them where the pill's text has ordinary ones.
    if (in.readerFound && in.autoMentionPill && Text::hasPrefix(liveWithSpaces, *in.autoMentionPill)) {
        const std::string& pill = *in.autoMentionPill;
        apply::MentionPillReplace record;
        record.liveValue = liveWithSpaces;
        record.pillCharacters = characters(pill);
        // Counted in characters, not UTF-16 units. With the pill "@Ann" and the live value "@Ann
        // hi", pillCharacters is 4 and charactersAfterPill is 7 - 4 = 3.
        record.charactersAfterPill = characters(liveWithSpaces) - record.pillCharacters;
        record.body = replyBodyStrippingPill(replacingAll(finalText, nbsp, " "), pill);
        return ApplyDecision{4, record};
    }
    // A field with only whitespace has no paragraph to replace, so it is settled here, before the
    // rows that rely on the range.
    if (Text::trimmed(full).empty()) return ApplyDecision{5, apply::EmptyComposer{finalText, in.profile, in.appName}};
    if (a.markdownClipboardTransplant) {
        return ApplyDecision{6, apply::ObsidianTransplant{obsidianAnalyzedParagraph(in.pending.originalText, paragraphText), range,
                                                          finalText}};
    }

    // True when the range starts at 0 and reaches the end of the field, so replacing the paragraph
    // and replacing the field come to the same thing. For a field of 12 units, the range {0, 12}
    // qualifies and {0, 11} does not.
    const bool whollyParagraph = range.location == 0 && range.length >= u16(full);
    const std::int64_t end = range.end();
    // Kept as a lambda because only rows 17 and 20 need key counts; the other rows return without
    // working them out.
    const auto keysFor = [&](bool moveToParagraphEnd) {
        return paragraphReplaceKeystrokes(full, in.snapshot.caretUTF16, range, moveToParagraphEnd);
    };

    if (in.strategy == CorrectionApplyStrategy::selectAllRetype) {
        // Both halves are needed: the profile asks for the protection, and the paragraph is really
        // spread over several runs. If either is missing, the paragraph is handled like ordinary
        // text.
        const bool splitMention = a.protectMentionRunsFromPaste && in.paragraphRunsAreSplit;
        // A field with one paragraph is pasted over whole, unless the profile has one of the three
        // rich routes named here or a split mention needs care. The later flags, such as
        // richReplaceViaClipboardDelta or plainInPlaceSpanReplace, do not stop this row: they
        // matter only when the field holds more than the paragraph.
        if (whollyParagraph && !a.richReplaceViaSignalWebData && !a.richReplaceViaHTMLClipboard && !a.richParagraphViaHTMLClipboard &&
            !splitMention) {
            return ApplyDecision{7, apply::WholeFieldSelectAllPaste{a.reconstructInlineFormat, rich, in.bundleID, in.browserAllowance,
                                                                    finalText, a.richReplaceViaNotionWebData}};
        }
        // Comes before the rich routes, so a split mention is protected even in a profile that
        // also sets one of their flags.
        if (splitMention) return ApplyDecision{8, apply::FacebookMention{paragraphText, finalText, textBefore, in.appName}};
        if (a.richReplaceViaHTMLClipboard) {
            // A range outside the text rebuilds nothing: the row then writes nothing.
            auto rebuilt = reconstructedFieldReplacingParagraph(full, range, finalText);
            return ApplyDecision{9, apply::TeamsWholeFieldHTML{rebuilt.value_or(""), liveParagraph, finalText, in.profile, range, in.appName}};
        }
        if (a.richReplaceViaSignalWebData) {
            return ApplyDecision{10, apply::SignalRich{minimalEdit(paragraphText, finalText), range, full, paragraphText, finalText, in.appName}};
        }
        if (a.richReplaceViaClipboardDelta) {
            std::string original = paragraphText;
            std::string corrected = finalText;
            std::int64_t markerLength = 0;
            const std::string stripped = richtext::SlackRichText::strippingListMarker(paragraphText);
            // A shorter result means that a list marker was removed, and the edit is then computed
            // between the two bodies. If "- milk" is stripped to "milk", markerLength is 6 - 4 =
            // 2, and the edit's offsets count from the "m". Without a marker in the live
            // paragraph, finalText is compared as it stands.
            if (stripped.size() < paragraphText.size()) {
                markerLength = u16(paragraphText) - u16(stripped);
                original = stripped;
                corrected = richtext::SlackRichText::strippingListMarker(finalText);
            }
            return ApplyDecision{11, apply::SlackRich{minimalEdit(original, corrected), range, full, paragraphText, stripped, markerLength,
                                                      in.imageTexts, finalText, in.profile}};
        }
        if (a.surgicalAXReplace) {
            // Forms supplied with the inputs win over the ones derived from the paragraph text
            // here.
            const std::string placeholder = in.paragraphPlaceholderForm.value_or(richtext::InlineEmojiRepair::placeholderForm(paragraphText));
            const std::string selection = in.paragraphSelectionForm.value_or(richtext::InlineEmojiRepair::selectionForm(paragraphText));
            // The host's offsets may leave out the line feeds before the paragraph, each inline
            // image counting as the two it reports.
            const std::int64_t newlinesBefore = lineFeedCharacters(richtext::InlineEmojiRepair::placeholderForm(textBefore));
            return ApplyDecision{12, apply::SlackSurgical{range.location, paragraphText, placeholder, selection,
                                                          slackSelectionCandidates(range, newlinesBefore, u16(full)), finalText}};
        }
        if (a.reconstructWholeFieldReplace) {
            auto rebuilt = reconstructedFieldReplacingParagraph(full, range, finalText);
            // An out-of-range paragraph leaves both the plain text and the HTML empty, so the two
            // stay in step. The HTML is built from the rebuilt field, not from the paragraph
            // alone.
            return ApplyDecision{13, apply::WholeFieldHTMLReconstruct{rebuilt.value_or(""), rebuilt ? blockHTMLFromPlain(*rebuilt) : "",
                                                                      std::string(platform::PasteboardType::html), in.appName}};
        }
        if (a.yahooWholeParagraphPlainReplace) {
            // Marks are removed from both sides, so one that is present on only one side cannot
            // hide a common prefix.
            const std::string live = removingAll(paragraphText, bom);
            const std::string fin = removingAll(finalText, bom);
            // Appending at the caret is right only when the caret stands at the paragraph end.
            if (Text::hasPrefix(fin, live) && u16(live) < u16(fin) && in.snapshot.caretUTF16 == end) {
                // Only the new tail is written. With live "Hello" and final "Hello there", the
                // slice starts at 5 and has 11 - 5 = 6 units, which gives " there".
                return ApplyDecision{14, apply::YahooCaretAppend{slice(fin, Range{u16(live), u16(fin) - u16(live)}), in.appName}};
            }
            // The comparison with live further down tells the record whether the paragraph began
            // with a list marker. The body goes in without the marker, while the full finalText
            // travels beside it.
            const std::string liveStripped = richtext::SlackRichText::strippingListMarker(live);
            return ApplyDecision{14, apply::YahooVisualLine{richtext::SlackRichText::strippingListMarker(finalText), yahooLineKey(live),
                                                            liveStripped != live, in.appName, range.length, finalText}};
        }
        if (a.plainInPlaceSpanReplace) {
            // The user's markdown (bold, italics, code) goes back around the corrected words.
            const std::string withMarkdown = richtext::DiscordMarkdown::reapplyFormatting(paragraphText, finalText);
            // Both the edit and the full replacement use withMarkdown. If the edit were computed
            // against finalText, the user's markers would show up as differences and be deleted.
            return ApplyDecision{15, apply::DiscordInPlace{minimalEdit(paragraphText, withMarkdown), range, full, paragraphText, withMarkdown,
                                                           in.appName}};
        }
        if (a.richParagraphViaHTMLClipboard) return ApplyDecision{16, apply::CodaHTML{liveParagraph, finalText, in.profile, in.appName}};
        const auto keys = keysFor(a.moveToParagraphEndBeforeDelete);
        // The last row of this strategy, for profiles that set none of the flags above. Whether
        // the caret first moves to the paragraph end is left to the profile, unlike row 20, which
        // asks for it in every case.
        return ApplyDecision{17, apply::BackspacePaste{removingAll(textBefore, bom), finalText, in.appName, keys.moveRightCount,
                                                       keys.backspaceCount}};
    }

    if (in.strategy == CorrectionApplyStrategy::keystrokeReplace) {
        // Select-all is used only when the field is just this paragraph; in a longer field it
        // would also replace the neighbouring paragraphs. Profiles with either rich flag go on to
        // the rows below even then.
        if (whollyParagraph && !a.richDocumentPasteReplace && !a.richReplaceViaHTMLClipboard) {
            return ApplyDecision{18, apply::SelectAllPaste{finalText, rich}};
        }
        if (a.replaceViaSelectPaste) {
            apply::SelectPaste record;
            record.textToPaste = finalText;
            // The live paragraph goes along as the selection to expect, so that what was really
            // selected can be compared with it before the paste goes over it.
            record.expectedSelection = paragraphText;
            record.reselectsByLogicalLine = a.selectParagraphViaLogicalLine;
            record.rich = rich;
            record.profile = in.profile;
            record.appName = in.appName;
            record.carriesCorrections = in.pending.carriesCorrections();
            return ApplyDecision{19, record};
        }
        const auto keys = keysFor(true);
        return ApplyDecision{20, apply::KeystrokeReplace{keys.moveRightCount, keys.backspaceCount, finalText,
                                                         in.pending.carriesCorrections()}};
    }

    // Ranged.
    if (a.nativePasteReplace) {
        // Starts as a replacement of the whole paragraph and is narrowed to the body only when
        // both texts have a list marker. If listMarkerBodyReplace finds no usable body, the whole
        // range stays.
        apply::NativePaste record{range, finalText};
        if (a.listMarkerBodyOnlyReplace) {
            if (auto body = listMarkerBodyReplace(paragraphText, range, finalText)) record = {body->range, body->body};
        }
        return ApplyDecision{21, record};
    }
    if (a.blockChromeParagraphReplace) return ApplyDecision{22, apply::BlockChrome{range, finalText, full}};
    // The final fallback: past the drift guard, an input that matches no other row still gets a
    // decision.
    return ApplyDecision{23, apply::RangedWrite{range, finalText, in.snapshot.caretUTF16, a.richReplaceViaUIKitAttributedString,
                                                a.richDocumentPasteReplace}};
}

// ---------------------------------------------------------------------------------------------
// Helpers

ElectronParagraphPostDeleteRepair electronParagraphPostDeleteRepair(std::string_view b, std::string_view p, std::string_view f) {
    // Compares the text found after a delete, b, with the text p that should be left. An empty p
    // settles nothing, since every text starts with it, and equal texts need no repair; both give
    // the empty result.
    if (p.empty() || b == p) return {};
    if (b.starts_with(p)) {
        const std::string_view leftover = b.substr(p.size());
        const std::int64_t n = characters(leftover);
        // Characters left behind are counted only when there are at most eight and they match the
        // start of f, ignoring case and accents. With p "Hi " and f "Thanks", a b of "Hi th"
        // leaves "th" and gives a count of 2. Other leftovers may be the user's own text and give
        // no repair.
        if (n >= 1 && n <= 8 &&
            Text::equals(leftover, Text::prefixGraphemes(f, static_cast<std::size_t>(n)),
                         Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive)) {
            return {n, ""};
        }
        return {};
    }
    // Here too much was deleted. It is put right only if line breaks alone are missing: p "Hi"
    // with two line feeds against b "Hi" with one returns a single line feed to put back. A
    // missing letter gives no repair.
    if (p.starts_with(b)) {
        const std::string_view missing = p.substr(b.size());
        if (missing.empty()) return {};
        for (auto g : Text::graphemes(missing)) {
            // The first scalar is enough, because a CRLF pair is one grapheme that starts with a
            // carriage return.
            const char32_t c = Text::firstScalar(g);
            const bool lineBreak = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
            if (!lineBreak) return {};
        }
        return {0, std::string(missing)};
    }
    return {};
}

// Returns false in one case only: b is still p plus more than eight characters, and the first
// eight of them match the start of f, so the old paragraph seems to be still there. Eight or fewer
// count as settled, which is the size electronParagraphPostDeleteRepair can handle.
bool electronParagraphDeleteLooksSettled(std::string_view b, std::string_view p, std::string_view f) {
    if (!b.starts_with(p)) return true;
    const std::string_view rest = b.substr(p.size());
    if (characters(rest) <= 8) return true;
    return !Text::equals(Text::prefixGraphemes(rest, 8), Text::prefixGraphemes(f, 8),
                         Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive);
}

// True when no single run is the paragraph but the runs joined together contain it. The runs "Hi
// ", "Ann" and " ok" join to "Hi Ann ok" and count as split. One run that equals the paragraph
// once trimmed is enough for false.
bool paragraphRunsAreSplit(const std::vector<std::string>& runs, std::string_view paragraph) {
    const std::string normalised(Text::trimmed(removingAll(replacingAll(paragraph, nbsp, " "), bom)));
    if (normalised.empty() || runs.size() <= 1) return false;
    std::string joined;
    for (const auto& run : runs) {
        if (Text::trimmed(run) == normalised) return false;
        joined += run;
    }
    return joined.find(normalised) != std::string::npos;
}

std::optional<std::string> reconstructedFieldReplacingParagraph(std::string_view full, Range range, std::string_view finalText) {
    // The bounds are tested first because slice clamps: without the test, a stale range would
    // quietly give a field with text lost or repeated. nullopt lets each caller decide what to do
    // instead.
    if (range.location < 0 || range.length < 0 || range.end() > u16(full)) return std::nullopt;
    return slice(full, Range{0, range.location}) + std::string(finalText) + slice(full, Range{range.end(), u16(full) - range.end()});
}

// Each line becomes a block of its own, and an empty line gets a line break inside its block so
// that it keeps its height. Empty input gives one such block, and a trailing line feed adds one at
// the end.
std::string blockHTMLFromPlain(std::string_view plain) {
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = plain.find('\n', from);
        const std::string_view line = plain.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (line.empty()) {
            out += "<div><br></div>";
        } else {
            // The ampersand must be replaced first; otherwise the ampersands of the entities made
            // for the angle brackets would be escaped a second time.
            out += "<div>" + replacingAll(replacingAll(replacingAll(line, "&", "&amp;"), "<", "&lt;"), ">", "&gt;") + "</div>";
        }
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return out;
}

std::optional<Range> listMarkerMatch(std::string_view text) {
    auto match = listMarkerRegex().firstMatch(text);
    // A match further into the text is refused, so a list item on a later line does not count. The
    // range covers the whitespace on both sides of the marker, so its end is where the body
    // starts: "  1. Milk" gives {0, 5}.
    if (!match || match->utf16().location != 0) return std::nullopt;
    return match->utf16();
}

// Both texts need a marker, but not the same one, and the marker in the field is left as it is.
// For "• milk" at {10, 6} and the final text "- Milk", both markers end at 2, so "Milk" is written
// over {12, 4}.
std::optional<ListBodyReplace> listMarkerBodyReplace(std::string_view paragraph, Range range, std::string_view finalText) {
    const auto own = listMarkerMatch(paragraph);
    if (!own) return std::nullopt;
    const auto theirs = listMarkerMatch(finalText);
    if (!theirs) return std::nullopt;
    const std::int64_t m = own->end();
    const std::string body = slice(finalText, Range{theirs->end(), u16(finalText) - theirs->end()});
    // An empty body on either side gives nullopt, and the caller then replaces the whole
    // paragraph.
    if (m < range.length && !body.empty()) return ListBodyReplace{Range{range.location + m, range.length - m}, body};
    return std::nullopt;
}

std::string obsidianAnalyzedParagraph(std::string_view pendingOriginalText, std::string_view liveParagraph) {
    std::string last = caretParagraph(pendingOriginalText);
    // If no paragraph can be taken from the analysed text, the live one stands in for it, so the
    // record does not carry an empty text while the field has one.
    return last.empty() ? std::string(liveParagraph) : last;
}

std::string replyBodyStrippingPill(std::string_view reply, std::string_view pill) {
    const std::string p(Text::trimmed(pill, Text::CharacterSet::whitespaces));
    // A bare at sign names nobody: nothing to strip.
    if (p.empty() || p == "@") return std::string(reply);
    // Removes whitespace and punctuation up to the first other character, so that ", thanks"
    // becomes "thanks" once the name is gone.
    auto dropSeparators = [](std::string_view rest) {
        std::size_t at = 0;
        for (auto g : Text::graphemes(rest)) {
            if (!Text::isWhitespace(g) && !Text::isPunctuation(g)) break;
            at += g.size();
        }
        return std::string(rest.substr(at));
    };
    // The whole pill is tried first, ignoring case. Only if that fails is the name matched word by
    // word, for a reply that uses just part of it.
    if (Text::hasPrefix(reply, p, Text::CompareOptions::caseInsensitive)) {
        return dropSeparators(Text::dropFirstGraphemes(reply, Text::graphemeCount(p)));
    }
    if (p.starts_with('@') && reply.starts_with('@')) {
        std::vector<std::string> words;
        // Repeated spaces in the pill produce empty components. They are skipped, as an empty word
        // would match anywhere.
        for (auto w : Text::components(std::string_view(p).substr(1), Text::CharacterSet::whitespaces)) {
            if (!w.empty()) words.push_back(Text::caseFolded(w));
        }
        if (words.empty()) return std::string(reply);
        std::string_view rest = reply.substr(1);
        int passed = 0;
        // Words are accepted from the left until one fails. For the pill "@Ann Lee" and the reply
        // "@ann, thanks", "ann" passes and "lee" does not, so ", thanks" is left and the result is
        // "thanks".
        for (const auto& word : words) {
            std::string_view candidate = rest;
            while (!candidate.empty() && candidate.front() == ' ') candidate.remove_prefix(1);
            auto match = Text::matchPrefix(candidate, word, Text::CompareOptions::caseInsensitive);
            if (!match) break;
            const std::string_view after = candidate.substr(match->end());
            if (!after.empty()) {
                const auto next = Text::prefixGraphemes(after, 1);
                // The word must end where the match ends. With the pill "@Ann", the reply "@Anna
                // hi" stops here with no word passed and comes back unchanged.
                if (Text::isLetter(next) || Text::isNumber(next)) break;
            }
            // rest moves on only after a word is accepted, so a failed word leaves the text from
            // there on whole.
            rest = after;
            ++passed;
        }
        if (passed == 0) return std::string(reply);
        return dropSeparators(rest);
    }
    return std::string(reply);
}

// Lists the places to try in order: the offset as given, then moved back and then forward by the
// line feeds before it. For {20, 5}, three line feeds and a field of 30, the starts are 20, 17 and
// 23. In a field of 26 the last is dropped, since it would end at 28.
std::vector<Range> slackSelectionCandidates(Range range, std::int64_t newlinesBefore, std::int64_t fieldLength) {
    std::vector<Range> out;
    for (std::int64_t offset : {std::int64_t{0}, -newlinesBefore, newlinesBefore}) {
        const Range candidate{range.location + offset, range.length};
        if (candidate.location < 0 || candidate.end() > fieldLength) continue;
        bool seen = false;
        // Lengths are all equal, so comparing locations is enough. With no line feeds before the
        // paragraph, the three offsets coincide and one candidate remains.
        for (const auto& r : out) seen = seen || r.location == candidate.location;
        if (!seen) out.push_back(candidate);
    }
    return out;
}

namespace {
std::string matchingNormalised(std::string_view text) {
    // No-break spaces must become plain spaces before runs are collapsed and the ends trimmed, so
    // that copies differing only in the kind or number of spaces compare equal.
    std::string s = replacingAll(removingAll(removingAll(text, bom), zwsp), nbsp, " ");
    s = whitespaceRun().replacingAll(s, " ");
    return std::string(Text::trimmed(s, Text::CharacterSet::whitespaces));
}
}  // namespace

bool selectPasteSelectionMatches(std::string_view copied, std::string_view expected) {
    const std::string e = matchingNormalised(expected);
    // Nothing visible was expected, so there is nothing to compare and any copy is accepted. A
    // caller that must rule out a missing selection has to do so itself, as
    // selectPasteAXSelectionLanded does.
    if (e.empty()) return true;
    const std::string c = matchingNormalised(copied);
    if (c == e) return true;
    // The test is asked in both directions, so a match that holds only one way is not enough.
    return SuggestionEngine::paragraphRestates(e, c) && SuggestionEngine::paragraphRestates(c, e);
}

bool selectPasteAXSelectionLanded(const std::optional<std::string>& axSelectedText, std::string_view expected) {
    // No readable selection proves nothing: the paste must not go over it.
    if (!axSelectedText) return false;
    // Comes before the test for a blank selection: when the expected paragraph is blank, a blank
    // selection is the right one. When words were expected, it means that the selection did not
    // land.
    if (Text::trimmed(expected).empty()) return true;
    if (Text::trimmed(*axSelectedText).empty()) return false;
    return selectPasteSelectionMatches(*axSelectedText, expected);
}

bool docsSelectionMatches(std::string_view copied, std::string_view expected) {
    // Only a truly empty expectation passes at once. One made of whitespace still goes through the
    // comparison, unlike in selectPasteSelectionMatches.
    if (expected.empty()) return true;
    const std::string e = matchingNormalised(expected);
    const std::string c = matchingNormalised(copied);
    if (e == c) return true;
    return SuggestionEngine::paragraphRestates(e, c) && SuggestionEngine::paragraphRestates(c, e);
}

// Lists the distinct background colours of the markup in order of first appearance, joined by
// commas. A question mark stands for a pattern that could not be built, which keeps that case
// apart from markup without any colour.
std::string docsBackgrounds(std::string_view html) {
    auto regex = platform::Regex::make(R"(background-color\s*:\s*([^;"']+))", platform::RegexOptions::caseInsensitive);
    if (!regex) return "?";
    std::vector<std::string> kept;
    for (const auto& match : regex->allMatches(html)) {
        std::string value(Text::trimmed(match.group(1), Text::CharacterSet::whitespaces));
        // A linear search over the kept values preserves their order. Values are compared as
        // written, so the same colour in a different case is listed twice.
        if (std::find(kept.begin(), kept.end(), value) == kept.end()) kept.push_back(std::move(value));
    }
    if (kept.empty()) return "<none>";
    return Text::joined(kept, ",");
}

}  // namespace marlow::insertion
