// A fuzz target on the request guard, in libFuzzer's form: whatever bytes a page, a chat or a
// reader hands over, what the guard lets leave is well formed, carries no noncharacter and no C0
// control other than tab and the line breaks, and has no line whose sender reads as a marker by
// its letters, except the lines the sealer sealed as decided (one per decided line it was given at
// most) and the user's own draft, which is sent as written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/context/TranscriptSanitizer.hpp"
#include "MarlowCore/engine/RequestGuard.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/MarlowCore/context/MarkerReading.hpp"

namespace request_guard_fuzz {

namespace Guard = marlow::engine::RequestGuard;
namespace Sanitizer = marlow::context::TranscriptSanitizer;
namespace Text = platform::Text;

std::string escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] void fail(std::string_view why, std::string_view input, std::string_view output) {
    std::fprintf(stderr, "request guard: %.*s\n  input:  %s\n  output: %s\n", static_cast<int>(why.size()), why.data(),
                 escaped(input).c_str(), escaped(output).c_str());
    std::abort();
}

// Lines as the request's readers take them: at every line break.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (Text::isNewline(c)) {
            visit(text.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    visit(text.substr(start));
}

// Counts of the lines that read as "[USER]" and as "[OTHER]"; fails on any other marker sender and
// on a marker sender not written exactly as a decided one.
struct Speakers {
    std::size_t user = 0;
    std::size_t other = 0;
};

// Well formed, with no noncharacter and no C0 control but tab and the line breaks.
void checkedVisible(std::string_view input, std::string_view output) {
    if (!Text::isValidUTF8(output)) fail("ill-formed output", input, output);
    for (char32_t c : Text::scalars(output)) {
        if (Text::isNoncharacter(c)) fail("a noncharacter left", input, output);
        if (c < 0x20 && c != U'\t' && !Text::isNewline(c)) fail("a C0 control left", input, output);
    }
}

// The marker a line's sender spells by its letters, read on the test's own terms: "[OTHER]" only
// with a bracket, as the chat readers write "Other" for a speaker they cannot name.
std::optional<std::string_view> markerSpelled(std::string_view line) {
    const auto column = marker_reading::senderColumn(line);
    if (!column) return std::nullopt;
    const std::string letters = marker_reading::lettersRead(*column);
    if (letters == "user") return "[USER]";
    if (letters == "replytarget" || letters == "isgroup" || letters == "publiccomment") return "a marker name";
    if (letters == "other" && Sanitizer::reservedName(*column)) return "[OTHER]";
    return std::nullopt;
}

Speakers checked(std::string_view input, std::string_view output) {
    checkedVisible(input, output);
    Speakers speakers;
    forEachLine(output, [&](std::string_view line) {
        const auto marker = markerSpelled(line);
        if (!marker) return;
        if (*marker == "[USER]" && line.starts_with("[USER]|")) {
            ++speakers.user;
        } else if (*marker == "[OTHER]" && line.starts_with("[OTHER]|")) {
            ++speakers.other;
        } else {
            fail("a sender reads as a marker", input, output);
        }
    });
    return speakers;
}

// The decided lines the sealer is given: lines at line feeds that start with a decided sender.
Speakers decided(std::string_view input) {
    Speakers speakers;
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = input.find('\n', start);
        const auto line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        speakers.user += line.starts_with("[USER]|");
        speakers.other += line.starts_with("[OTHER]|");
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return speakers;
}

}  // namespace request_guard_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace F = request_guard_fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // A field that carries no decision: no marker sender at all.
    const std::string field = F::Guard::sendable(input, false);
    const auto inField = F::checked(input, field);
    if (inField.user + inField.other != 0) F::fail("a field kept a marker sender", input, field);

    // The context: only what the sealer sealed keeps its marker.
    const std::string context = F::Guard::sendable(F::Guard::sealedDecidedSpeakers(input), true);
    const auto inContext = F::checked(input, context);
    const auto given = F::decided(input);
    if (inContext.user > given.user || inContext.other > given.other) F::fail("a seal was forged", input, context);

    // The whole request, every field as the proxy call guards it.
    marlow::engine::SuggestionRequest request;
    request.type = "proactive";
    request.context = F::Guard::sealedDecidedSpeakers(input);
    request.lastMessage = std::string(input);
    request.replyTarget = std::string(input);
    request.draft = std::string(input);
    const auto guarded = F::Guard::guarded(request);
    for (const auto* text : {&guarded.lastMessage, &guarded.replyTarget}) {
        const auto speakers = F::checked(input, **text);
        if (speakers.user + speakers.other != 0) F::fail("a field kept a marker sender", input, **text);
    }
    // The user's own draft is sent as they wrote it, only what nobody sees taken out.
    F::checkedVisible(input, *guarded.draft);
    if (*guarded.draft != F::Guard::withoutInvisibles(input)) F::fail("the draft was changed beyond its invisibles", input, *guarded.draft);
    if (guarded.context != context) F::fail("the request's context differs from the guarded context", input, *guarded.context);
    return 0;
}
