/*
 * Places the ghost text at the caret and shows it in the candidate popup. A full render reads the
 * caret through accessibility, and when that caret is bogus works one out from the text, from
 * recognised text or from screen captures. Blink and calibration searches answer later through
 * weak callbacks that store what they found and tell the caller, whose next render then uses it.
 * The caches, fail counters and pending keys they share decide whether a search is started, waited
 * for or given up. The last shown geometry is kept for the fast render, which redraws without
 * reading the field.
 */
#include "MarlowCore/overlay/GhostRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"
#include "MarlowCore/overlay/BundledLato.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/CandidatePopupHostAppearance.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "Veilo/CaretCalibrationCache.hpp"
#include "Veilo/CaretDiffDetector.hpp"
#include "Veilo/GhostGeometry.hpp"
#include "Veilo/GhostPlacement.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RephraseCoachmarkWindow.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::overlay {

using platform::Rect;
namespace Reader = accessibility::AccessibilityReader;

namespace {

constexpr double fieldReadTimeout = 0.3;

bool isFinite(double v) { return std::isfinite(v); }
bool finiteOrigin(const Rect& r) { return isFinite(r.minX()) && isFinite(r.minY()); }

std::optional<Rect> fieldFrame(const platform::AXElement& element) {
    auto position = veilo::AX::position(element);
    auto size = veilo::AX::size(element);
    if (!position || !size) return std::nullopt;
    return Rect{*position, *size};
}

std::string describe(const std::optional<Rect>& r) {
    if (!r) return "nil";
    return fmt::format("({:.1f},{:.1f} {:.1f}x{:.1f})", r->minX(), r->minY(), r->size.width, r->size.height);
}

std::vector<engine::WritingIssue> rangedIssues(const std::vector<engine::WritingIssue>& issues) {
    std::vector<engine::WritingIssue> out;
    for (const auto& issue : issues)
        if (issue.range) out.push_back(issue);
    return out;
}

bool nothingToShow(const engine::CompletionResult& completion, const std::vector<engine::WritingIssue>& issues) {
    return completion.ghost.empty() && completion.replaceSuffixLen == 0 && completion.corrections.empty() && issues.empty();
}

// The value without the byte-order marks and object replacement characters some editors pad it with.
std::string withoutPadding(std::string_view value) { return context::CodaContextProvider::canonicalValue(value); }

}  // namespace

// The callbacks take weak_from_this, which is empty unless a shared_ptr owns the object, so
// instances are made here.
std::shared_ptr<GhostRenderer> GhostRenderer::make(std::shared_ptr<platform::TaskRunner> mainRunner) {
    return std::shared_ptr<GhostRenderer>(new GhostRenderer(std::move(mainRunner)));
}

// The members after runner_ read it, not the moved-from argument, so runner_ has to be declared
// ahead of them.
GhostRenderer::GhostRenderer(std::shared_ptr<platform::TaskRunner> mainRunner)
    : runner_(std::move(mainRunner)),
      candidatePopup_(veilo::CandidatePopupWindow::make(runner_)),
      rephraseCoachmark_(veilo::RephraseCoachmarkWindow::make(runner_)),
      caretDiffDetector_(veilo::CaretDiffDetector::make(runner_)),
      caretCalibrationCache_(std::make_unique<veilo::CaretCalibrationCache>()) {}

GhostRenderer::~GhostRenderer() = default;

// Names one caret position in one field: application, frame cut to whole points, caret range,
// value length and the text before the caret. A frame at 100.2 and one at 100.7 share a key, while
// typing a character or moving the field by a whole point makes a new one, which is how old
// results fall out of use.
std::optional<std::string> GhostRenderer::exactCaretKey(std::optional<std::string_view> bundleID, Rect frame,
                                                        platform::Range caretRange, std::int64_t valueLength,
                                                        std::string_view beforeCaret) {
    if (!bundleID) return std::nullopt;
    // Converting a NaN, an infinity or a double out of range to an integer is undefined, so such
    // frames get no key and no exact search.
    for (double v : {frame.minX(), frame.minY(), frame.size.width, frame.size.height})
        if (!isFinite(v) || std::abs(v) > 9.0e15) return std::nullopt;
    // The hash only has to be stable for the life of the process.
    const std::size_t hash = std::hash<std::string_view>{}(beforeCaret);
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", *bundleID, static_cast<std::int64_t>(frame.minX()),
                       static_cast<std::int64_t>(frame.minY()), static_cast<std::int64_t>(frame.size.width),
                       static_cast<std::int64_t>(frame.size.height), caretRange.location, caretRange.length, valueLength,
                       hash);
}

// Shows the popup, or starts a capture search and leaves the popup as it was. The returned
// rectangle is empty when nothing is to be shown, the field's frame while a search is pending, and
// otherwise the frame used, empty if there was none. onCalibrationDeferred runs when a search this
// call started has ended; rendering again from there picks up the stored result.
Rect GhostRenderer::render(const platform::AXElement& focused, const engine::CompletionResult& completion,
                           const std::vector<engine::WritingIssue>& issues, const std::string& originalText,
                           const std::string& finalText, std::optional<Rect> caretOverride, bool caretOverrideHasNoFieldFrame,
                           std::function<void()> onCalibrationDeferred,
                           std::function<void(const std::vector<engine::WritingIssue>&)> onIssuesFiltered) {
    // 1. Nothing to show.
    auto failCount = [this](const std::string& key) {
        auto it = exactCaretFailCounts_.find(key);
        return it == exactCaretFailCounts_.end() ? 0 : it->second;
    };
    if (isStopped || nothingToShow(completion, issues)) {
        candidatePopup_->hide();
        return Rect{};
    }
    // 2. Corrections that carry a range.
    const auto filtered = rangedIssues(issues);
    if (onIssuesFiltered) onIssuesFiltered(filtered);

    // 3. The accessibility caret, repaired.
    const veilo::LiveAXElement live(focused);
    const auto placement = veilo::GhostPlacement::resolve(live);
    const auto profile = Reader::activeProfile();
    const auto bundleID = Reader::activeBundleID();

    // 4. Hosts that count the caret in their own space: bring it into the value's.
    platform::Range caretRange = placement.caretRange;
    // A selection keeps its range; only a collapsed caret is moved. Text readback is tried first,
    // then the plain limit or the alignment. In raw value space, a location of 12 in a text of 10
    // units becomes 10.
    if (caretRange.length == 0 && profile.caret.usesDiffTracker) {
        const std::string text = withoutPadding(veilo::AX::stringValue(focused).value_or(""));
        const auto length = static_cast<std::int64_t>(platform::Text::utf16Length(text));
        std::optional<std::int64_t> adjusted;
        if (profile.caret.anchorsCaretByTextReadback) {
            auto readString = [&focused](platform::Range range) { return veilo::AX::stringForRange(range, focused); };
            if (auto anchored = context::CodaContextProvider::anchoredCaretOffset(text, caretRange.location, 400, readString))
                adjusted = std::clamp<std::int64_t>(*anchored, 0, length);
        }
        if (!adjusted)
            adjusted = profile.caret.axCaretInRawValueSpace
                           ? std::clamp<std::int64_t>(caretRange.location, 0, length)
                           : context::CodaContextProvider::alignedCaretOffset(text, caretRange.location);
        caretRange.location = *adjusted;
    }

    // 5. Caret and field frame.
    std::optional<Rect> caret;
    // Stays false with an override, so a caller's caret passes steps 7 to 13 untouched.
    bool bogus = false;
    std::optional<Rect> recognised;
    std::optional<Rect> frame;
    if (!caretOverride) {
        caret = placement.caretRect;
        bogus = placement.caretIsBogus;
        frame = fieldFrame(focused);
        if (bogus && frame && Reader::isCanvasDocument(focused)) {
            const std::uint32_t exclude =
                rephraseCoachmark_->isVisible() ? rephraseCoachmark_->windowID() : candidatePopup_->windowID();
            recognised = Reader::ocrCaretAnchor(*frame, exclude);
        }
    } else {
        // An override at (100, 50) sized 80x20 gives a caret at (100, 50) with width 0 and height
        // 20, and the whole rectangle serves as the frame.
        caret = Rect::make(caretOverride->minX(), caretOverride->minY(), 0, caretOverride->size.height);
        frame = *caretOverride;
    }
    DebugLog::popup([&] {
        return fmt::format("render caret: range={}+{} rect={} bogus={} draftLen={}", caretRange.location, caretRange.length,
                           describe(caret), bogus, platform::Text::utf16Length(veilo::AX::stringValue(focused).value_or("")));
    });

    // 6. The ghost font.
    FontRequest fontRequest;
    fontRequest.focused = focused;
    fontRequest.caretLocation = caretRange.location;
    fontRequest.caretRect = caret;
    fontRequest.caretIsBogus = bogus;
    fontRequest.recognisedCaret = recognised;
    // Same key as in step 13: a height measured by an earlier calibration sizes the font of this
    // render.
    if (bundleID && frame)
        if (auto key = veilo::CaretCalibrationCache::key(*bundleID, *frame))
            if (auto stored = caretCalibrationCache_->get(*key)) fontRequest.calibratedHeight = stored->detectedHeight;
    fontRequest.profile = profile;
    const FontChoice font = chooseGhostFont(fontRequest);
    lastFontInfo = font.info;

    // Set when a loading label is drawn at the synthesised caret during an exact search; step 13
    // then starts no second search.
    bool paintingAtSynth = false;
    // A caret that is not bogus goes straight to step 14. A bogus one heads for calibration, and
    // steps 9 and 11 turn it back to show because their caret was read from the screen already;
    // the recognised caret of step 10 still gets calibrated.
    enum class Next { show, calibrate } next = Next::show;
    // 7. Only a bogus caret is looked for.
    if (bogus) {
        next = Next::calibrate;
        // 8. Synthesis from the text and the font.
        if (auto frame2 = fieldFrame(focused)) {
            const bool placeholder = Reader::isShowingPlaceholder(focused);
            const auto value = veilo::AX::stringValue(focused);
            // Empty while a placeholder is showing, so the caret is put at the start of the field.
            // If the range cannot be read, the whole value stands in, which puts the caret at the
            // end of the text.
            std::string before;
            if (!placeholder) {
                if (auto read = veilo::AX::stringForRange(platform::Range{0, caretRange.location}, focused)) before = *read;
                else before = value.value_or("");
            }
            const bool normalizeNBSP = profile.caret.axCaretInRawValueSpace;
            std::optional<double> lineHeightOverride;
            // Takes the line height from the field: its height divided by the rows its text fills.
            // Two lines of which the first wraps once make 3 rows, so a field 90 high gives 30.
            if (profile.rendering.deriveSynthLineHeightFromField && !placeholder && frame2->size.height > 0 && value &&
                !value->empty()) {
                const double maxWidth = std::max(frame2->size.width - 8, 1.0);
                std::size_t rows = 0;
                std::size_t start = 0;
                while (true) {
                    const std::size_t nl = value->find('\n', start);
                    const std::string_view line = std::string_view(*value).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                    rows += veilo::GhostGeometry::wrappedRows(line, maxWidth, font.font, normalizeNBSP).size();
                    if (nl == std::string::npos) break;
                    start = nl + 1;
                }
                if (rows > 0) lineHeightOverride = frame2->size.height / static_cast<double>(rows);
            }
            const Rect synth =
                veilo::GhostGeometry::synthesizeCaretRect(*frame2, before, font.font, lineHeightOverride, normalizeNBSP);
            caret = synth;
            DebugLog::popup([&] {
                return fmt::format("synth caret: inputFrame={} lineStep={} h={:.1f}", describe(frame2),
                                   lineHeightOverride ? fmt::format("{:.1f}", *lineHeightOverride) : std::string("nil"),
                                   synth.size.height);
            });
            const auto valueLength = static_cast<std::int64_t>(platform::Text::utf16Length(value.value_or("")));
            const std::optional<std::uint32_t> coachmarkWindow =
                rephraseCoachmark_->isVisible() ? std::optional<std::uint32_t>(rephraseCoachmark_->windowID()) : std::nullopt;
            const auto exclusions = veilo::CaretDiffDetector::overlayCaptureExclusions(candidatePopup_->windowID(), coachmarkWindow);
            const auto key = exactCaretKey(bundleID, *frame2, caretRange, valueLength, before);

            if (key && exactCaretCache_.contains(*key)) {
                // 9. A caret the blink search found and a second search confirmed.
                caret = exactCaretCache_.at(*key);
                DebugLog::popup([&] { return fmt::format("pixel caret (blink exact): synth={} exact={}", describe(synth), describe(caret)); });
                next = Next::show;
            } else if (recognised) {
                // 10. The caret text recognition found.
                caret = recognised;
            } else {
                bool resolved = false;
                // 11. At the end of the text one capture shows where typing stops.
                if (!placeholder && valueLength > 0 && caretRange.length == 0 && caretRange.location >= valueLength) {
                    // The caret found has to lie more than 1 point right of the field's left edge
                    // and not beyond the right one: for a field from 100 to 500, 101 is refused
                    // and 500 accepted. After a refusal step 12 may still search.
                    if (auto end = caretDiffDetector_->detectEndOfTextCaret(*frame2, exclusions);
                        end && end->minX() > frame2->minX() + 1 && end->minX() <= frame2->maxX()) {
                        DebugLog::popup([&] {
                            return fmt::format("pixel caret (end-of-text): synth={} end={} excl={} coach={}", describe(synth),
                                               describe(end), exclusions.size(), coachmarkWindow.value_or(0));
                        });
                        caret = end;
                        next = Next::show;
                        resolved = true;
                    }
                }
                // 12. Mid-text: the blinking caret, found over two captures.
                if (!resolved && key && !placeholder && valueLength > 0 && caretRange.length == 0 &&
                    valueLength >= caretRange.location && failCount(*key) <= 1) {
                    // One exact search at a time, whichever key began it. Renders that arrive
                    // meanwhile start no other, and their callback is not kept. After two failures
                    // for a key the condition above is false, and the synthesised caret goes on to
                    // calibration.
                    if (!pendingExactCaretKey_) {
                        pendingExactCaretKey_ = *key;
                        // A weak reference, so a search under way does not keep the renderer
                        // alive. Key and frame are copied because the answer may come after this
                        // call has returned.
                        std::weak_ptr<GhostRenderer> weak = weak_from_this();
                        const Rect searchFrame = *frame2;
                        caretDiffDetector_->detect(
                            searchFrame, candidatePopup_->windowID(),
                            [weak, key = *key, searchFrame, onCalibrationDeferred](std::optional<veilo::CaretDetectionResult> result) {
                                auto self = weak.lock();
                                if (!self || self->isStopped) return;
                                std::optional<Rect> caretFound;
                                if (result) caretFound = result->caret;
                                self->handleExactCaretResult(key, searchFrame, caretFound, onCalibrationDeferred);
                            });
                    }
                    // Nothing is drawn at a guessed place while the search runs, except a loading
                    // label whose profile allows it.
                    if (!(isLoadingMode && profile.rendering.paintLoadingLabelAtSynthCaret)) return *frame2;
                    DebugLog::popup([] { return std::string("loading label: painting at synth caret (exact caret pending)"); });
                    paintingAtSynth = true;
                }
            }
        } else if (!(caret && bundleID)) {
            next = Next::show;
        }
    }

    // 13. Calibration: the offset between the synthesised caret and the one on the screen.
    if (next == Next::calibrate) {
        // The offsets are differences from this origin, so it has to be finite. An unusable set
        // gives no key, and the caret is shown as it stands.
        const bool usable = bundleID && frame && frame->size.width > 0 && caret && finiteOrigin(*caret);
        const auto calibrationKey = usable ? veilo::CaretCalibrationCache::key(*bundleID, *frame) : std::nullopt;
        if (calibrationKey) {
            if (auto stored = caretCalibrationCache_->get(*calibrationKey)) {
                caret = veilo::GhostGeometry::calibratedCaretRect(*caret, true, false, stored->dx, stored->dy, stored->cursorWidth,
                                                                  stored->detectedHeight);
            } else if (paintingAtSynth) {
                DebugLog::popup([] { return std::string("loading label: skipping caret calibration (painting at synth)"); });
            } else {
                if (!pendingCalibrationKey_) {
                    pendingCalibrationKey_ = *calibrationKey;
                    const double h = caret->size.height;
                    const double expected = std::max(h, 16.0);
                    // The search covers a strip around the caret, not the whole field. A caret at
                    // y 300 and 20 high, in a field that starts at 100 and is 600 high, gives 250
                    // to 370; carets up to 16 high get a strip of 116, and the field's height is
                    // the limit.
                    const Rect band = Rect::make(frame->minX(), std::max(frame->minY(), caret->minY() - 50), frame->size.width,
                                                 std::min(frame->size.height, h <= 16 ? 116.0 : h + 100));
                    std::weak_ptr<GhostRenderer> weak = weak_from_this();
                    const platform::Point origin = caret->origin;
                    caretDiffDetector_->detect(band, candidatePopup_->windowID(),
                                               [weak, key = *calibrationKey, bundle = *bundleID, expected, origin,
                                                onCalibrationDeferred](std::optional<veilo::CaretDetectionResult> result) {
                                                   auto self = weak.lock();
                                                   if (!self || self->isStopped) return;
                                                   std::optional<Rect> found;
                                                   if (result) found = result->caret;
                                                   self->handleCalibrationResult(key, bundle, expected, origin, found,
                                                                                 onCalibrationDeferred);
                                               });
                }
                // Also returned when the pending search belongs to another field; the popup is
                // left as it was until a later render.
                return *frame;
            }
        }
    }

    // 14. Show.
    const Composed composed = composeCandidate(originalText, filtered, completion, finalText);
    // Kept only once the popup is about to be shown; a render that returned early leaves the
    // values of the last one shown for renderFast.
    cachedCaretRect = caret;
    cachedInputFrame = frame;
    cachedAppearancePreference_ = veilo::CandidatePopupHostAppearance::preference(
        frame, caret, candidatePopup_->isVisible() ? candidatePopup_->windowID() : 0);
    rephraseCoachmark_->hide();
    const bool anchorAtCaret = profile.rendering.correctionBarAnchorsAtCaret ||
                               veilo::GhostGeometry::correctionAnchorsAtCaret(font.font.pointSize, 20, false,
                                                                              caretOverrideHasNoFieldFrame);
    show(composed, !filtered.empty(), caret, frame, anchorAtCaret);
    DebugLog::popup([&] {
        return fmt::format("popup shown: committed={} ghost={} issues={} frame={}", platform::Text::utf16Length(composed.committed),
                           platform::Text::utf16Length(composed.ghost), filtered.size(), describe(frame));
    });
    return frame.value_or(Rect{});
}

void GhostRenderer::show(const Composed& composed, bool correction, std::optional<Rect> caret, std::optional<Rect> frame,
                         bool anchorCorrectionAtCaret) {
    candidatePopup_->show(composed.committed, composed.ghost, correction, composed.correctedRanges, caret, frame,
                          anchorCorrectionAtCaret, cachedAppearancePreference_, composed.alternateGhost, composed.primaryTag,
                          composed.alternateTag, isLoadingMode);
    if (isLoadingMode) {
        candidatePopup_->setChromeHidden(true);
        candidatePopup_->setLoadingMode(true);
    }
}

// Takes the answer of a blink search. A first usable caret is only a candidate; a second search
// for the same key has to agree within the tolerance before it enters the cache that step 9 reads.
// So an exact caret takes at least two rounds, each begun by a render.
void GhostRenderer::handleExactCaretResult(const std::string& key, Rect frame, std::optional<Rect> result,
                                           const std::function<void()>& onCalibrationDeferred) {
    // Cleared first, or a render started by the callback at the end would wait on a search that is
    // over.
    pendingExactCaretKey_.reset();
    // Thin and tall enough for a caret, at most 6 wide and at least 6 high, with its top left
    // corner in the field, edges included.
    const bool usable = result && result->size.width <= 6 && result->size.height >= 6 && result->minX() >= frame.minX() &&
                        result->minX() <= frame.maxX() && result->minY() >= frame.minY() && result->minY() <= frame.maxY();
    if (usable) {
        auto candidate = exactCaretCandidate_.find(key);
        if (candidate != exactCaretCandidate_.end() &&
            veilo::CaretDiffDetector::caretsAgree(candidate->second, *result, exactCaretAgreementTolerance)) {
            exactCaretCache_[key] = *result;
            exactCaretFailCounts_[key] = 0;
            exactCaretCandidate_.erase(key);
            exactCaretCorroborationRounds_.erase(key);
            DebugLog::popup([&] { return "caret blink exact (corroborated) " + describe(result); });
            // Bounded: past the limit everything learned is dropped at once.
            if (exactCaretCache_.size() > exactCaretCacheLimit) {
                // The caret just confirmed goes as well and has to be searched for again; the fail
                // counts stay, so keys given up are not retried.
                exactCaretCache_.clear();
                exactCaretCandidate_.clear();
                exactCaretCorroborationRounds_.clear();
            }
        } else {
            // A caret that disagrees takes the candidate's place, so the next search is compared
            // with the newest one.
            exactCaretCandidate_[key] = *result;
            const int rounds = ++exactCaretCorroborationRounds_[key];
            if (rounds >= exactCaretMaxCorroborationRounds) {
                // Two failures is the value at which step 12 stops searching this key.
                exactCaretFailCounts_[key] = 2;
                exactCaretCandidate_.erase(key);
                DebugLog::popup([&] {
                    return fmt::format("caret blink exact: gave up corroborating after {} rounds — keeping synth", rounds);
                });
            } else {
                DebugLog::popup([&] {
                    return fmt::format("caret blink exact: candidate {} awaiting corroboration (round {})", describe(result), rounds);
                });
            }
        }
    } else {
        // Failures for a key add up even with a candidate in between; a confirmed caret sets the
        // count back to 0.
        const int fails = ++exactCaretFailCounts_[key];
        DebugLog::popup([&] { return fmt::format("caret blink exact: no usable cursor detected ({}/2)", fails); });
    }
    if (onCalibrationDeferred) onCalibrationDeferred();
}

// Stores how far the caret on screen lies from the one worked out. A caret at x 200 found at 204
// gives dx 4, which later renders of that field apply in step 13. A miss or an implausible shape
// counts as a failure.
void GhostRenderer::handleCalibrationResult(const std::string& calibrationKey, std::string_view bundleID, double expectedHeight,
                                            platform::Point caretOrigin, std::optional<Rect> result,
                                            const std::function<void()>& onCalibrationDeferred) {
    pendingCalibrationKey_.reset();
    if (result) {
        // Step 13 passes at least 16 as expectedHeight, so the division is defined. For 20,
        // heights from 10 to 32 pass.
        const double ratio = result->size.height / expectedHeight;
        if (result->size.width <= 6 && ratio >= 0.5 && ratio <= 1.6) {
            calibrationFailCount_ = 0;
            veilo::CaretCalibration calibration;
            calibration.dx = result->minX() - caretOrigin.x;
            calibration.dy = result->minY() - caretOrigin.y;
            calibration.cursorWidth = result->size.width;
            calibration.detectedHeight = result->size.height;
            caretCalibrationCache_->set(calibrationKey, calibration);
            DebugLog::popup([&] {
                return fmt::format("caret calibrated dx={:.1f} dy={:.1f} h={:.1f} for {}", calibration.dx, calibration.dy,
                                   calibration.detectedHeight, bundleID);
            });
            if (onCalibrationDeferred) onCalibrationDeferred();
            return;
        }
        DebugLog::popup([&] { return fmt::format("caret calibration rejected w={:.2f} hRatio={:.2f}", result->size.width, ratio); });
    } else {
        DebugLog::popup([] { return std::string("caret calibration: no change detected"); });
    }
    // One counter for every field: the second failure in a row, wherever it happened, stores the
    // neutral calibration so the synthesised caret is shown from then on.
    ++calibrationFailCount_;
    // The entry also ends the waiting: step 13 finds it and shows the popup instead of searching.
    // The counter stays up until a search succeeds, so in the meantime another field gets the
    // neutral entry after one failure.
    if (calibrationFailCount_ >= 2) {
        caretCalibrationCache_->set(calibrationKey, veilo::CaretCalibration{});
        DebugLog::popup([&] {
            return fmt::format("caret calibration: giving up after {} failures — using synth position", calibrationFailCount_);
        });
    }
    if (onCalibrationDeferred) onCalibrationDeferred();
}

// Redraws at the geometry of the last shown render without reading the field, for new text at an
// unmoved caret. Does nothing when both the caret and the frame are missing, as after
// forgetCachedGeometry.
void GhostRenderer::renderFast(const engine::CompletionResult& completion, const std::vector<engine::WritingIssue>& issues,
                               const std::string& originalText, const std::string& finalText) {
    if (isStopped || (!cachedCaretRect && !cachedInputFrame)) return;
    rephraseCoachmark_->hide();
    const auto filtered = rangedIssues(issues);
    const Composed composed = composeCandidate(originalText, filtered, completion, finalText);
    candidatePopup_->show(composed.committed, composed.ghost, !filtered.empty(), composed.correctedRanges, cachedCaretRect,
                          cachedInputFrame, false, cachedAppearancePreference_, composed.alternateGhost, composed.primaryTag,
                          composed.alternateTag, isLoadingMode);
}

// Each call cancels the one waiting, so in a burst of calls only the last action runs,
// refreshDelay after it. An action whose renderer is gone is skipped.
void GhostRenderer::scheduleRefresh(std::function<void()> action) {
    if (renderRefreshItem_) renderRefreshItem_->cancel();
    std::weak_ptr<GhostRenderer> weak = weak_from_this();
    renderRefreshItem_ = runner_->postDelayed(platform::Seconds(refreshDelay), [weak, action = std::move(action)] {
        if (!weak.lock()) return;
        if (action) action();
    });
}

void GhostRenderer::cancelScheduledRefresh() {
    if (renderRefreshItem_) renderRefreshItem_->cancel();
}

void GhostRenderer::forgetCachedGeometry() {
    cachedCaretRect.reset();
    cachedInputFrame.reset();
}

// The flag makes later renders hide or return and makes search answers drop out early. Those
// answers no longer clear the pending keys, so that is done here. Confirmed carets and
// calibrations are kept; unconfirmed candidates are not.
void GhostRenderer::stop() {
    isStopped = true;
    if (renderRefreshItem_) renderRefreshItem_->cancel();
    pendingCalibrationKey_.reset();
    pendingExactCaretKey_.reset();
    exactCaretCandidate_.clear();
    exactCaretCorroborationRounds_.clear();
    candidatePopup_->hide();
    rephraseCoachmark_->hide();
}

// Finds a place for the coachmark at the end of the phrase, trying the accessibility placement,
// then one capture for the end of the text, then a caret synthesised from the whole value, which
// puts it at the end of the text. The result is empty when the last one fails too. No search with
// a later answer is started here.
std::optional<Rect> GhostRenderer::coachmarkAnchor(const platform::AXElement& focused) {
    const auto frame = fieldFrame(focused);
    const veilo::LiveAXElement live(focused);
    const auto placement = veilo::GhostPlacement::resolve(live);
    if (!placement.caretIsBogus) {
        const auto rect = placement.phraseEndRect ? placement.phraseEndRect : placement.caretRect;
        if (rect && finiteOrigin(*rect) && rect->size.height > 0 && (!frame || rect->minX() > frame->minX() + 1)) return rect;
    }
    if (!frame) return std::nullopt;
    const std::uint32_t exclude = rephraseCoachmark_->isVisible() ? rephraseCoachmark_->windowID() : 0;
    if (auto end = caretDiffDetector_->detectEndOfTextCaret(*frame, exclude);
        end && end->minX() > frame->minX() + 1 && end->minX() <= frame->maxX())
        return end;
    const auto value = veilo::AX::stringValue(focused);
    if (!value || value->empty()) return std::nullopt;
    const platform::Font font = BundledLato::shared().font(13);
    Rect rect = veilo::GhostGeometry::synthesizeCaretRect(*frame, *value, font, std::nullopt, false);
    // Reuses an offset learned by render for this field. A stored width of 1 does not shrink a
    // wider caret, and a stored height that is not positive keeps the synthesised one.
    if (auto bundleID = Reader::activeBundleID())
        if (auto key = veilo::CaretCalibrationCache::key(*bundleID, *frame))
            if (auto stored = caretCalibrationCache_->get(*key))
                rect = Rect::make(rect.minX() + stored->dx, rect.minY() + stored->dy, std::max(stored->cursorWidth, rect.size.width),
                                  stored->detectedHeight > 0 ? stored->detectedHeight : rect.size.height);
    if (finiteOrigin(rect) && rect.size.height > 0) return rect;
    return std::nullopt;
}

}  // namespace marlow::overlay
