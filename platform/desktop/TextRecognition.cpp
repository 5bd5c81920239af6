#include "platform/desktop/TextRecognition.hpp"

namespace platform {

const char* describe(TextRecognitionError error) {
    switch (error) {
        case TextRecognitionError::invalidImage: return "the image is empty or malformed";
        case TextRecognitionError::unsupportedLanguage: return "a requested recognition language is not installed";
        case TextRecognitionError::engineUnavailable: return "the text recognition engine could not start";
    }
    return "text recognition failed";
}

}  // namespace platform
