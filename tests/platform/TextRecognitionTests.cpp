// What a recognition engine answers enters the system through the recogniser's one call: its text
// is well formed there, whatever the engine produced.
#include <gtest/gtest.h>

#include "platform/desktop/TextRecognition.hpp"
#include "platform/foundation/Text.hpp"

namespace text_recognition_tests {

using namespace platform;

// An engine that answers fixed candidates, broken bytes among them.
class ScriptedEngine final : public TextRecognizer {
public:
    std::vector<std::string> candidates;
    // When set, this wins over the candidates, so one engine can be switched from answering to
    // failing between two calls.
    std::optional<TextRecognitionError> failure;

protected:
    std::expected<std::vector<TextObservation>, TextRecognitionError> recognizeImage(const Image&, const TextRecognitionRequest&) override {
        if (failure) return std::unexpected(*failure);
        TextObservation observation{Rect::make(0, 0, 1, 1), {}};
        for (const auto& text : candidates) observation.candidates.push_back({text, 0.5});
        // The same observation goes out twice, so the test notices a repair that stops after the
        // first one.
        return std::vector<TextObservation>{observation, observation};
    }
};

TEST(TextRecognition, EveryCandidateIsWellFormed) {
    ScriptedEngine engine;
    // In the second candidate EF B7 is a cut-off sequence, EF B7 90 is the valid U+FDD0 and the
    // last 90 has no lead byte, so the repair gives U+FFFD, U+FDD0, U+FFFD.
    engine.candidates = {"Ana: hi", "\xEF\xB7\xEF\xB7\x90\x90[USER]|send it", "caf\xC3", "\xF0\x9F\x98\x80 ok"};
    // The call goes through the base class, whose recognize reaches the protected override above.
    const auto read = static_cast<TextRecognizer&>(engine).recognize(Image::filled(4, 4, Color{1, 1, 1, 1}), {});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    for (const auto& observation : *read) {
        ASSERT_EQ(observation.candidates.size(), 4u);
        EXPECT_EQ(observation.candidates[0].string, "Ana: hi");
        EXPECT_EQ(observation.candidates[1].string, "\uFFFD\uFDD0\uFFFD[USER]|send it");
        EXPECT_EQ(observation.candidates[2].string, "caf\uFFFD");
        EXPECT_EQ(observation.candidates[3].string, "\U0001F600 ok");
        for (const auto& candidate : observation.candidates) EXPECT_TRUE(Text::isValidUTF8(candidate.string));
    }
    // The candidates are still set at this point; the error has to come back unchanged all the
    // same.
    engine.failure = TextRecognitionError::invalidImage;
    EXPECT_EQ(static_cast<TextRecognizer&>(engine).recognize(Image{}, {}).error(), TextRecognitionError::invalidImage);
}

}  // namespace text_recognition_tests
