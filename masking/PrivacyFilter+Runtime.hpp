#pragma once
// The privacy filter's ONNX Runtime session and tokenizer; included only by its own .cpp files.
#include <onnxruntime_cxx_api.h>

#include <memory>
#include <optional>
#include <vector>

#include "masking/PrivacyFilter.hpp"
#include "masking/Tokenizer.hpp"

namespace Hushmark {

struct PrivacyFilter::Runtime {
    std::unique_ptr<Ort::Session> session;
    std::optional<Tokenizer> tokenizer;
    // Tokens of each label under the loaded tokenizer, encoded on first use.
    std::optional<std::vector<std::vector<std::int64_t>>> labelTokens;
};

// The one ONNX Runtime environment of the process, at warning level.
Ort::Env& onnxEnvironment();

}  // namespace Hushmark
