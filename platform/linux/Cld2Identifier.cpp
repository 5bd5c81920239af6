#include <cstdio>  // the CLD2 header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <string>

#include "platform/desktop/LanguageIdentifier.hpp"
#include "platform/desktop/DesktopServices.hpp"

namespace platform {

namespace {

// CLD2 names a few languages by retired ISO 639 codes; the platform uses the current ones.
std::string bcp47(CLD2::Language language) {
    std::string code = CLD2::LanguageCode(language);
    if (code == "iw") return "he";
    if (code == "in") return "id";
    if (code == "ji") return "yi";
    if (code == "zh") return "zh-Hans";
    return code;
}

struct Verdict {
    std::vector<LanguageHypothesis> hypotheses;  // most probable first
};

// CLD2 reports, for up to three languages, the percentage of the text's letters in that language,
// and one flag telling whether the verdict as a whole is reliable (enough text, a clear margin
// over the runner-up). The platform's recogniser reports probabilities instead, and callers treat
// 0.8 as "confident" and 0.9 as "very confident". The mapping:
//   - reliable verdict:   probability = percentage / 100 — a reliable text that is 90 % French is
//                         0.9 French, and a text mixing 70 % German with English stays below the
//                         0.8 bar;
//   - unreliable verdict: probability = 0.6 × percentage / 100 — never above 0.6, so that no
//                         threshold of 0.8 or 0.9 is ever met by a verdict CLD2 itself doubts
//                         (short or ambiguous texts), while the ranking is kept.
// Unknown languages are dropped; the probabilities never add up to more than 1.
Verdict identify(const std::string& text) {
    Verdict v;
    if (text.empty()) return v;
    CLD2::Language languages[3];
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::ExtDetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, &hints, 0, languages, percents, scores, nullptr,
                                   &textBytes, &reliable);
    const double weight = reliable ? 1.0 : 0.6;
    for (int i = 0; i < 3; ++i) {
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || languages[i] == CLD2::TG_UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
        v.hypotheses.push_back({bcp47(languages[i]), weight * percents[i] / 100.0});
    }
    std::stable_sort(v.hypotheses.begin(), v.hypotheses.end(),
                     [](const LanguageHypothesis& a, const LanguageHypothesis& b) { return a.probability > b.probability; });
    return v;
}

class Cld2Recognizer final : public LanguageRecognizer {
public:
    void processString(std::string_view text) override {
        if (!text_.empty() && !text.empty()) text_ += '\n';
        text_ += text;
        verdict_.reset();
    }
    std::optional<std::string> dominantLanguage() override {
        const auto& h = verdict().hypotheses;
        if (h.empty()) return std::nullopt;
        return h.front().language;
    }
    std::vector<LanguageHypothesis> languageHypotheses(std::size_t maxCount) override {
        auto h = verdict().hypotheses;
        if (h.size() > maxCount) h.resize(maxCount);
        return h;
    }
    void reset() override {
        text_.clear();
        verdict_.reset();
    }

private:
    const Verdict& verdict() {
        if (!verdict_) verdict_ = identify(text_);
        return *verdict_;
    }
    std::string text_;
    std::optional<Verdict> verdict_;
};

class Cld2Identifier final : public LanguageIdentifier {
public:
    std::unique_ptr<LanguageRecognizer> makeRecognizer() override { return std::make_unique<Cld2Recognizer>(); }
    std::optional<std::string> dominantLanguage(std::string_view text) override {
        auto v = identify(std::string(text));
        if (v.hypotheses.empty()) return std::nullopt;
        return v.hypotheses.front().language;
    }
};

}  // namespace

LanguageIdentifier& LinuxDesktop::languageIdentifier() {
    static Cld2Identifier identifier;
    return identifier;
}

}  // namespace platform
