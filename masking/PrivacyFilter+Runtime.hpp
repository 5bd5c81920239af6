#pragma once
// The privacy filter's ONNX Runtime session and tokenizer; included only by its own .cpp files.
#include <onnxruntime_cxx_api.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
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

// One number in a printf format, for the filter's log lines.
inline std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace Hushmark
