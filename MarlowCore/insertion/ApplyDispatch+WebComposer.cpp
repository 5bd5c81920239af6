// The web composer tasks (rows 7, 9, 13 and 16): editors in web pages and web-based desktop
// applications whose text can only be replaced by selecting and pasting, and whose inline
// formatting should survive the paste.
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace AX = veilo::AX;
using platform::Range;

namespace {



// Patterns run over text copied from another application: bounded.
constexpr std::int32_t regexSteps = 200'000;

// A marker counts only when white space follows it, so "- milk" and "2) milk" lose their prefix
// while "-5" stays whole. Brackets may be empty or hold a space or an x. The pattern is compiled
// once and carries the step limit.
const platform::Regex& verifyListMarker() {
    static const platform::Regex regex =
        platform::Regex::make(R"(^(\[[ xX]?\]|[*+-]|[0-9]+[.)]|[•◦▪‣⁃])\s+)")->withTimeLimit(regexSteps);
    return regex;
}

// Trims white space other than line breaks (spaces of every width, tabs) from both ends.
std::string trimmedKeepingLineBreaks(std::string_view text) {
    return std::string(Text::trimmed(text, Text::CharacterSet::whitespaces));
}

// The invisible characters, non-breaking spaces and white-space runs a copy differs by.
std::string collapsedForComparison(std::string_view text) {
    // The zero-width characters go first and non-breaking spaces become plain ones next, so that
    // spaces they stood between or beside fall into one run for the last step to collapse. A
    // non-breaking space followed by a plain one therefore ends as a single space.
    std::string out = removingAll(removingAll(text, "\xEF\xBB\xBF"), "\xE2\x80\x8B");
    out = replacingAll(out, "\xC2\xA0", " ");
    return whitespaceRun().replacingAll(out, " ");
}

bool carriesStyle(const richtext::NotionRichText::Run& run) { return !run.style.isPlain(); }

bool anyStyled(const std::vector<richtext::NotionRichText::Run>& runs) {
    return std::any_of(runs.begin(), runs.end(), carriesStyle);
}

// An absent HTML string stays absent rather than becoming an empty payload, so a converter that
// gave up leads to a paste without the HTML flavour.
std::optional<RichPayload> htmlPayload(std::optional<std::string> html) {
    if (!html) return std::nullopt;
    return RichPayload{platform::pasteboardBytes(*html), std::string(platform::PasteboardType::html)};
}

// The copied selection's inline runs carried onto the text to paste; absent when no style would
// survive (a plain paste then).
std::optional<RichPayload> inlineRunPayload(const std::optional<std::string>& copiedHTML, std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A copy that carried no HTML is parsed as an empty string, which has no styled text to offer.
    const auto runs = richtext::NotionRichText::parseRuns(copiedHTML.value_or(""), /*includeExtended=*/false);
    if (!anyStyled(runs)) return std::nullopt;
    const auto aligned = richtext::NotionRichText::align(runs, text, /*snapWordBoundaries=*/false);
    // Tested a second time because alignment works against different text: a styled word that the
    // final text no longer contains can take its style with it.
    if (!anyStyled(aligned)) return std::nullopt;
    return htmlPayload(richtext::NotionRichText::buildHTML(aligned));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

bool selectAllEscapedField(const std::optional<std::string>& copied, std::string_view fieldText) {
    // Decides by length first and by content second. True means the copy held more than the field
    // or did not match it; an absent copy proves nothing and gives false.
    if (!copied) return false;
    const std::string copiedForm(Text::trimmed(collapsedForComparison(*copied)));
    const std::string fieldForm(Text::trimmed(collapsedForComparison(fieldText)));
    // When either side is blank after trimming there is nothing to compare, and the answer is
    // again false.
    if (copiedForm.empty() || fieldForm.empty()) return false;
    const auto fieldCharacters = characters(fieldForm);
    // The allowance is 8 characters for short fields and a twentieth of the length from 160 on.
    // Both rules give 8 at 160, so there is no jump; a field of 400 allows 20. With a field of
    // 100, a copy of 109 counts as escaped at once, while one of 108 goes on to the content check.
    const std::int64_t slack = fieldCharacters < 160 ? 8 : fieldCharacters / 20;
    if (characters(copiedForm) > fieldCharacters + slack) return true;
    // A copy of acceptable length must still match the field, so a short copy of some other text
    // is reported as escaped too. The check gets the raw strings, not the collapsed forms used for
    // counting.
    return !selectPasteSelectionMatches(*copied, fieldText);
}

// The trim has to come before the marker search, since the pattern is anchored to the start and an
// indented marker would be missed. One marker at most is removed: "  - Buy milk" becomes "Buy
// milk", and "- [ ] Call" becomes "[ ] Call".
std::string normalizeForVerify(std::string_view text) {
    std::string out = trimmedKeepingLineBreaks(collapsedForComparison(text));
    auto marker = verifyListMarker().firstMatch(out);
    // The match is cut by its byte range, because erase on a std::string counts bytes.
    if (marker && marker->bytes().location == 0) out.erase(0, marker->bytes().length);
    return out;
}

// Replaces the last non-blank line of a multi-line copy and keeps every other line, blank ones
// below it included. Copied "Intro\n- Old text\n" with target "Old text" and replacement "New
// text" gives "Intro\nNew text\n": the line is replaced whole, so its marker stays only if the
// replacement brings one.
std::optional<std::string> graftedBlock(std::string_view copied, std::string_view target, std::string_view replacement) {
    const std::string text = removingAll(copied, "\xEF\xBB\xBF");
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find('\n', from);
        // The piece after the last line break is kept even when empty. The vector thus holds one
        // entry more than there are breaks, and joining it with line breaks gives the same layout
        // back.
        lines.emplace_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    // A copy without a line break has no lines above the paragraph to keep; codaGraft goes on to
    // the suffix comparison for it.
    if (lines.size() < 2) return std::nullopt;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (trimmedKeepingLineBreaks(lines[i]).empty()) continue;
        // Only the lowest line with text is a candidate. If it is not the target, the search ends
        // here instead of trying lines further up, which could replace an earlier line that
        // happens to read the same.
        if (normalizeForVerify(lines[i]) != normalizeForVerify(target)) return std::nullopt;
        lines[i] = std::string(replacement);
        std::string out;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            if (j) out += '\n';
            out += lines[j];
        }
        return out;
    }
    // Reached only when every line is blank.
    return std::nullopt;
}

// Keeps what stands before the paragraph on its own line, by comparing words from the end. With
// copied "Anna: see you monday" and target "See you Monday", the last three of four words agree
// without regard to case, the cut falls at byte 6, and the result is "Anna: " plus the
// replacement. Punctuation after the last copied word is dropped with the old text.
std::optional<std::string> suffixGraft(std::string_view copied, std::string_view target, std::string_view replacement) {
    static const auto words = platform::Regex::make(R"(\p{L}+(?:['’]\p{L}+)*|\p{N}+)");
    if (!words) return std::nullopt;
    const platform::Regex bounded = words->withTimeLimit(regexSteps);
    const auto targetWords = bounded.allMatches(normalizeForVerify(target));
    // The target is searched in its normal form, but the copy as it came: the cut is a byte offset
    // into `copied`, and normalizing would shift it.
    const auto copiedWords = bounded.allMatches(copied);
    // A target of one or two words could agree with the end of unrelated text by chance, so at
    // least three are required. The copy must have more words than the target, otherwise there is
    // no prefix to keep; this also keeps the subtraction below from wrapping.
    if (targetWords.size() <= 2 || copiedWords.size() <= targetWords.size()) return std::nullopt;
    const std::size_t k = targetWords.size();
    const std::size_t first = copiedWords.size() - k;
    for (std::size_t i = 0; i < k; ++i) {
        if (Text::lowercased(copiedWords[first + i].text()) != Text::lowercased(targetWords[i].text())) return std::nullopt;
    }
    const std::size_t cut = copiedWords[first].bytes().location;
    return std::string(copied.substr(0, cut)) + std::string(replacement);
}

std::optional<std::string> strippedListMarker(std::string_view toMatch, std::string_view finalText) {
    const auto theirs = listMarkerMatch(finalText);
    if (!theirs || listMarkerMatch(toMatch)) return std::nullopt;
    // The match is a UTF-16 range, so the rest of the text is measured and sliced in UTF-16 units.
    // Byte lengths would be wrong as soon as the marker is a bullet such as "•".
    return std::string(Text::slice16(finalText, Range{theirs->end(), static_cast<std::int64_t>(Text::utf16Length(finalText)) - theirs->end()}));
}

// Goes from the strictest test to the loosest: equal normal forms, then the same three helpers
// that codaGraft tries, then likeness. Keep the helpers in step with codaGraft, so that a copy
// accepted through one of them also has its text to paste there.
bool codaCopyMatches(std::string_view copied, std::string_view expectedParagraph, std::string_view finalText) {
    const std::string copiedForm = normalizeForVerify(copied);
    const std::string expectedForm = normalizeForVerify(expectedParagraph);
    if (copiedForm == expectedForm) return true;
    if (graftedBlock(copied, expectedParagraph, finalText) || suffixGraft(copied, expectedParagraph, finalText) ||
        strippedListMarker(copied, finalText)) {
        return true;
    }
    // Required in both directions, so a likeness that holds only one way round does not pass.
    return engine::SuggestionEngine::paragraphRestates(expectedForm, copiedForm) &&
           engine::SuggestionEngine::paragraphRestates(copiedForm, expectedForm);
}

// The first helper that yields a text wins: lines above the paragraph are kept in preference to a
// prefix on its line, and the marker is dropped last. Absent means that none of them had anything
// to adapt.
std::optional<std::string> codaGraft(std::string_view copied, std::string_view expectedParagraph, std::string_view finalText) {
    if (auto grafted = graftedBlock(copied, expectedParagraph, finalText)) return grafted;
    if (auto grafted = suffixGraft(copied, expectedParagraph, finalText)) return grafted;
    return strippedListMarker(copied, finalText);
}

// ---------------------------------------------------------------------------------------------
// The tasks

void ApplyDispatch::runWholeFieldSelectAllPaste(std::shared_ptr<ApplyTask> task, apply::WholeFieldSelectAllPaste record,
                                                ApplyTarget target) {
    // Callbacks capture `this` raw and may run after the dispatch is gone, so each locks this
    // token before it touches a member.
    std::weak_ptr<bool> alive = alive_;
    const platform::AXElement element = target.element;
    auto snapshot = environment_.snapshot;
    // The snapshot function is copied out of the environment, so the reader needs no `this`. Every
    // call of `fieldText` reads the field anew, which is what the landing checks rely on.
    auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
    // Passed along to the key sequences so they can ask again between steps: posted keys go to
    // whatever has the focus, which the user may have changed in the meantime.
    auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };

    if (!record.reconstructInlineFormat && !record.rich) {
        // Settled path: no first wait, no cancellation check.
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        // Read before any key is posted; it is the baseline for both the escape check and the
        // landing check.
        const std::string before = fieldText();
        const std::string finalText = record.finalText;
        // Runs when the key sequence ends and maps its result to the task's outcome. If the
        // dispatch has gone, nothing is reported, and the handlers are let go when the last
        // reference to `held` drops.
        auto done = [this, alive, held, finalText, task](ReplaceResult result) {
            if (!alive.lock()) return;
            held->release();
            const bool pasted = result == ReplaceResult::pasted;
            if (pasted) {
                controllerLog().log("applied paragraph replace via selectAll-settled+paste (%s)",
                                    std::to_string(characters(finalText)) + " chars");
            } else {
                controllerLog().log("applied paragraph replace via selectAll-settled+paste (%s)",
                                    std::string("bailed — field never cleared/covered, or ⌘A reached past it"));
            }
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        };
        const auto& allowlist = profiles::AppAllowlistConfig::defaultConfig();
        // Allowlisted browsers get the sequence that clears the field before pasting; an
        // application without a bundle identifier, or off that list, gets the settled paste below.
        if (record.bundleID && profiles::AppAllowlistConfig::matches(*record.bundleID, allowlist.browserBundleIDs)) {
            // A field showing its placeholder counts as empty even where its text reads as the
            // placeholder's words.
            auto isEmpty = [element, fieldText] {
                return accessibility::AccessibilityReader::isShowingPlaceholder(element) || Text::trimmed(fieldText()).empty();
            };
            std::function<bool(const std::optional<std::string>&)> verify;
            // Without the allowance, the copied selection is checked for having reached past the
            // field. With it, `verify` stays an empty function. An absent copy passes the check,
            // as selectAllEscapedField answers false for it.
            if (!record.browserAllowance) {
                verify = [before](const std::optional<std::string>& copied) { return !selectAllEscapedField(copied, before); };
            }
            keys_->selectAllClearAndPaste(task, finalText, fieldText, isEmpty, verify, holds, done);
            return;
        }
        auto selectedText = [element] { return AX::copyAttribute<std::string>(element, "AXSelectedText").value_or(""); };
        // Any change from the text read at the start counts as landed; the new text itself is not
        // compared with the final one.
        auto didLand = [fieldText, before] { return fieldText() != before; };
        keys_->selectAllSettledPaste(task, finalText, before, selectedText, {}, didLand, holds, done);
        return;
    }

    // Copy path.
    if (!holds()) {
        // Asked before Command+A is posted, since the shortcut would otherwise select everything
        // in another window.
        finish(task, ApplyOutcome::notWritten);
        return;
    }
    keys_->postCmd(platform::KeyCode::a);
    // The wait lies between selecting and copying. Its callback also has to deal with a task
    // cancelled meanwhile, because the selection is already made by then.
    task->wait(firstWait, [this, alive, task, record, target, fieldText, holds] {
        if (!alive.lock()) return;
        if (task->isCancelled()) {
            // The program's Command+A is not left behind in the user's field.
            if (targetHolds(target)) keys_->right(1);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        const std::string finalText = record.finalText;
        // Shared end of the three pastes below. On failure the right arrow collapses the
        // selection, but only in the field it was made in, and it is posted before the release so
        // that the controller's handlers do not take it for the user's typing.
        auto closing = [this, alive, held, finalText, target, task](bool pasted) {
            if (!alive.lock()) return;
            if (!pasted && targetHolds(target)) keys_->right(1);
            held->release();
            if (pasted) controllerLog().log("applied paragraph replace via selectAll+paste (%ld chars)", characters(finalText));
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        };
        if (record.reconstructInlineFormat && record.richReplaceViaNotionWebData) {
            const std::string before = fieldText();
            // Patches the final text into the copied web data. A copy without that data, or one
            // that cannot be patched, yields no payload.
            auto makePayload = [finalText](const std::optional<platform::PasteboardBytes>& copied) -> std::optional<platform::PasteboardBytes> {
                if (!copied) return std::nullopt;
                auto patched = richtext::NotionRichText::patchedWebCustomData(std::span<const std::uint8_t>(*copied), finalText);
                if (!patched) return std::nullopt;
                return platform::PasteboardBytes(patched->begin(), patched->end());
            };
            keys_->reformatSelectionViaWebCustomData(task, finalText, makePayload,
                                                     [fieldText, before] { return fieldText() != before; }, holds, closing);
            return;
        }
        if (record.reconstructInlineFormat) {
            // The prepared `rich` payload is not used on this route: the styles come from the
            // selection's own HTML through inlineRunPayload.
            HTMLRoundTrip trip;
            trip.plain = finalText;
            trip.makePayload = inlineRunPayload;
            trip.readField = fieldText;
            keys_->reformatSelectionViaClipboard(task, std::move(trip), holds, closing);
            return;
        }
        // Checked again because the wait has passed since the selection was made.
        if (!holds()) {
            closing(false);
            return;
        }
        // Must be read before the paste: the user's clipboard is put back once the field differs
        // from this text. Putting it back earlier could let a slow application paste the old
        // contents.
        const std::string before = fieldText();
        auto backup = keys_->writeAndPaste(finalText, record.rich);
        if (backup) keys_->restoreWhenLanded(std::move(*backup), [fieldText, before] { return fieldText() != before; });
        // Moving the contents out of `backup` leaves the optional engaged, so has_value still
        // tells whether the paste was made. The task finishes here without waiting for the field
        // to change.
        closing(backup.has_value());
    });
}

// Works on a selection that is already in place, unlike the select-all task above, which posts its
// own shortcut. The copied HTML of the whole field goes back with one paragraph exchanged, then
// the caret is moved to that paragraph's end, and only then does the task finish.
void ApplyDispatch::runTeamsWholeFieldHTML(std::shared_ptr<ApplyTask> task, apply::TeamsWholeFieldHTML record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled()) {
            if (targetHolds(target)) keys_->right(1);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        const platform::AXElement element = target.element;
        auto snapshot = environment_.snapshot;
        auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
        auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };
        // Whether the paste put the copied HTML back unchanged (the paragraph could not be placed).
        auto unchangedHTML = std::make_shared<bool>(false);
        HTMLRoundTrip trip;
        // The plain flavour is the whole rebuilt field, not just the paragraph, because the paste
        // replaces the entire selection.
        trip.plain = record.rebuiltField;
        trip.clearSelectionBeforePaste = true;
        const std::string original = removingAll(record.liveParagraph, "\xEF\xBB\xBF");
        const std::string finalText = record.finalText;
        const bool fontFamily = record.profile.apply.richReplaceHTMLPreservesFontFamily;
        trip.makePayload = [original, finalText, fontFamily, unchangedHTML](const std::optional<std::string>& copiedHTML,
                                                                           std::string_view) -> std::optional<RichPayload> {
            // The paragraph is looked up without byte-order marks, which the live text may
            // contain.
            if (auto replaced = richtext::RichRunHTML::replacedHTML(copiedHTML.value_or(""), original, finalText, fontFamily)) {
                return htmlPayload(std::move(replaced));
            }
            // With no HTML copied, only the plain text is left to paste. With HTML in which the
            // paragraph could not be replaced, the copy goes back as it was and the flag makes the
            // completion check the field's text.
            if (!copiedHTML) return std::nullopt;
            *unchangedHTML = true;
            return htmlPayload(*copiedHTML);
        };
        trip.readField = fieldText;
        const std::string rebuilt = record.rebuiltField;
        keys_->reformatSelectionViaClipboard(task, std::move(trip), holds, [=, this](bool pasted) {
            if (!alive.lock()) return;
            // An editor that takes the HTML flavour shows the earlier content again: only a field
            // that reads as the rebuilt text counts as written.
            const bool written = pasted && (!*unchangedHTML || Text::equals(Text::trimmed(fieldText()), Text::trimmed(rebuilt)));
            // The selection is collapsed before the caret is placed, and the outcome computed
            // above is not changed by either step.
            if (!pasted && targetHolds(target)) keys_->right(1);
            // The caret is restored after a failed paste as well. Its guard asks about the target
            // alone, not about cancellation. The offset is the paragraph's start plus the final
            // text's UTF-16 length.
            keys_->restoreCaretToParagraphEnd(task, record.paragraphRange.location,
                                              static_cast<std::int64_t>(Text::utf16Length(finalText)), element,
                                              KeySynthesizer::CaretRestoreSnap::ctrlE(), [target] { return targetHolds(target); },
                                              [=, this] {
                                                  if (!alive.lock()) return;
                                                  // Released only after the caret keys, which are the
                                                  // program's own too.
                                                  held->release();
                                                  if (written) {
                                                      controllerLog().log(
                                                          "applied paragraph replace via Teams whole-field HTML round-trip (app=%s, +%ld chars)",
                                                          record.appName, characters(finalText));
                                                  }
                                                  finish(task, written ? ApplyOutcome::written : ApplyOutcome::notWritten);
                                              });
        });
    });
}

// Pastes HTML prepared beforehand over a selection already in place, so nothing is copied and
// there is no content to verify. Success means the paste was made, not that the field was read
// back.
void ApplyDispatch::runWholeFieldHTMLReconstruct(std::shared_ptr<ApplyTask> task, apply::WholeFieldHTMLReconstruct record,
                                                 ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            if (targetHolds(target)) keys_->right(1);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        // A plain local is enough here, as the paste is made within this callback; the other tasks
        // share theirs with later closures.
        SuppressedKeystrokes held(host);
        const platform::AXElement element = target.element;
        auto snapshot = environment_.snapshot;
        auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
        const std::string before = fieldText();
        // An empty type falls back to the standard HTML pasteboard type.
        RichPayload payload{platform::pasteboardBytes(record.blockHTML),
                            record.htmlType.empty() ? std::string(platform::PasteboardType::html) : record.htmlType};
        auto backup = keys_->writeAndPaste(record.rebuiltField, payload);
        if (backup) keys_->restoreWhenLanded(std::move(*backup), [fieldText, before] { return fieldText() != before; });
        held.release();
        if (!backup) {
            keys_->right(1);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        controllerLog().log("applied paragraph replace via whole-field ⌘A+paste HTML (reconstruct, app=%s, field +%ld chars)",
                            record.appName, characters(record.rebuiltField));
        finish(task, ApplyOutcome::written);
    });
}

// Copies the selected paragraph, checks it with codaCopyMatches, lets codaGraft adapt the text to
// what the copy caught around it, and then builds the HTML for the text being pasted. A cancelled
// task moves to the paragraph's end instead of pressing the right arrow.
void ApplyDispatch::runCodaHTML(std::shared_ptr<ApplyTask> task, apply::CodaHTML record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled()) {
            if (targetHolds(target)) keys_->moveToParagraphEnd();
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        const platform::AXElement element = target.element;
        auto snapshot = environment_.snapshot;
        auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
        auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };
        const std::string expected = removingAll(record.liveParagraph, "\xEF\xBB\xBF");
        const std::string finalText = record.finalText;
        const bool explicitStyles = record.profile.apply.richParagraphHTMLExplicitStyles;
        HTMLRoundTrip trip;
        trip.plain = finalText;
        // The round trip is asked to collapse the selection itself when it gives up, so the
        // completion below posts no key.
        trip.collapseSelectionOnBail = true;
        trip.preserveSourceMarkers = explicitStyles;
        trip.copiedPlainIsHTML = record.profile.apply.copiedPlainIsHTML;
        trip.plainFromHTML = [](std::string_view html) { return richtext::NotionRichText::plainText(html); };
        trip.verifyCopiedPlain = [expected, finalText](std::string_view copied) { return codaCopyMatches(copied, expected, finalText); };
        trip.transformPaste = [expected, finalText](std::string_view copied) { return codaGraft(copied, expected, finalText); };
        // The payload is built from the `text` argument, not from `finalText`, because a graft may
        // have added lines or a prefix. Explicit styles take the converter's result directly;
        // otherwise this follows inlineRunPayload, but with the extended styles and with style
        // edges snapped to word boundaries.
        trip.makePayload = [explicitStyles](const std::optional<std::string>& copiedHTML, std::string_view text) -> std::optional<RichPayload> {
            if (explicitStyles) {
                return htmlPayload(richtext::RichRunHTML::reformattedHTMLExplicit(copiedHTML.value_or(""), text, std::nullopt));
            }
            if (text.empty()) return std::nullopt;
            const auto runs = richtext::NotionRichText::parseRuns(copiedHTML.value_or(""), /*includeExtended=*/true);
            if (!anyStyled(runs)) return std::nullopt;
            const auto aligned = richtext::NotionRichText::align(runs, text, /*snapWordBoundaries=*/true);
            if (!anyStyled(aligned)) return std::nullopt;
            return htmlPayload(richtext::NotionRichText::buildHTML(aligned));
        };
        trip.readField = fieldText;
        keys_->reformatSelectionViaClipboard(task, std::move(trip), holds, [this, alive, held, record, finalText, task](bool pasted) {
            if (!alive.lock()) return;
            held->release();
            if (pasted) {
                controllerLog().log("applied paragraph replace via Coda paragraph HTML round-trip (app=%s, +%ld chars)", record.appName,
                                    characters(finalText));
            }
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        });
    });
}

}  // namespace marlow::insertion
