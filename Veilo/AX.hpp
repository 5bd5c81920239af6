#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Veilo/RunStyle.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/foundation/BlockingCall.hpp"
#include "platform/foundation/Clock.hpp"

namespace veilo {

// The one road to the accessibility API. Every read runs through `guarded`: on a worker, with the
// caller waiting at most a short time-out, and with a shared cool-down that makes reads against a
// hung application return at once. Failures are never errors: reads answer absent, empty or false.
// Writes go straight to the platform.
namespace AX {

using Element = platform::AXElement;

// Time-outs of the wrappers, in seconds.
inline constexpr double readTimeout = 0.3;
inline constexpr double settableTimeout = 1.5;

// ---------------------------------------------------------------------------------------------
// The guard

namespace detail {
// One guarded read through the installed desktop's guard: an empty value stands for the fallback.
std::any guardedRead(double timeout, bool recordsTimeout, std::function<std::any()> read);
// Whether a batch runs on this thread; its reads run here, so they need no copy of their closure.
bool batchRunsHere();
// One read of the batch running on this thread; `take` is lent the answer.
void readInBatch(double timeout, bool recordsTimeout, const std::function<std::any()>& read,
                 const std::function<void(const std::any&)>& take);
}  // namespace detail

// Runs `read` (a callable giving a T) on a worker and waits up to `timeout` seconds; answers
// `fallback` when the read does not come back in time or while the cool-down lasts. With
// `recordsTimeout` the call's time-out or success takes part in the cool-down bookkeeping. Inside
// `batch` the read runs on the batch's worker without a hop of its own.
template <class T, class Read>
T guarded(T fallback, double timeout, bool recordsTimeout, Read read) {
    if (detail::batchRunsHere()) {
        // Run on this thread before the call returns: the closure is referred to, not copied, and
        // the answer is copied out of the batch's own record of it.
        std::optional<T> taken;
        detail::readInBatch(
            timeout, recordsTimeout, [&read]() -> std::any { return std::any(std::in_place_type<T>, read()); },
            [&taken](const std::any& answer) {
                if (const T* value = std::any_cast<T>(&answer)) taken.emplace(*value);
            });
        return taken ? std::move(*taken) : std::move(fallback);
    }
    // The closure outlives the call when the read overruns.
    std::any answer = detail::guardedRead(timeout, recordsTimeout, [read = std::move(read)]() -> std::any {
        return std::any(std::in_place_type<T>, read());
    });
    if (T* value = std::any_cast<T>(&answer)) return std::move(*value);
    return fallback;
}

// Runs `work` with all its guarded reads in one hand-off to a worker of the installed desktop's
// guard (see platform::AccessibilityCallGuard::batch): `work` must depend only on what its reads
// answer and leave callbacks and other side effects until it has returned.
void batch(const std::function<void()>& work);

// `work`'s answer, computed in one batch.
template <class R>
R batched(const std::function<R()>& work) {
    R result{};
    batch([&result, work] { result = work(); });
    return result;
}

// `work`'s answer, in one batch when `reads` is true (a walk over live elements), else directly.
template <class R>
R batchedWhen(bool reads, const std::function<R()>& work) {
    return reads ? batched<R>(work) : work();
}

// Where guarded calls run, which clock the cool-down reads and its bookkeeping belong to the
// installed desktop (platform::Desktop::accessibilityGuard()): a simulated desktop on virtual
// time runs them on its virtual-time executor.

// The bookkeeping of the installed desktop's guard, for diagnostics and tests.
std::int64_t axTimeouts();
platform::MonoTime axCooldownUntil();

// ---------------------------------------------------------------------------------------------
// Generic reads

// The attribute's value when it has the wanted type. T is one of: std::string, std::int64_t (a
// number that converts exactly), platform::AXNumber, platform::AXURL, platform::AXAttributedString,
// platform::Point, platform::Size, platform::Rect, platform::Range, bool.
template <class T>
std::optional<T> copyAttribute(const Element& element, std::string_view attribute);

std::optional<Element> copyElement(const Element& element, std::string_view attribute);
std::vector<Element> copyElements(const Element& element, std::string_view attribute);
std::vector<std::string> attributeNames(const Element& element);
bool isValueSettable(const Element& element);
std::optional<std::uint32_t> windowID(const Element& element);

namespace detail {
// The raw reads behind the wrappers (guarded, 0.3 s, recorded).
std::optional<platform::AXValue> rawCopyAttribute(const Element& element, std::string_view attribute);
std::optional<platform::AXValue> rawCopyParameterized(const Element& element, std::string_view attribute,
                                                      const platform::AXValue& parameter);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Typed reads

// The value as text: the string, else an attributed string's text; an empty value of a settable
// element whose role `valueLooksFurther` is read further (a web area's text, a field's text by range).
std::optional<std::string> stringValue(const Element& element);
bool valueLooksFurther(std::string_view role);
std::optional<std::int64_t> numberOfCharacters(const Element& element);
std::optional<std::string> stringForRange(platform::Range range, const Element& element);
std::optional<platform::Range> selectedTextRange(const Element& element);
std::optional<platform::Point> position(const Element& element);
std::optional<platform::Size> size(const Element& element);
std::optional<platform::Rect> boundsForRange(platform::Range range, const Element& element);
// The focused element of the frontmost application (never one of this process).
std::optional<Element> systemWideFocusedElement();

// This process's identifier, taken once.
std::int32_t selfPid();
// The last frontmost application whose system-wide focus read failed (0: none).
std::int32_t systemWideFocusBlacklistPid();

// ---------------------------------------------------------------------------------------------
// Writes (never guarded)

bool setSelectedTextRange(platform::Range range, const Element& element);
// Sets the range and reads it back; false when the host moved or clamped it.
bool selectRangeByOffsetVerified(platform::Range range, const Element& element);

// ---------------------------------------------------------------------------------------------
// Web areas: text markers

struct WebAreaTextAndCaret {
    std::string text;
    std::int64_t caret = 0;
    bool operator==(const WebAreaTextAndCaret&) const = default;
};

std::optional<std::string> webAreaText(const Element& element);
// Caret offset counted in marker positions.
std::optional<std::int64_t> webAreaCaretOffset(const Element& element);
// Caret offset counted in UTF-16 units of the web area's text.
std::optional<std::int64_t> webAreaCaretStringOffset(const Element& element);
std::optional<WebAreaTextAndCaret> webAreaTextAndCaret(const Element& element, bool caretInTextSpace);
// Selects a range given in UTF-16 units of the text, through markers, and verifies it.
bool setWebAreaSelection(platform::Range range, const Element& element);
// How many fewer marker positions than UTF-16 units the range spans (0 when the two agree).
std::optional<std::int64_t> webAreaMarkerSkew(platform::Range range, const Element& element);

namespace detail {
std::optional<platform::AXTextMarkerRange> webAreaCaretPrefixRange(const Element& element);
std::optional<std::int64_t> webAreaDocumentMarkerLength(const Element& element);
std::optional<std::int64_t> webAreaPrefixLength(const Element& element, std::int64_t markerIndex);
std::optional<std::int64_t> webAreaMarkerIndex(std::int64_t stringOffset, const Element& element, std::int64_t upperBound);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Run styles and fonts

std::optional<RunStyle> runStyle(platform::Range range, const Element& element);
std::optional<RunStyle> webAreaRunStyle(std::int64_t offset, const Element& element);
std::optional<platform::Font> fontForRange(platform::Range range, const Element& element);

namespace detail {
std::optional<RunStyle> runStyle(const std::map<std::string, platform::AXValue>& attributes);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Browser host

// The lower-cased host of the first http(s) page address on the element or its nearest ancestors.
std::optional<std::string> browserHost(const Element& element);

}  // namespace AX

}  // namespace veilo
