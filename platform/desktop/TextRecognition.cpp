/*
 * Runs an engine's text recognition and makes its strings valid UTF-8 before callers get them, and
 * puts error codes into words. recognize() calls the virtual recognizeImage(), returns a failure
 * unchanged and otherwise repairs the candidates in place.
 */
#include "platform/desktop/TextRecognition.hpp"

#include "platform/foundation/Text.hpp"

namespace platform {

const char* describe(TextRecognitionError error) {
    switch (error) {
        case TextRecognitionError::invalidImage: return "the image is empty or malformed";
        case TextRecognitionError::unsupportedLanguage: return "a requested recognition language is not installed";
        case TextRecognitionError::engineUnavailable: return "the text recognition engine could not start";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new error lacks a case.
    return "text recognition failed";
}

std::expected<std::vector<TextObservation>, TextRecognitionError> TextRecognizer::recognize(const Image& image,
                                                                                            const TextRecognitionRequest& request) {
    auto observations = recognizeImage(image, request);
    if (!observations) return observations;
    // Recognised text enters the system here: nothing after this sees a broken byte.
    for (auto& observation : *observations)
        for (auto& candidate : observation.candidates)
            if (!Text::isValidUTF8(candidate.string)) candidate.string = Text::repairedUTF8(candidate.string);
    return observations;
}

}  // namespace platform
