// The spelling pass of proactive replies: the words a check must not flag, and the check itself.
#include <set>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/LanguageRecognizer.hpp"
#include "MarlowCore/engine/SpellChecker.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

namespace Text = platform::Text;

namespace marlow::engine {

namespace {

// Marker words of transcripts and context blocks; capitalised, but never names.
const std::set<std::string>& structuralContextTokens() {
    static const std::set<std::string> tokens{"SENDER", "MESSAGE", "USER", "CONTEXT", "RAW", "SKIP"};
    return tokens;
}

// Letters, "-" and the straight apostrophe make words; everything else separates them.
std::vector<std::string> words(std::string_view text) {
    // Hyphens and apostrophes stay inside a word, so "Anne-Marie, O'Neil" gives two words and the
    // comma none. A free-standing "-" also comes out as a word; the callers' length test drops it.
    std::vector<std::string> out;
    std::string current;
    for (auto character : Text::graphemes(text)) {
        if (Text::isLetter(character) || character == "-" || character == "'") {
            current += character;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied explicitly before
            // the next word grows in it.
            current.clear();
        }
    }
    // Text that ends in a letter has no separator left to flush its last word.
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

bool longerThanOneCharacter(std::string_view word) { return Text::graphemeCount(word) > 1; }

}  // namespace

std::vector<std::string> SuggestionEngine::extractSenderNames(std::string_view context) {
    std::vector<std::string> names;
    for (auto line : detail::splitAtLineBreaks(context)) {
        const auto bar = line.find('|');
        if (bar == std::string_view::npos) continue;
        const auto sender = Text::trimmed(line.substr(0, bar), Text::CharacterSet::whitespaces);
        // The user's own turns and the header row carry markers, not names. The comparison is
        // exact, after the spaces around the sender are trimmed.
        if (sender == "[USER]" || sender == "SENDER") continue;
        std::size_t start = 0;
        // Splits at single spaces and skips the empty pieces: "Ana  Li" gives "Ana" and "Li". When
        // no space is left, end becomes the size and start moves one past it, which ends the loop
        // even for an empty sender.
        while (start <= sender.size()) {
            auto end = sender.find(' ', start);
            if (end == std::string_view::npos) end = sender.size();
            if (end > start) names.emplace_back(sender.substr(start, end - start));
            start = end + 1;
        }
    }
    return names;
}

std::vector<std::string> SuggestionEngine::spellIgnoredWords(std::string_view context, std::string_view userName) {
    std::set<std::string> ignored;  // byte order of UTF-8 is code-point order
    for (auto& word : words(userName))
        if (longerThanOneCharacter(word)) ignored.insert(word);
    // Sender names are ignored whatever their case, so "ana" as a sender counts although the pass
    // over the whole context below would reject it.
    for (const auto& name : extractSenderNames(context))
        for (auto& word : words(name))
            if (longerThanOneCharacter(word)) ignored.insert(word);
    for (auto& word : words(context)) {
        if (!longerThanOneCharacter(word)) continue;
        // The length test above guarantees a first grapheme. Words that start with "-" or an
        // apostrophe fail the letter test and stay subject to checking.
        const auto first = Text::graphemes(word).front();
        if (!Text::isLetter(first) || !Text::isUppercase(first)) continue;
        // Compared in upper case, so "Message" at the start of a sentence is left out as well as
        // "MESSAGE". A word already added from a name stays in the set.
        if (structuralContextTokens().contains(Text::uppercased(word))) continue;
        ignored.insert(word);
    }
    return {ignored.begin(), ignored.end()};
}

bool SuggestionEngine::hasSpellingErrors(std::string_view text, std::string_view context, std::string_view userName,
                                         const SpellChecker& checker, const LanguageRecognizer& recognizer) {
    const std::string current = checker.language();
    std::string candidate = recognizer.dominantLanguage(text).value_or(current);
    std::string language = current;
    // An empty candidate would be a prefix of every available language, so it is kept out of the
    // search.
    if (!candidate.empty()) {
        for (const auto& available : checker.availableLanguages()) {
            // A prefix is enough: "en" is accepted when "en_GB" is available, and the check then
            // runs with "en" itself. Without a match the checker's current language stays.
            if (available.starts_with(candidate)) {
                language = candidate;
                break;
            }
        }
    }
    // The tag ties the ignored words to this one check; the same tag must go to the check and to
    // the closing call.
    const int tag = checker.uniqueSpellDocumentTag();
    checker.setIgnoredWords(spellIgnoredWords(context, userName), tag);
    bool misspelt = false;
    if (Text::utf16Length(text) > 0) misspelt = checker.firstMisspelling(text, 0, language, tag).has_value();
    // Ignored names must not outlive this check.
    checker.closeSpellDocument(tag);
    return misspelt;
}

}  // namespace marlow::engine
