#pragma once
#include <memory>

#include "MarlowCore/engine/LanguageRecognizer.hpp"
#include "MarlowCore/engine/SpellChecker.hpp"

namespace platform {
class Desktop;
class LanguageIdentifier;
class SpellChecker;
}  // namespace platform

namespace marlow::engine {

// The engine's spell checker over the desktop's one (Hunspell on this machine).
class DesktopSpellChecker final : public SpellChecker {
public:
    // Keeps the desktop alive: the checker belongs to it.
    explicit DesktopSpellChecker(std::shared_ptr<platform::Desktop> desktop);

    std::string language() const override;
    std::optional<platform::Range> firstMisspelling(std::string_view text, std::size_t fromUTF16,
                                                    std::string_view language, int documentTag) const override;
    std::vector<std::string> availableLanguages() const override;
    std::vector<std::string> guesses(std::string_view text, platform::Range range,
                                     std::string_view language) const override;
    std::optional<std::string> correction(std::string_view text, platform::Range range,
                                          std::string_view language) const override;
    int uniqueSpellDocumentTag() const override;
    void setIgnoredWords(const std::vector<std::string>& words, int documentTag) const override;
    void closeSpellDocument(int documentTag) const override;

private:
    std::shared_ptr<platform::Desktop> desktop_;
    platform::SpellChecker& checker_;
};

// The engine's language recogniser over the desktop's one (CLD2 on this machine): a fresh
// recogniser per question, so concurrent callers never share its state.
class DesktopLanguageRecognizer final : public LanguageRecognizer {
public:
    explicit DesktopLanguageRecognizer(std::shared_ptr<platform::Desktop> desktop);

    std::optional<std::string> dominantLanguage(std::string_view text) const override;
    std::vector<Hypothesis> hypotheses(std::string_view text, std::size_t maxCount) const override;

private:
    std::shared_ptr<platform::Desktop> desktop_;
    platform::LanguageIdentifier& identifier_;
};

}  // namespace marlow::engine
