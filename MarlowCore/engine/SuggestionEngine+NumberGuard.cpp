#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::engine {

namespace {

// The maximal runs of ASCII digits, in order.
std::vector<std::string_view> numbers(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The run as a signed 64-bit integer; nothing when it does not fit.
std::optional<std::int64_t> asInt64(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

bool SuggestionEngine::ghostFabricatesNumber(std::string_view ghost, std::string_view context) {
    const auto ghostNumbers = numbers(ghost);
    if (ghostNumbers.empty()) return false;
    std::unordered_set<std::string_view> texts;
    std::unordered_set<std::int64_t> values;
    for (auto n : numbers(context)) {
        texts.insert(n);
        if (auto v = asInt64(n)) values.insert(*v);
    }
    for (auto g : ghostNumbers) {
        if (texts.contains(g)) continue;
        auto value = asInt64(g);
        if (!value || values.empty()) return true;
        // One above a number of the context: the next step of a sequence ("step 3" after "step 2").
        if (values.contains(*value - 1)) continue;
        return true;
    }
    return false;
}

}  // namespace marlow::engine
