#include "MarlowCore/context/TranscriptLedger.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace marlow::context::TranscriptLedger {

namespace {

namespace Text = platform::Text;

// About two hundred full transcripts: far more than a request looks back on.
constexpr std::size_t capacity = 8192;

struct Ledger {
    std::mutex mutex;
    // Each remembered line, and whether any write of it took its sender from text.
    std::unordered_map<std::string, bool> lines;
    std::deque<std::string> order;
};

Ledger& ledger() {
    static Ledger* const instance = new Ledger;  // never destroyed: readers may run during exit
    return *instance;
}

// The line as the ladder passes it on, without the gate's seal.
std::string ledgerKey(std::string_view line) {
    std::string out = Text::replacingOccurrences(Text::replacingOccurrences(line, "\xEF\xBB\xBF", ""), "\xEF\xBF\xBC", "");
    out = Text::replacingOccurrences(out, decidedLineSeal, "");
    return std::string(Text::trimmed(out, Text::CharacterSet::whitespaces));
}

std::vector<std::string_view> lineFeedLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto lineFeed = text.find('\n', start);
        if (lineFeed == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, lineFeed - start));
        start = lineFeed + 1;
    }
}

}  // namespace

void recordWritten(std::string_view line, Sender sender) {
    std::string key = ledgerKey(line);
    if (key.find('|') == std::string::npos) return;
    const bool typed = sender == Sender::typed;
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    const auto [at, inserted] = l.lines.try_emplace(key, typed);
    if (!inserted) {
        at->second = at->second || typed;
        return;
    }
    l.order.push_back(std::move(key));
    if (l.order.size() > capacity) {
        l.lines.erase(l.order.front());
        l.order.pop_front();
    }
}

bool wrote(std::string_view line) {
    const std::string key = ledgerKey(line);
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    const auto at = l.lines.find(key);
    return at != l.lines.end() && !at->second;
}

void carryOver(std::string_view before, std::string_view after) {
    if (before == after) return;
    const auto from = lineFeedLines(before);
    const auto to = lineFeedLines(after);
    if (from.size() != to.size()) return;
    for (std::size_t i = 0; i < from.size(); ++i)
        if (from[i] != to[i] && wrote(from[i])) recordWritten(to[i]);
}

}  // namespace marlow::context::TranscriptLedger
