#pragma once
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "MarlowCore/engine/SpellChecker.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine::testing {

// A spell checker over a fixed list of lower-case words of one language; counts its checks.
class WordListSpellChecker : public SpellChecker {
public:
    WordListSpellChecker(std::string language, std::set<std::string> words)
        : language_(std::move(language)), words_(std::move(words)) {}

    std::string language() const override { return language_; }

    std::optional<platform::Range> firstMisspelling(std::string_view text, std::size_t fromUTF16,
                                                               std::string_view language, int) const override {
        ++checks;
        {
            std::lock_guard lock(mutex_);
            lastLanguage_ = std::string(language);
        }
        static const auto word = platform::Regex::make(R"(\p{L}+(?:'\p{L}+)*)");
        for (const auto& m : word->allMatches(text)) {
            if (m.utf16().location < static_cast<std::int64_t>(fromUTF16)) continue;
            if (language != language_ || !words_.contains(platform::Text::lowercased(m.text()))) return m.utf16();
        }
        return std::nullopt;
    }

    // The engine checks on its own executor: what the test reads is guarded.
    std::string lastLanguage() const {
        std::lock_guard lock(mutex_);
        return lastLanguage_;
    }

    mutable std::atomic<int> checks{0};

private:
    mutable std::mutex mutex_;
    mutable std::string lastLanguage_;
    std::string language_;
    std::set<std::string> words_;
};

}  // namespace marlow::engine::testing
