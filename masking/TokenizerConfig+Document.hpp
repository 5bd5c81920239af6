#pragma once
// The JSON behind a TokenizerConfig; included only by the tokenizer's own .cpp files and its tests.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "masking/TokenizerConfig.hpp"
#include "masking/UnigramModel.hpp"

namespace Hushmark {

struct TokenizerConfig::Document {
    nlohmann::json json;
    std::string name;  // file name, for error messages
    // "model"."vocab" of a tokenizer.json, read straight into pieces while parsing (the largest
    // part of the file never becomes a JSON tree); the tree then holds an empty list there.
    // `vocabularyFault` names the first entry that is not a [piece, score] pair.
    std::optional<std::vector<UnigramModel::Piece>> vocabulary;
    std::optional<std::string> vocabularyFault;
};

}  // namespace Hushmark
