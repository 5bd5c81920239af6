#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"

namespace platform {

// On-device text recognition of an image, as the platform's text-recognition requests do it.
enum class RecognitionLevel { fast, accurate };

struct TextRecognitionRequest {
    RecognitionLevel recognitionLevel = RecognitionLevel::accurate;
    bool usesLanguageCorrection = true;
    // Languages as BCP 47 codes ("en-US", "de-DE"); empty: the platform's default (English).
    std::vector<std::string> recognitionLanguages;
};

struct RecognizedText {
    std::string string;
    double confidence = 0;  // 0…1
    bool operator==(const RecognizedText&) const = default;
};

// One recognised line. The bounding box is normalised to the image (0…1 on both axes) with the
// origin at the bottom left, so minY is the bottom edge and a greater minY is higher in the image.
struct TextObservation {
    Rect boundingBox;
    std::vector<RecognizedText> candidates;  // best first

    std::vector<RecognizedText> topCandidates(std::size_t maxCount) const {
        return {candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(std::min(maxCount, candidates.size()))};
    }
};

enum class TextRecognitionError { invalidImage, unsupportedLanguage, engineUnavailable };
const char* describe(TextRecognitionError error);

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The observations in reading order (top to bottom), every candidate's text well formed (each
    // ill-formed sequence one U+FFFD) whatever the engine produced. Safe from any thread.
    std::expected<std::vector<TextObservation>, TextRecognitionError> recognize(const Image& image,
                                                                                const TextRecognitionRequest& request);

protected:
    // The engine's own answer, as `recognize` describes it, its text as the engine made it.
    virtual std::expected<std::vector<TextObservation>, TextRecognitionError> recognizeImage(const Image& image,
                                                                                             const TextRecognitionRequest& request) = 0;
};

}  // namespace platform
