// Span selection with read-back proof, the in-place plain replace over a proved span, and the caret
// restore after a paragraph paste. Hosts such as Electron chat composers count paragraph breaks
// differently from the text the program reads, so a range computed from that text can land a few
// units off: nothing is pasted until the selection reads back as the text it must hold.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace AX = veilo::AX;

namespace {

constexpr platform::Seconds readBackInterval{0.018};
constexpr int readBackReads = 16;
constexpr platform::Seconds landedInterval{0.050};
constexpr int landedAnswers = 40;
constexpr platform::Seconds beforeCaretKey{0.015};
constexpr platform::Seconds caretPassInterval{0.015};
constexpr int caretPasses = 20;
constexpr std::int64_t caretTolerance = 8;
constexpr std::int64_t leftWalkCap = 400;
constexpr platform::Seconds leftWalkInterval{0.025};


// Repeats a step with the task's ordinary waits; the step refers to itself weakly so that the
// pending wait owns the chain.
using Step = std::function<void()>;
std::shared_ptr<Step> makeStep() { return std::make_shared<Step>(); }

// The shared read-back loop: sets the range, then reads the selection every 18 ms until three
// consecutive reads are the same non-empty text, or the 16th read.
void selectSpan(const std::shared_ptr<ApplyTask>& task, const KeySynthesizer::SpanSelection& span, std::int64_t location,
                std::function<void(std::string)> done) {
    if (span.setRange) span.setRange(location, span.spanLength);
    struct Loop {
        std::string previous;
        bool twoAgree = false;
        int reads = 0;
    };
    auto loop = std::make_shared<Loop>();
    auto step = makeStep();
    std::weak_ptr<Step> weak = step;
    auto selectedText = span.selectedText;
    *step = [task, loop, selectedText, done, weak] {
        task->wait(readBackInterval, [loop, selectedText, done, again = weak.lock()] {
            std::string read = withoutBOM(selectedText ? selectedText() : std::string());
            ++loop->reads;
            if (!read.empty() && read == loop->previous) {
                if (loop->twoAgree) {
                    done(std::move(read));
                    return;
                }
                loop->twoAgree = true;
            } else {
                loop->twoAgree = false;
            }
            if (loop->reads >= readBackReads) {
                done(std::move(read));
                return;
            }
            loop->previous = std::move(read);
            (*again)();
        });
    };
    (*step)();
}

}  // namespace

std::int64_t KeySynthesizer::spanSelectDrift(std::int64_t newlinesBeforeSpan, bool offsetExcludesNewlines) {
    return offsetExcludesNewlines ? newlinesBeforeSpan : newlinesBeforeSpan / 2;
}

std::optional<std::int64_t> KeySynthesizer::nearestOccurrenceDrift(std::string_view fieldText, std::int64_t spanStart,
                                                                   std::string_view read) {
    if (read.empty() || Text::utf16Length(read) > Text::utf16Length(fieldText)) return std::nullopt;
    // Every start, overlapping hits included; matches compare by canonical equivalence and so can
    // only begin on a grapheme boundary.
    std::optional<std::int64_t> best;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t boundary : Text::graphemeBoundaries(fieldText)) {
        if (boundary >= fieldText.size()) break;
        if (!Text::matchPrefix(fieldText.substr(boundary), read)) continue;
        const auto start = static_cast<std::int64_t>(Text::utf16Offset(fieldText, boundary));
        const std::int64_t distance = std::llabs(start - spanStart);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = start;
        }
    }
    if (!best) return std::nullopt;
    return *best - spanStart;
}

void KeySynthesizer::selectVerifiedSpan(std::shared_ptr<ApplyTask> task, SpanSelection span, std::function<void(std::string)> done) {
    const std::int64_t start = span.spanStart - span.guessedDrift;
    auto shared = std::make_shared<SpanSelection>(std::move(span));
    selectSpan(task, *shared, start, [task, shared, start, done](std::string read) {
        if (Text::equals(read, shared->expected)) {
            done(std::move(read));
            return;
        }
        auto correction = shared->driftProbe ? shared->driftProbe(read) : std::nullopt;
        if (!correction) {
            done(std::move(read));
            return;
        }
        selectSpan(task, *shared, start - *correction, done);
    });
}

void KeySynthesizer::awaitLanding(std::shared_ptr<ApplyTask> task, std::function<bool()> didLand, std::function<void()> then) {
    auto answers = std::make_shared<int>(0);
    auto step = makeStep();
    std::weak_ptr<Step> weak = step;
    *step = [task, answers, didLand, then, weak] {
        ++*answers;
        if (didLand && didLand()) {
            then();
            return;
        }
        // After the 40th "no" one more wait, then on as if it had landed.
        if (*answers >= landedAnswers) {
            task->wait(landedInterval, then);
            return;
        }
        task->wait(landedInterval, [again = weak.lock()] { (*again)(); });
    };
    (*step)();
}

void KeySynthesizer::inPlaceSpanPlainReplace(std::shared_ptr<ApplyTask> task, SpanSelection span, std::string replacement,
                                             bool paragraphEndAfterPaste, bool trailingNewline, std::function<bool()> didLand,
                                             TargetCheck targetHolds, std::function<void(bool)> done) {
    if (span.spanLength < 1 || replacement.empty()) {
        done(false);
        return;
    }
    auto shared = std::make_shared<SpanSelection>(span);
    std::weak_ptr<KeySynthesizer> weakSelf = weak_from_this();
    selectVerifiedSpan(task, std::move(span), [=, this](std::string read) {
        auto self = weakSelf.lock();
        if (!self) {
            done(false);
            return;
        }
        if (!Text::equals(read, shared->expected)) {
            // Collapsed at the span's own start: the drift is not applied to this one.
            if (shared->setRange) shared->setRange(shared->spanStart, 0);
            synthLog().log("discord in-place: selection unverified (expected %ld got %ld chars), falling back",
                           characters(shared->expected), characters(read));
            done(false);
            return;
        }
        // The selection was proved, but the user may have left the field since.
        if (targetHolds && !targetHolds()) {
            if (shared->setRange) shared->setRange(shared->spanStart, 0);
            synthLog().log("discord in-place: target lost before paste (no change)");
            done(false);
            return;
        }
        const std::string pasted = trailingNewline ? replacement + "\n" : replacement;
        auto backup = writeAndPaste(pasted, std::nullopt);
        if (!backup) {
            done(false);
            return;
        }
        synthLog().log("discord in-place plain paste (span %ld→%ld chars%s)", shared->spanLength, characters(pasted),
                       trailingNewline ? ", +newline" : "");
        auto restore = [self, backup = *backup, didLand]() mutable { self->restoreWhenLanded(std::move(backup), didLand); };
        if (!trailingNewline && !paragraphEndAfterPaste) {
            restore();
            done(true);
            return;
        }
        // The caret key waits for the paste to land; the paste is reported done only after it, so
        // the caller's next key cannot overtake it.
        awaitLanding(task, didLand, [=, this]() mutable {
            task->wait(beforeCaretKey, [=, this]() mutable {
                if (!targetHolds || targetHolds()) {
                    if (trailingNewline) {
                        press(platform::KeyCode::leftArrow, platform::EventFlags::none, 1);
                    } else {
                        postChord(platform::KeyCode::e, platform::EventFlags::control);
                    }
                }
                restore();
                done(true);
            });
        });
    });
}

void KeySynthesizer::restoreCaretToParagraphEnd(std::shared_ptr<ApplyTask> task, std::int64_t paragraphLocation,
                                                std::int64_t finalTextLength, platform::AXElement element, CaretRestoreSnap snap,
                                                TargetCheck targetHolds, std::function<void()> done) {
    std::weak_ptr<KeySynthesizer> weakSelf = weak_from_this();
    if (snap.charsFromFieldEnd) {
        auto left = std::make_shared<std::int64_t>(std::min(*snap.charsFromFieldEnd, leftWalkCap));
        auto step = makeStep();
        std::weak_ptr<Step> weak = step;
        *step = [=, this] {
            auto self = weakSelf.lock();
            if (!self || *left <= 0 || (targetHolds && !targetHolds())) {
                done();
                return;
            }
            --*left;
            press(platform::KeyCode::leftArrow, platform::EventFlags::none, 1);
            task->wait(leftWalkInterval, [again = weak.lock()] { (*again)(); });
        };
        (*step)();
        return;
    }

    const std::int64_t target = paragraphLocation + finalTextLength / 2;
    if (!targetHolds || targetHolds()) AX::setSelectedTextRange(platform::Range{target, 0}, element);
    // The caret as the host reports it; a web area reporting the start is asked through markers.
    auto caretPosition = [element]() -> std::optional<std::int64_t> {
        auto range = AX::copyAttribute<platform::Range>(element, "AXSelectedTextRange");
        if (range && range->location != 0) return range->location;
        if (range && range->length != 0) return 0;
        const bool startOrUnread = !range || (range->location == 0 && range->length == 0);
        if (startOrUnread && AX::copyAttribute<std::string>(element, "AXRole") == std::optional<std::string>("AXWebArea") &&
            AX::isValueSettable(element)) {
            if (auto offset = AX::webAreaCaretOffset(element)) return std::max<std::int64_t>(*offset, 0);
        }
        if (range) return 0;
        return std::nullopt;
    };
    auto passes = std::make_shared<int>(0);
    auto step = makeStep();
    std::weak_ptr<Step> weak = step;
    *step = [=, this] {
        task->wait(caretPassInterval, [=, this, again = weak.lock()] {
            auto self = weakSelf.lock();
            if (!self) {
                done();
                return;
            }
            ++*passes;
            auto p = caretPosition();
            const bool settled = p && std::llabs(*p - target) <= caretTolerance;
            if (!settled && *passes < caretPasses) {
                (*again)();
                return;
            }
            if (!targetHolds || targetHolds()) postChord(platform::KeyCode::e, platform::EventFlags::control);
            done();
        });
    };
    (*step)();
}

}  // namespace marlow::insertion
