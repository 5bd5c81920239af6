#include "masking/MaskerConfig.hpp"

namespace Hushmark {

const std::vector<std::string>& MaskerConfig::defaultPII() {
    // The wording is part of the model's input: the labels are tokenized into its prompt as they stand.
    static const std::vector<std::string> labels = {
        "phone number", "email address", "credit card number", "address", "social security number",
        "date of birth", "bank account number", "password", "pin code", "ip address", "dollar amount",
        "passport number", "driver license number", "tax id", "api key", "access token", "secret key",
    };
    return labels;
}

MaskerConfig MaskerConfig::defaultConfig() { return MaskerConfig{defaultPII(), 0.1f, 2000}; }

}  // namespace Hushmark
