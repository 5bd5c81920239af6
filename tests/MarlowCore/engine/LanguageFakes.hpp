/*
 * Answers language and spelling questions from tables that a test fills in, and records what was
 * asked. The interface methods are const, so the records are mutable; most are written under a
 * mutex. The tables are public and read without a lock, so they should be filled before the code
 * under test starts. A spell document is opened for a tag, given ignored words, used in checks
 * under that tag and then closed, and the tag ties these calls together.
 */
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MarlowCore/engine/LanguageRecognizer.hpp"
#include "MarlowCore/engine/SpellChecker.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine::testing {

// A recogniser that knows a fixed table of texts; records every text it was given.
class TableLanguageRecognizer : public LanguageRecognizer {
public:
    struct Verdict {
        // Needed so that table[text] can create an entry before it is assigned.
        Verdict() = default;
        Verdict(std::string language, double probability = 1.0, std::optional<std::string> hypothesisLanguage = {})
            : language(std::move(language)), probability(probability), hypothesisLanguage(std::move(hypothesisLanguage)) {}
        std::string language;
        double probability = 1.0;
        // The hypotheses name another language than the dominant one.
        std::optional<std::string> hypothesisLanguage;
    };
    // Keyed by the whole text with no trimming or case folding, so "Hello" and "Hello " are two
    // entries.
    std::map<std::string, Verdict> table;

    std::optional<std::string> dominantLanguage(std::string_view text) const override {
        // Recorded before the lookup, so seen() also lists texts the table does not know.
        record(text);
        auto it = table.find(std::string(text));
        if (it == table.end()) return std::nullopt;
        return it->second.language;
    }
    // Gives at most one hypothesis and does not record the text. A verdict of "en", 0.4 and "de"
    // makes "en" dominant while the hypothesis is "de" at 0.4.
    std::vector<Hypothesis> hypotheses(std::string_view text, std::size_t maxCount) const override {
        auto it = table.find(std::string(text));
        if (it == table.end() || maxCount == 0) return {};
        return {{it->second.hypothesisLanguage.value_or(it->second.language), it->second.probability}};
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void record(std::string_view text) const {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(text);
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> seen_;
};

// A spell checker with one word list per language, guesses per word, and spell documents whose
// ignored words apply to their own checks only. Records the documents it opened and closed.
class DocumentSpellChecker : public SpellChecker {
public:
    std::string current;
    std::vector<std::string> available;
    std::map<std::string, std::set<std::string>> dictionaries;  // language -> lower-case words
    std::set<std::string> acceptsAnything;                      // languages whose dictionary accepts every word
    std::map<std::string, std::vector<std::string>> guessTable;  // lower-case word -> guesses
    std::map<std::string, std::string> corrections;

    mutable std::atomic<int> checks{0};
    mutable std::vector<std::string> checkedLanguages;

    std::string language() const override { return current; }
    std::vector<std::string> availableLanguages() const override { return available; }

    // Returns the first unknown word that starts at or after fromUTF16. Ignored words are copied
    // out under the lock, so the scan runs without holding it. Tag 0 stands for no document and
    // brings no ignored words.
    std::optional<platform::Range> firstMisspelling(std::string_view text, std::size_t fromUTF16,
                                                               std::string_view language,
                                                               int documentTag) const override {
        ++checks;
        std::set<std::string> ignored;
        {
            std::lock_guard lock(mutex_);
            checkedLanguages.emplace_back(language);
            if (auto it = documents_.find(documentTag); documentTag != 0 && it != documents_.end())
                ignored.insert(it->second.begin(), it->second.end());
        }
        // Comes after the recording, so checks in an accept-all language still show up in checks
        // and checkedLanguages.
        if (acceptsAnything.contains(std::string(language))) return std::nullopt;
        // Runs of letters joined by an inner apostrophe or hyphen are one word, so "don't" and
        // "well-known" are looked up whole, and digits are passed over.
        static const auto word = platform::Regex::make(R"(\p{L}+(?:['\-]\p{L}+)*)");
        const auto dictionary = dictionaries.find(std::string(language));
        for (const auto& m : word->allMatches(text)) {
            // A word that starts before the offset is skipped whole: from 2 in "teh cat" the first
            // word tested is "cat" at 4.
            if (m.utf16().location < std::int64_t(fromUTF16)) continue;
            // Ignored words must match in case, whereas the dictionary lookup below uses the
            // lower-case form. A language with no dictionary makes every remaining word misspelt.
            if (ignored.contains(m.text())) continue;
            if (dictionary == dictionaries.end() || !dictionary->second.contains(platform::Text::lowercased(m.text())))
                return m.utf16();
        }
        return std::nullopt;
    }
    std::vector<std::string> guesses(std::string_view text, platform::Range range,
                                     std::string_view) const override {
        // The key is the slice exactly as it stands in the text, with no case folding.
        auto it = guessTable.find(std::string(platform::Text::slice16(text, range)));
        return it == guessTable.end() ? std::vector<std::string>{} : it->second;
    }
    std::optional<std::string> correction(std::string_view text, platform::Range range,
                                          std::string_view) const override {
        auto it = corrections.find(std::string(platform::Text::slice16(text, range)));
        if (it == corrections.end()) return std::nullopt;
        return it->second;
    }
    int uniqueSpellDocumentTag() const override {
        std::lock_guard lock(mutex_);
        // Incremented first, so tags start at 1 and 0 stays free to mean no document.
        const int tag = ++lastTag_;
        documents_[tag] = {};
        opened.push_back(tag);
        return tag;
    }
    // Replaces the document's earlier list instead of adding to it; lastIgnored keeps a copy that
    // outlives the document.
    void setIgnoredWords(const std::vector<std::string>& words, int tag) const override {
        std::lock_guard lock(mutex_);
        documents_[tag] = words;
        lastIgnored = words;
    }
    void closeSpellDocument(int tag) const override {
        std::lock_guard lock(mutex_);
        documents_.erase(tag);
        closed.push_back(tag);
    }

    mutable std::vector<int> opened, closed;
    mutable std::vector<std::string> lastIgnored;
    // Zero once all opened documents have been closed, so a test can check that none was left
    // open.
    std::size_t openDocuments() const {
        std::lock_guard lock(mutex_);
        return documents_.size();
    }

private:
    mutable std::mutex mutex_;
    mutable int lastTag_ = 0;
    mutable std::map<int, std::vector<std::string>> documents_;
};

}  // namespace marlow::engine::testing
