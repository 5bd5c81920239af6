/*
 * Turns accessibility attributes of elements in other applications into typed C++ values, with
 * std::nullopt, false or an empty list standing for an answer that is missing or of the wrong
 * type. Attribute values pass through rawCopyAttribute or rawCopyParameterized, which run the
 * platform call inside guarded, and the typed helpers then check what the AXValue holds.
 * stringValue and selectedTextRange start from the plain attributes and turn to the web area
 * functions when those say too little. Selection writes go straight to the platform API, without
 * guarded. The one piece of changing state is the process id that systemWideFocusedElement
 * remembers to choose its route on later calls.
 */
#include <unistd.h>

#include <atomic>

#include "Veilo/AX.hpp"
#include "Veilo/VeiloSupport.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace veilo {

namespace AX {

using platform::AXValue;

namespace detail {

namespace {

// Uses the batch API when batchAPI returns one and the shared accessibility API otherwise; the
// rest of the read is the same on both routes. Each closure holds its own element and a
// std::string copy of the name, so it does not depend on the buffer behind the caller's view. An
// error from the platform and the guard's fallback both come out as nullopt, so callers cannot
// tell them apart.
std::optional<AXValue> answeredAttribute(const Element& element, std::string_view attribute) {
    if (auto* const api = batchAPI()) {
        return guarded<std::optional<AXValue>>(std::nullopt, readTimeout, true,
                                               [api, element, name = std::string(attribute)]() -> std::optional<AXValue> {
                                                   auto r = api->copyAttributeValue(element, name);
                                                   if (!r) return std::nullopt;
                                                   return std::move(*r);
                                               });
    }
    auto api = platform::Accessibility::api();
    return guarded<std::optional<AXValue>>(std::nullopt, readTimeout, true,
                                           [api = std::move(api), element, name = std::string(attribute)]() -> std::optional<AXValue> {
                                               auto r = api->copyAttributeValue(element, name);
                                               if (!r) return std::nullopt;
                                               return std::move(*r);
                                           });
}

std::optional<AXValue> answeredParameterized(const Element& element, std::string_view attribute, const AXValue& parameter) {
    if (auto* const api = batchAPI()) {
        return guarded<std::optional<AXValue>>(
            std::nullopt, readTimeout, true, [api, element, name = std::string(attribute), &parameter]() -> std::optional<AXValue> {
                auto r = api->copyParameterizedAttributeValue(element, name, parameter);
                if (!r) return std::nullopt;
                return std::move(*r);
            });
    }
    auto api = platform::Accessibility::api();
    return guarded<std::optional<AXValue>>(
        std::nullopt, readTimeout, true,
        [api, element, name = std::string(attribute), parameter]() -> std::optional<AXValue> {
            auto r = api->copyParameterizedAttributeValue(element, name, parameter);
            if (!r) return std::nullopt;
            return std::move(*r);
        });
}

}  // namespace

// Every value read from another application is made well formed here, before anything reads it.
std::optional<AXValue> rawCopyAttribute(const Element& element, std::string_view attribute) {
    auto value = answeredAttribute(element, attribute);
    if (value) value->makeTextWellFormed();
    return value;
}

// The parameterized counterpart of rawCopyAttribute: text in the answer gets the same treatment,
// so callers may handle values from either function alike.
std::optional<AXValue> rawCopyParameterized(const Element& element, std::string_view attribute, const AXValue& parameter) {
    auto value = answeredParameterized(element, attribute, parameter);
    if (value) value->makeTextWellFormed();
    return value;
}

}  // namespace detail

// Gives the value only if the answer really holds a T; nothing is converted between types, so a
// string attribute read as a number yields nullopt. std::int64_t is the exception: it is read as
// an AXNumber first, and exactInteger decides whether there is an integer to return.
template <class T>
std::optional<T> copyAttribute(const Element& element, std::string_view attribute) {
    auto raw = detail::rawCopyAttribute(element, attribute);
    if (!raw) return std::nullopt;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        auto n = raw->get<platform::AXNumber>();
        if (!n) return std::nullopt;
        return n->exactInteger();
    } else {
        auto v = raw->get<T>();
        if (!v) return std::nullopt;
        // The answer is this call's own copy: its value is moved out rather than copied again.
        return std::move(*const_cast<T*>(v));
    }
}

// The template's body is in this source file, so each T used from another file needs an
// instantiation here. Without it such a call compiles but fails to link.
template std::optional<std::string> copyAttribute<std::string>(const Element&, std::string_view);
template std::optional<std::int64_t> copyAttribute<std::int64_t>(const Element&, std::string_view);
template std::optional<platform::AXNumber> copyAttribute<platform::AXNumber>(const Element&, std::string_view);
template std::optional<platform::AXURL> copyAttribute<platform::AXURL>(const Element&, std::string_view);
template std::optional<platform::AXAttributedString> copyAttribute<platform::AXAttributedString>(const Element&,
                                                                                                 std::string_view);
template std::optional<platform::Point> copyAttribute<platform::Point>(const Element&, std::string_view);
template std::optional<platform::Size> copyAttribute<platform::Size>(const Element&, std::string_view);
template std::optional<platform::Rect> copyAttribute<platform::Rect>(const Element&, std::string_view);
template std::optional<platform::Range> copyAttribute<platform::Range>(const Element&, std::string_view);
template std::optional<bool> copyAttribute<bool>(const Element&, std::string_view);

std::optional<Element> copyElement(const Element& element, std::string_view attribute) {
    auto raw = detail::rawCopyAttribute(element, attribute);
    if (!raw) return std::nullopt;
    if (auto e = raw->get<Element>()) return *e;
    return std::nullopt;
}

// A failed read and a value that is not an element list both become an empty vector, the same
// result as a list with nothing in it.
std::vector<Element> copyElements(const Element& element, std::string_view attribute) {
    auto raw = detail::rawCopyAttribute(element, attribute);
    if (!raw) return {};
    return raw->elementList().value_or(std::vector<Element>{});
}

std::vector<std::string> attributeNames(const Element& element) {
    auto api = platform::Accessibility::api();
    // Not recorded: a slow listing must not push the guard into its cool-down.
    return guarded<std::vector<std::string>>({}, readTimeout, false, [api, element] {
        auto r = api->copyAttributeNames(element);
        return r ? std::move(*r) : std::vector<std::string>{};
    });
}

// False means not settable, but also an error or the guard's fallback. Callers such as stringValue
// and the web area functions stop early on false, so an element that fails to answer is treated as
// one that cannot be edited.
bool isValueSettable(const Element& element) {
    if (auto* const api = detail::batchAPI()) {
        return guarded<bool>(false, settableTimeout, true, [api, element] {
            auto r = api->isAttributeSettable(element, platform::AXAttribute::value);
            return r && *r;
        });
    }
    auto api = platform::Accessibility::api();
    return guarded<bool>(false, settableTimeout, true, [api, element] {
        auto r = api->isAttributeSettable(element, platform::AXAttribute::value);
        return r && *r;
    });
}

// A window number of 0 counts as no window, so a returned id is never 0.
std::optional<std::uint32_t> windowID(const Element& element) {
    auto api = platform::Accessibility::api();
    return guarded<std::optional<std::uint32_t>>(std::nullopt, readTimeout, true,
                                                 [api, element]() -> std::optional<std::uint32_t> {
                                                     auto r = api->windowNumber(element);
                                                     if (!r || *r == 0) return std::nullopt;
                                                     return *r;
                                                 });
}

// Tries the value as plain text, then as attributed text, and returns at once if either is
// non-empty. Otherwise an editable web area is read through its markers, and a text area or field
// through its character count: an AXTextArea that answers "" but reports 12 characters is read
// again as range {0, 12}. If that brings nothing, the first answer is returned as it was, which
// keeps an empty string distinct from nullopt.
std::optional<std::string> stringValue(const Element& element) {
    std::optional<std::string> value = copyAttribute<std::string>(element, platform::AXAttribute::value);
    if (!value) {
        if (auto rich = copyAttribute<platform::AXAttributedString>(element, platform::AXAttribute::value)) value = rich->string;
    }
    if (value && !value->empty()) return value;
    // The steps below send further requests to the other application, so they are kept for
    // editable elements whose role has another way to its text.
    if (!isValueSettable(element)) return value;
    auto role = copyAttribute<std::string>(element, platform::AXAttribute::role);
    if (!role || !valueLooksFurther(*role)) return value;
    if (*role == "AXWebArea") {
        if (auto text = webAreaText(element); text && !text->empty()) return text;
        return value;
    }
    if (*role == "AXTextArea" || *role == "AXTextField") {
        auto count = numberOfCharacters(element);
        if (count && *count > 0) {
            if (auto text = stringForRange(platform::Range{0, *count}, element); text && !text->empty()) return text;
        }
    }
    return value;
}

// These roles must match the branches in stringValue. A role added only here would pass the check
// there and still get its first answer back.
bool valueLooksFurther(std::string_view role) { return role == "AXWebArea" || role == "AXTextArea" || role == "AXTextField"; }

// When exactInteger yields nothing, the attribute is read a second time and converted with
// integerValue instead. nullopt therefore means that no number was answered, not that the field is
// empty.
std::optional<std::int64_t> numberOfCharacters(const Element& element) {
    if (auto n = copyAttribute<std::int64_t>(element, platform::AXAttribute::numberOfCharacters)) return n;
    if (auto n = copyAttribute<platform::AXNumber>(element, platform::AXAttribute::numberOfCharacters)) return n->integerValue();
    return std::nullopt;
}

std::optional<std::string> stringForRange(platform::Range range, const Element& element) {
    auto raw = detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::stringForRange, AXValue(range));
    if (!raw) return std::nullopt;
    if (auto s = raw->get<std::string>()) return *s;
    return std::nullopt;
}

// Any range other than {0, 0} is returned as answered. {0, 0} or no answer from an editable web
// area is checked against the caret marker: a caret offset of 7 gives {7, 0}. Where the caret
// cannot be found, or the role is different, the first answer stands, be it {0, 0} or nullopt.
std::optional<platform::Range> selectedTextRange(const Element& element) {
    std::optional<platform::Range> result;
    if (auto raw = detail::rawCopyAttribute(element, platform::AXAttribute::selectedTextRange)) {
        if (auto r = raw->get<platform::Range>()) result = *r;
    }
    if (result && *result != platform::Range{0, 0}) return result;
    auto role = copyAttribute<std::string>(element, platform::AXAttribute::role);
    if (!role || *role != "AXWebArea") return result;
    if (isValueSettable(element)) {
        // This offset is counted in marker space, so it can differ from a UTF-16 offset on pages
        // where the two spaces disagree.
        if (auto caret = webAreaCaretOffset(element)) return platform::Range{*caret, 0};
    }
    return result;
}

std::optional<platform::Point> position(const Element& element) {
    return copyAttribute<platform::Point>(element, platform::AXAttribute::position);
}

std::optional<platform::Size> size(const Element& element) {
    return copyAttribute<platform::Size>(element, platform::AXAttribute::size);
}

std::optional<platform::Rect> boundsForRange(platform::Range range, const Element& element) {
    auto raw = detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::boundsForRange, AXValue(range));
    if (!raw) return std::nullopt;
    if (auto r = raw->get<platform::Rect>()) return *r;
    return std::nullopt;
}

namespace {
// The process id of the last application for which the system-wide query gave no element, or 0
// before that has happened. There is one slot: a second such application replaces the first, which
// is then asked system-wide again. Being atomic, it can be loaded and stored from several threads
// without a data race.
std::atomic<std::int32_t> gSystemWideFocusBlacklistPid{0};
}  // namespace

std::int32_t selfPid() {
    static const std::int32_t pid = static_cast<std::int32_t>(::getpid());
    return pid;
}

std::int32_t systemWideFocusBlacklistPid() { return gSystemWideFocusBlacklistPid.load(); }

// Starts from the frontmost application and gives up if there is none or if it is this process.
// The system-wide element is asked first; if it has no focused element to offer, the application's
// own element is asked. An application remembered in gSystemWideFocusBlacklistPid goes directly to
// the second route.
std::optional<Element> systemWideFocusedElement() {
    auto api = platform::Accessibility::api();
    auto front = platform::Desktop::current()->workspace().frontmostApplication();
    if (!front) return std::nullopt;
    const std::int32_t pid = front->processIdentifier;
    if (pid == selfPid()) return std::nullopt;
    if (pid != gSystemWideFocusBlacklistPid.load()) {
        auto raw = detail::rawCopyAttribute(api->systemWideElement(), platform::AXAttribute::focusedUIElement);
        if (raw && raw->is<Element>()) {
            const Element focused = *raw->get<Element>();
            // The focused element can belong to this process even while another application is
            // frontmost, so its owner is checked separately from the frontmost pid. An element
            // whose owner cannot be read is still returned.
            auto owner = api->processIdentifier(focused);
            if (!owner || *owner != selfPid()) return focused;
            return std::nullopt;
        }
        // Reached only when the system-wide answer was missing or not an element. This call falls
        // through to the application element, and later calls for the same pid skip the
        // system-wide query.
        gSystemWideFocusBlacklistPid.store(pid);
    }
    auto appElement = api->applicationElement(pid);
    if (!appElement) return std::nullopt;
    auto raw = detail::rawCopyAttribute(*appElement, platform::AXAttribute::focusedUIElement);
    if (raw && raw->is<Element>()) return *raw->get<Element>();
    // Some hosts build their tree only for assistive technology that asks for it.
    (void)api->setAttributeValue(*appElement, platform::AXAttribute::manualAccessibility, AXValue(true));
    // The result of the request above is ignored and this call still ends empty. A later call can
    // find the focus once the host has built its tree.
    return std::nullopt;
}

bool setSelectedTextRange(platform::Range range, const Element& element) {
    auto api = platform::Accessibility::api();
    return api->setAttributeValue(element, platform::AXAttribute::selectedTextRange, AXValue(range)) == platform::AXError::success;
}

// A success code from the setter is not taken as proof that the selection moved. Asking for {3, 4}
// and reading back {3, 0} gives false, as does a selection that cannot be read back. The
// comparison is exact in both location and length.
bool selectRangeByOffsetVerified(platform::Range range, const Element& element) {
    auto api = platform::Accessibility::api();
    if (api->setAttributeValue(element, platform::AXAttribute::selectedTextRange, AXValue(range)) != platform::AXError::success) {
        return false;
    }
    auto raw = detail::rawCopyAttribute(element, platform::AXAttribute::selectedTextRange);
    if (!raw) return false;
    auto readBack = raw->get<platform::Range>();
    if (!readBack) return false;
    if (*readBack == range) return true;
    axLog.log("offset select: readback %ld+%ld != %ld+%ld", readBack->location, readBack->length, range.location, range.length);
    return false;
}

}  // namespace AX

}  // namespace veilo
