/*
 * Spell checks text on Linux: ICU splits the text into words, and Hunspell judges each one and
 * offers replacements. A request first turns its language name into an installed dictionary,
 * loading it on first use, and then queries that dictionary under the dictionary's own lock.
 * Document tags lead to the words a document ignores, which are filtered out before Hunspell is
 * asked. The checker's mutex guards the current language, the tags and its loaded dictionaries; it
 * is not recursive, so code that holds it must not call the public methods that take it.
 */
#include <hunspell/hunspell.hxx>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/desktop/SpellChecker.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/desktop/DesktopServices.hpp"

namespace platform {

namespace {

// One loaded dictionary, shared by every checker of the process (loading takes a while). Hunspell
// is not thread-safe, so each dictionary has its own lock.
struct Dictionary {
    std::mutex mutex;
    std::unique_ptr<Hunspell> hunspell;
};

// The cache is keyed by the path of the .dic file and holds weak pointers, so a dictionary is
// freed once its last user lets go and is loaded again on the next request. The cache lock stays
// held during loading; without that, two threads asking for the same language could both load it.
std::shared_ptr<Dictionary> loadDictionary(const std::filesystem::path& folder, const std::string& language) {
    static std::mutex cacheMutex;
    static std::map<std::string, std::weak_ptr<Dictionary>> cache;
    const std::filesystem::path aff = folder / (language + ".aff");
    const std::filesystem::path dic = folder / (language + ".dic");
    std::lock_guard lock(cacheMutex);
    if (auto it = cache.find(dic.string()); it != cache.end())
        if (auto d = it->second.lock()) return d;
    auto d = std::make_shared<Dictionary>();
    d->hunspell = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
    cache[dic.string()] = d;
    return d;
}

struct Word {
    Range range;  // UTF-16
    std::string text;
};

// The words of a text (letters, with inner apostrophes and hyphens as the word-break rules allow),
// numbers and punctuation left out.
std::vector<Word> words(std::string_view text) {
    std::vector<Word> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    // Without a break iterator no words are found, so the caller treats the text as having no
    // mistakes.
    if (U_FAILURE(status)) return out;
    it->setText(u);
    int32_t start = it->first();
    // Consecutive boundaries enclose one segment. For "don't go" they are 0, 5, 6 and 8: the word
    // "don't", a space, then "go".
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        const int32_t rule = it->getRuleStatus();
        // ICU groups its rule statuses into ranges: those below the letter range mark spaces,
        // punctuation and numbers, while the kept span covers letters, kana and ideographs.
        if (rule < UBRK_WORD_LETTER || rule >= UBRK_WORD_IDEO_LIMIT) continue;
        std::string utf8;
        u.tempSubStringBetween(start, end).toUTF8String(utf8);
        // ICU's offsets count UTF-16 units, so they go into the range unchanged, as start and
        // length, while the word itself is kept as UTF-8 for Hunspell.
        out.push_back({Range{start, end - start}, std::move(utf8)});
    }
    return out;
}

class HunspellChecker final : public SpellChecker {
public:
    // A language is offered only when its .dic file has an .aff file beside it, as Hunspell needs
    // both. A folder that cannot be opened yields no languages, and the current language then
    // stays empty. The set leaves the names sorted, which decides the fallback language and the
    // order in which resolve tries regional variants.
    explicit HunspellChecker(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::error_code ec;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
            if (entry.path().extension() != ".dic") continue;
            auto aff = entry.path();
            aff.replace_extension(".aff");
            if (std::filesystem::exists(aff, ec)) names.insert(entry.path().stem().string());
        }
        languages_.assign(names.begin(), names.end());
        // English first when present, as the user's language on a default system.
        if (std::find(languages_.begin(), languages_.end(), "en_US") != languages_.end()) language_ = "en_US";
        else if (!languages_.empty()) language_ = languages_.front();
    }

    std::vector<std::string> availableLanguages() override { return languages_; }

    std::string language() override {
        std::lock_guard lock(mutex_);
        return language_;
    }

    // An unknown language returns false and leaves the current one as it was. Resolving needs no
    // lock because the list of languages does not change after construction.
    bool setLanguage(std::string_view language) override {
        auto resolved = resolve(std::string(language));
        if (!resolved) return false;
        std::lock_guard lock(mutex_);
        language_ = *resolved;
        return true;
    }

    // Returns the first misspelled word that starts at or after the given UTF-16 offset and, with
    // wrap, then tries the words before it. With words at 0, 4 and 8 and a start of 5, the word at
    // 8 is tested first; wrapping then tests those at 0 and 4. A word that merely spans the start
    // offset thus counts as lying before it.
    std::optional<Range> checkSpelling(std::string_view text, std::int64_t startingAt, std::optional<std::string> language, bool wrap,
                                       std::int64_t documentTag) override {
        auto dict = dictionaryFor(language);
        if (!dict) return std::nullopt;
        // This is a copy taken under the checker's mutex, so words ignored while the check runs
        // take effect at the next check.
        const auto ignored = ignoredWords(documentTag);
        const std::set<std::string> ignoredSet(ignored.begin(), ignored.end());
        const auto all = words(text);
        auto misspelled = [&](const Word& w) {
            if (ignoredSet.contains(w.text)) return false;
            // Locking for one word at a time lets other checkers that share the dictionary get
            // their turn during a long text.
            std::lock_guard lock(dict->mutex);
            return !dict->hunspell->spell(w.text);
        };
        for (const auto& w : all)
            if (w.range.location >= startingAt && misspelled(w)) return w.range;
        if (wrap)
            for (const auto& w : all) {
                // Words are in text order, so from here on they were all tested in the first pass.
                if (w.range.location >= startingAt) break;
                if (misspelled(w)) return w.range;
            }
        return std::nullopt;
    }

    std::int64_t uniqueSpellDocumentTag() override {
        std::lock_guard lock(mutex_);
        const std::int64_t tag = nextTag_++;
        // Indexing creates the empty set of ignored words for the new tag.
        documents_[tag];
        return tag;
    }

    void closeSpellDocument(std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        documents_.erase(tag);
    }

    // A tag without an entry gets one here, so ignoring a word after its document was closed
    // brings the entry back.
    void ignoreWord(std::string_view word, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        documents_[tag].insert(std::string(word));
    }

    void setIgnoredWords(std::vector<std::string> list, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        documents_[tag] = std::set<std::string>(list.begin(), list.end());
    }

    std::vector<std::string> ignoredWords(std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        auto it = documents_.find(tag);
        // An unknown tag gives an empty list; using find instead of indexing avoids creating an
        // entry for it.
        if (it == documents_.end()) return {};
        return {it->second.begin(), it->second.end()};
    }

    // The range counts UTF-16 units of the text, as checkSpelling returns it. An empty or negative
    // range gives no suggestions, and the tag plays no part in them.
    std::vector<std::string> guesses(Range range, std::string_view text, std::optional<std::string> language, std::int64_t) override {
        auto dict = dictionaryFor(language);
        if (!dict || range.location < 0 || range.length <= 0) return {};
        const std::string word(Text::slice16(text, static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.end())));
        if (word.empty()) return {};
        std::lock_guard lock(dict->mutex);
        return dict->hunspell->suggest(word);
    }

    // The first suggestion for a misspelled word; nothing for a word spelled correctly.
    std::optional<std::string> correction(Range range, std::string_view text, std::optional<std::string> language,
                                          std::int64_t tag) override {
        auto dict = dictionaryFor(language);
        if (!dict || range.location < 0 || range.length <= 0) return std::nullopt;
        const std::string word(Text::slice16(text, static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.end())));
        {
            // The lock ends with this block because guesses takes the same mutex again, and
            // locking it twice on one thread would deadlock.
            std::lock_guard lock(dict->mutex);
            if (word.empty() || dict->hunspell->spell(word)) return std::nullopt;
        }
        auto list = guesses(range, text, language, tag);
        if (list.empty()) return std::nullopt;
        return list.front();
    }

private:
    // "de" means the first language that is "de" or starts with "de_"; "en-US" is "en_US".
    std::optional<std::string> resolve(std::string language) const {
        // An exact match wins over a regional one. With "de_AT" and "de_DE" installed, "de" gives
        // "de_AT", the first in sorted order.
        std::replace(language.begin(), language.end(), '-', '_');
        if (language.empty()) return std::nullopt;
        for (const auto& l : languages_)
            if (l == language) return l;
        for (const auto& l : languages_)
            if (l.starts_with(language + "_")) return l;
        return std::nullopt;
    }

    // A language that is missing, empty or not installed falls back to the current one; null comes
    // back only when there is no current language either.
    std::shared_ptr<Dictionary> dictionaryFor(const std::optional<std::string>& language) {
        std::optional<std::string> resolved;
        if (language && !language->empty()) resolved = resolve(*language);
        // This has to happen before the lock below, since language() takes the same mutex.
        if (!resolved) resolved = this->language();
        if (resolved->empty()) return nullptr;
        std::lock_guard lock(mutex_);
        auto& d = loaded_[*resolved];
        if (!d) d = loadDictionary(folder_, *resolved);
        return d;
    }

    const std::filesystem::path folder_;
    std::vector<std::string> languages_;
    std::mutex mutex_;
    std::string language_;
    std::int64_t nextTag_ = 1;
    std::map<std::int64_t, std::set<std::string>> documents_;
    // These strong references keep the process-wide weak cache entries alive for as long as this
    // checker exists.
    std::map<std::string, std::shared_ptr<Dictionary>> loaded_;
};

}  // namespace

std::filesystem::path LinuxDesktop::defaultDictionaryFolder() { return "/usr/share/hunspell"; }

std::unique_ptr<SpellChecker> LinuxDesktop::makeSpellChecker(std::filesystem::path folder) {
    return std::make_unique<HunspellChecker>(std::move(folder));
}

}  // namespace platform
