/*
 * Reads the text and caret of a web area and sets its selection by trading offsets for opaque
 * markers that the other application hands out. The small helpers each wrap one request and check
 * the type of its answer; the webArea functions chain them and stop at the first nullopt. Lengths
 * of marker ranges are in marker space, while text fetched for a range and measured with length16
 * is in string space. webAreaMarkerIndex translates from string to marker space, and
 * setWebAreaSelection and webAreaMarkerSkew call it only when the two document lengths differ.
 */
#include <algorithm>

#include "Veilo/AX.hpp"
#include "Veilo/VeiloSupport.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo {

// Web areas reach their text, caret and selection through text markers. Two offset spaces exist
// for one web area: UTF-16 offsets into the marker text (string space) and the positions that
// markers count (marker space). They agree unless the page counts some characters differently.
namespace AX {

using platform::AXTextMarker;
using platform::AXTextMarkerRange;
using platform::AXValue;
namespace Param = platform::AXParameterizedAttribute;

namespace {

std::optional<AXTextMarker> markerAttribute(const Element& element, std::string_view attribute) {
    auto raw = detail::rawCopyAttribute(element, attribute);
    if (!raw) return std::nullopt;
    if (auto m = raw->get<AXTextMarker>()) return *m;
    return std::nullopt;
}

// The two markers may be given in either order, so callers need not know which comes first in the
// document.
std::optional<AXTextMarkerRange> unorderedRange(const Element& element, const AXTextMarker& a, const AXTextMarker& b) {
    auto raw = detail::rawCopyParameterized(element, Param::textMarkerRangeForUnorderedTextMarkers, AXValue(AXValue::Array{a, b}));
    if (!raw) return std::nullopt;
    if (auto r = raw->get<AXTextMarkerRange>()) return *r;
    return std::nullopt;
}

std::optional<std::string> stringForMarkerRange(const Element& element, const AXTextMarkerRange& range) {
    auto raw = detail::rawCopyParameterized(element, Param::stringForTextMarkerRange, AXValue(range));
    if (!raw) return std::nullopt;
    if (auto s = raw->get<std::string>()) return *s;
    return std::nullopt;
}

// Marker-space length of a range, clamped below at 0.
std::optional<std::int64_t> lengthForMarkerRange(const Element& element, const AXTextMarkerRange& range) {
    auto raw = detail::rawCopyParameterized(element, Param::lengthForTextMarkerRange, AXValue(range));
    if (!raw) return std::nullopt;
    auto n = raw->get<platform::AXNumber>();
    if (!n) return std::nullopt;
    return std::max<std::int64_t>(n->integerValue(), 0);
}

std::optional<AXTextMarker> markerForIndex(const Element& element, std::int64_t index) {
    auto raw = detail::rawCopyParameterized(element, Param::textMarkerForIndex, AXValue(platform::AXNumber(index)));
    if (!raw) return std::nullopt;
    if (auto m = raw->get<AXTextMarker>()) return *m;
    return std::nullopt;
}

std::optional<AXTextMarkerRange> wholeRange(const Element& element) {
    auto start = markerAttribute(element, platform::AXAttribute::startTextMarker);
    if (!start) return std::nullopt;
    auto end = markerAttribute(element, platform::AXAttribute::endTextMarker);
    if (!end) return std::nullopt;
    return unorderedRange(element, *start, *end);
}

// Counts UTF-16 units, not bytes or characters: an emoji outside the basic plane counts as 2.
std::int64_t length16(std::string_view text) { return static_cast<std::int64_t>(platform::Text::utf16Length(text)); }

bool isWebArea(const Element& element) {
    auto role = copyAttribute<std::string>(element, platform::AXAttribute::role);
    return role && *role == "AXWebArea";
}

}  // namespace

std::optional<std::string> webAreaText(const Element& element) {
    auto range = wholeRange(element);
    if (!range) return std::nullopt;
    return stringForMarkerRange(element, *range);
}

namespace detail {

// The range runs from the start of the document to the start of the selection. Its length is
// therefore the caret's offset, and for a non-empty selection the offset of its start marker.
std::optional<AXTextMarkerRange> webAreaCaretPrefixRange(const Element& element) {
    auto start = markerAttribute(element, platform::AXAttribute::startTextMarker);
    if (!start) return std::nullopt;
    auto raw = rawCopyAttribute(element, platform::AXAttribute::selectedTextMarkerRange);
    if (!raw) return std::nullopt;
    auto selection = raw->get<AXTextMarkerRange>();
    if (!selection) return std::nullopt;
    return unorderedRange(element, *start, platform::textMarkerRangeCopyStartMarker(*selection));
}

std::optional<std::int64_t> webAreaDocumentMarkerLength(const Element& element) {
    auto range = wholeRange(element);
    if (!range) return std::nullopt;
    return lengthForMarkerRange(element, *range);
}

// Measures in string space how much text lies before a marker index, by fetching that text. One
// call makes four requests to the other application, which is the cost of each probe in
// webAreaMarkerIndex.
std::optional<std::int64_t> webAreaPrefixLength(const Element& element, std::int64_t markerIndex) {
    auto start = markerAttribute(element, platform::AXAttribute::startTextMarker);
    if (!start) return std::nullopt;
    auto marker = markerForIndex(element, markerIndex);
    if (!marker) return std::nullopt;
    auto range = unorderedRange(element, *start, *marker);
    if (!range) return std::nullopt;
    auto text = stringForMarkerRange(element, *range);
    if (!text) return std::nullopt;
    return length16(*text);
}

// Binary search for the marker index whose prefix is exactly `stringOffset` UTF-16 units long;
// prefix lengths grow with the index.
std::optional<std::int64_t> webAreaMarkerIndex(std::int64_t stringOffset, const Element& element, std::int64_t upperBound) {
    // With prefix lengths 0, 1, 3 for indices 0 to 2 and a target of 2, the first probe at 1 is
    // too short and low becomes 2. The probe at 2 is then too long, and since low is not below
    // middle the search ends with nullopt: no marker falls at that offset. A failed probe also
    // ends the search, because it gives no direction to continue in.
    if (stringOffset < 0 || upperBound < 0) return std::nullopt;
    std::int64_t low = 0;
    std::int64_t high = upperBound;
    for (;;) {
        const std::int64_t middle = (low + high) / 2;
        auto prefix = webAreaPrefixLength(element, middle);
        if (!prefix) return std::nullopt;
        if (*prefix == stringOffset) return middle;
        if (*prefix < stringOffset) {
            if (middle >= high) return std::nullopt;
            low = middle + 1;
        } else {
            if (low >= middle) return std::nullopt;
            high = middle - 1;
        }
    }
}

}  // namespace detail

std::optional<std::int64_t> webAreaCaretOffset(const Element& element) {
    auto prefix = detail::webAreaCaretPrefixRange(element);
    if (!prefix) return std::nullopt;
    return lengthForMarkerRange(element, *prefix);
}

// Measures the text before the caret, so the result is in string space. If that text cannot be
// fetched, the marker-space length is returned instead, which is the same number only where the
// two spaces agree.
std::optional<std::int64_t> webAreaCaretStringOffset(const Element& element) {
    auto prefix = detail::webAreaCaretPrefixRange(element);
    if (!prefix) return std::nullopt;
    if (auto text = stringForMarkerRange(element, *prefix)) return length16(*text);
    return lengthForMarkerRange(element, *prefix);
}

std::optional<WebAreaTextAndCaret> webAreaTextAndCaret(const Element& element, bool caretInTextSpace) {
    auto text = webAreaText(element);
    if (!text) return std::nullopt;
    auto caret = caretInTextSpace ? webAreaCaretStringOffset(element) : webAreaCaretOffset(element);
    if (!caret) return std::nullopt;
    // The text and the caret come from separate requests and possibly different spaces, so the
    // caret is clamped into the text: 12 in a text of 10 units becomes 10. The length is taken
    // before the text is moved into the result.
    const std::int64_t total = length16(*text);
    return WebAreaTextAndCaret{std::move(*text), std::clamp<std::int64_t>(*caret, 0, total)};
}

// Takes the range in string space and returns true only after the new selection has been read back
// with the expected length. An element that is not an editable web area is refused before anything
// is written.
bool setWebAreaSelection(platform::Range range, const Element& element) {
    if (!isWebArea(element)) return false;
    if (!isValueSettable(element)) return false;
    std::int64_t start = range.location;
    std::int64_t end = range.location + range.length;

    auto markerLength = detail::webAreaDocumentMarkerLength(element);
    auto text = webAreaText(element);
    // Offsets are translated only when both lengths are known and differ. If they are equal, or
    // either is missing, the string offsets are used as marker indices unchanged.
    if (markerLength && text && *markerLength != length16(*text)) {
        auto s = detail::webAreaMarkerIndex(start, element, *markerLength);
        auto e = s ? detail::webAreaMarkerIndex(end, element, *markerLength) : std::nullopt;
        if (!s || !e) {
            axLog.log("marker select: no marker index for string %ld\u2026%ld", range.location, range.location + range.length);
            return false;
        }
        axLog.log("marker select: string %ld\u2026%ld \u2192 marker %ld\u2026%ld", range.location, range.location + range.length, *s, *e);
        start = *s;
        end = *e;
    }

    auto startMarker = markerForIndex(element, start);
    auto endMarker = startMarker ? markerForIndex(element, end) : std::nullopt;
    auto selection = endMarker ? unorderedRange(element, *startMarker, *endMarker) : std::nullopt;
    if (!selection) {
        axLog.log("marker select: index\u2192marker unavailable");
        return false;
    }
    auto api = platform::Accessibility::api();
    const auto error = api->setAttributeValue(element, platform::AXAttribute::selectedTextMarkerRange, AXValue(*selection));
    if (error != platform::AXError::success) {
        axLog.log("marker select: set failed (%d)", static_cast<int>(error));
        return false;
    }
    auto raw = detail::rawCopyAttribute(element, platform::AXAttribute::selectedTextMarkerRange);
    if (!raw || !raw->is<AXTextMarkerRange>()) return false;
    auto readLength = lengthForMarkerRange(element, *raw->get<AXTextMarkerRange>());
    if (!readLength) return false;
    // Both sides are in marker space here, since start and end were replaced above if the spaces
    // differ. The string length of the range would not match on such pages.
    if (*readLength == end - start) return true;
    axLog.log("marker select: readback %ld != %ld", *readLength, end - start);
    return false;
}

// Tells how many more units the range has in string space than in marker space. For {4, 6} whose
// ends map to marker indices 3 and 8, the result is 6 - 5 = 1. It is 0 when the element is not a
// web area, when either length cannot be read or when the lengths agree; nullopt means that the
// spaces differ but an end of the range has no marker index.
std::optional<std::int64_t> webAreaMarkerSkew(platform::Range range, const Element& element) {
    if (!isWebArea(element)) return 0;
    auto markerLength = detail::webAreaDocumentMarkerLength(element);
    if (!markerLength) return 0;
    auto text = webAreaText(element);
    if (!text) return 0;
    if (*markerLength == length16(*text)) return 0;
    auto s = detail::webAreaMarkerIndex(range.location, element, *markerLength);
    if (!s) return std::nullopt;
    auto e = detail::webAreaMarkerIndex(range.location + range.length, element, *markerLength);
    if (!e) return std::nullopt;
    return std::max<std::int64_t>(range.length - (*e - *s), 0);
}

}  // namespace AX

}  // namespace veilo
