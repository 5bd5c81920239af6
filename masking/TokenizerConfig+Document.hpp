#pragma once
// The JSON behind a TokenizerConfig; included only by the tokenizer's own .cpp files.
#include <nlohmann/json.hpp>

#include "masking/TokenizerConfig.hpp"

namespace Hushmark {

struct TokenizerConfig::Document {
    nlohmann::json json;
    std::string name;  // file name, for error messages
};

}  // namespace Hushmark
