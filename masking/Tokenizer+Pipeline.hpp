#pragma once
// The parts of a built tokenizer; shared by the tokenizer's loading and encoding code only.
#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "masking/PrecompiledCharsMap.hpp"
#include "masking/Tokenizer.hpp"
#include "masking/UnigramModel.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark {

struct AddedToken {
    std::int64_t id = 0;
    std::string content;
    bool singleWord = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = false;
    bool special = false;
};

// Finds added tokens in a text: at the leftmost position where any token starts, the longest one.
class AddedTokenMatcher {
public:
    void add(const std::string& content, std::size_t tokenIndex);
    bool empty() const { return nodes_.size() == 1; }
    // Whether some token starts with this byte (a cheap test before the lookup).
    bool mayStartWith(unsigned char byte) const { return firstBytes_[byte]; }
    struct Match {
        std::size_t length;
        std::size_t tokenIndex;
    };
    std::optional<Match> longestAt(std::string_view text, std::size_t position) const;

private:
    struct Node {
        std::map<unsigned char, std::size_t> children;
        std::optional<std::size_t> tokenIndex;
    };
    std::vector<Node> nodes_{1};
    std::array<bool, 256> firstBytes_{};
};

// A "Replace" regular expression (ICU syntax), run with ICU's time limit on every search: a pattern
// that backtracks without end fails the encoding instead of holding the masking executor.
// Immutable; copies share the compiled pattern and may be used from any thread.
class ReplacePattern {
public:
    // Steps of ICU's match engine one search may take (on the order of milliseconds each).
    static constexpr int timeLimit = 100;

    // Fails with the reason when the pattern does not compile.
    static std::expected<ReplacePattern, std::string> make(std::string_view pattern);
    // Every match replaced by `content`, taken literally; none when a search ran out of time.
    std::optional<std::string> replacingAll(std::string_view text, std::string_view content) const;

private:
    struct Impl;
    explicit ReplacePattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

namespace Normalizers {
struct Strip {
    bool left = true;
    bool right = true;
};
struct Replace {
    std::string pattern;  // literal text when `regex` is absent
    std::optional<ReplacePattern> regex;
    std::string content;
};
struct UnicodeForm {
    platform::Text::NormalizationForm form;
};
struct Lowercase {};
struct Precompiled {
    PrecompiledCharsMap map;
};
}  // namespace Normalizers
using NormalizerStep = std::variant<Normalizers::Strip, Normalizers::Replace, Normalizers::UnicodeForm,
                                    Normalizers::Lowercase, Normalizers::Precompiled>;

struct Metaspace {
    enum class Prepend { always, first, never };
    std::string replacement = "\u2581";
    Prepend prepend = Prepend::always;
    bool split = true;
};

struct Tokenizer::Pipeline {
    std::vector<AddedToken> addedTokens;
    AddedTokenMatcher rawTokens;         // matched in the text as given
    AddedTokenMatcher normalizedTokens;  // matched in the normalized text
    std::unordered_map<std::string, std::int64_t> addedIds;
    std::vector<NormalizerStep> normalizers;
    std::vector<Metaspace> preTokenizers;
    UnigramModel model;
};

}  // namespace Hushmark
