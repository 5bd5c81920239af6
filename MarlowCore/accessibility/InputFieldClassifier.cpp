/*
 * Decides from a field's role, labels and surroundings whether it is a place for writing or a
 * utility such as a search box, recipient line or password form. FieldSignals::read gathers
 * everything that needs the element tree, and the decisions then work on those signals and a set
 * of Rules alone. The two tree searches are capped by budgets and answer false when they run out.
 * The website checks reuse isSuggestible with rules that carry no label words.
 */
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace InputFieldClassifier {

namespace {

// Caps for the walks in FieldSignals::read: elements examined for a secure field, ancestors
// climbed while looking, and ancestors tested for a search landmark.
constexpr int signalCredentialBudget = 64;
constexpr int signalCredentialHops = 3;
constexpr int signalLandmarkBudget = 16;

const std::set<std::string>& containerRoots() {
    static const std::set<std::string> roots{"AXWebArea", "AXWindow", "AXApplication"};
    return roots;
}

bool in(const std::optional<std::string>& value, const std::set<std::string>& set) { return value && set.contains(*value); }

// With no labels or phrases labelIsUtility can never be true, so a text field titled "Search"
// passes, while secure fields, search subroles and combo boxes are still refused.
const Rules& roleOnlyRules() {
    static const Rules rules =
        Rules::make(Rules::standard().searchSubroles, {}, {}, {"AXSecureTextField"}, {"AXComboBox"}, {"AXLandmarkSearch"});
    return rules;
}

// Lower-cased, trimmed, without trailing colons, ellipses and one trailing "...". Comparisons of
// labels are by canonical equivalence (a precomposed and a decomposed letter are the same).
std::string normalisedLabel(std::string_view label) {
    std::string text(platform::Text::trimmed(platform::Text::lowercased(label)));
    if (text.empty()) return text;
    // Loops because the endings can be stacked: "To:…" loses the ellipsis, then the colon, and
    // becomes "to". The ellipsis character is three bytes in UTF-8, hence the resize by 3.
    for (;;) {
        if (text.ends_with(':')) text.pop_back();
        else if (text.ends_with("\xE2\x80\xA6")) text.resize(text.size() - 3);
        else break;
    }
    if (text.ends_with("...")) text.resize(text.size() - 3);
    return std::string(platform::Text::trimmed(text));
}

// Set membership by canonical equivalence: the rules' labels may be in any normal form.
bool isExactUtilityLabel(const std::string& label, const Rules& rules) {
    // The byte-wise lookup settles the common case; only a miss pays for comparing against each
    // label.
    if (rules.exactUtilityLabels.contains(label)) return true;
    return std::any_of(rules.exactUtilityLabels.begin(), rules.exactUtilityLabels.end(),
                       [&](const std::string& exact) { return platform::Text::equals(exact, label); });
}

std::vector<std::string> words(std::string_view label) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    };
    std::size_t at = 0;
    while (at < label.size()) {
        std::size_t length = 0;
        const char32_t scalar = platform::Text::scalarAt(label, at, &length);
        // A zero length would leave the loop stuck at the same offset, so it advances by at least
        // one byte.
        if (length == 0) length = 1;
        if (scalar == U' ' || scalar == U'\u00A0') flush();
        else current.append(label.substr(at, length));
        at += length;
    }
    flush();
    return out;
}

bool labelIsUtility(const std::optional<std::string>& label, const Rules& rules) {
    if (!label) return false;
    const std::string normalised = normalisedLabel(*label);
    if (normalised.empty()) return false;
    if (isExactUtilityLabel(normalised, rules)) return true;
    const auto pieces = words(normalised);
    // Accepts labels made up wholly of utility words: "cc bcc" counts, while "to do" does not
    // because "do" is no such word.
    if (pieces.size() >= 2 && std::all_of(pieces.begin(), pieces.end(), [&](const std::string& w) { return isExactUtilityLabel(w, rules); }))
        return true;
    // Phrases match anywhere in the label, so "search the web" is caught by "search".
    for (const auto& phrase : rules.utilityPhrases) {
        if (platform::Text::contains(normalised, phrase)) return true;
    }
    return false;
}

// Depth-first search whose visited count is shared with the caller through the reference. Once the
// budget is passed, the next increment at each outer level exceeds it too, so the whole recursion
// unwinds with false, meaning "not found within budget".
bool containsSecureField(const veilo::AXSourceElementPtr& element, const Rules& rules, int budget, int& visited) {
    for (const auto& child : element->children()) {
        if (++visited > budget) return false;
        if (in(child->subrole(), rules.secureSubroles)) return true;
        if (containsSecureField(child, rules, budget, visited)) return true;
    }
    return false;
}

}  // namespace

// Five of the six parameters have the same type, so arguments in the wrong order still compile.
Rules Rules::make(std::set<std::string> searchSubroles, std::set<std::string> exactUtilityLabels, std::vector<std::string> utilityPhrases,
                  std::set<std::string> secureSubroles, std::set<std::string> utilityRoles, std::set<std::string> searchLandmarkSubroles) {
    Rules r;
    r.utilityRoles = std::move(utilityRoles);
    r.searchSubroles = std::move(searchSubroles);
    r.searchLandmarkSubroles = std::move(searchLandmarkSubroles);
    r.secureSubroles = std::move(secureSubroles);
    r.exactUtilityLabels = std::move(exactUtilityLabels);
    r.utilityPhrases = std::move(utilityPhrases);
    return r;
}

const Rules& Rules::standard() {
    // Labels are lower-cased before they are compared, so entries here must be lower case to
    // match.
    static const Rules rules = make({"AXSearchField"}, {"to", "cc", "bcc", "recipient", "recipients"}, {"search", "find"},
                                    {"AXSecureTextField"}, {"AXComboBox"}, {"AXLandmarkSearch"});
    return rules;
}

// The tree walks use the standard rules, whatever rules the signals are judged by later. A null
// element yields empty signals, which isSuggestible accepts but permitsWebsiteCompletion refuses
// for want of a role.
FieldSignals FieldSignals::read(const veilo::AXSourceElementPtr& element) {
    FieldSignals s;
    if (!element) return s;
    s.role = element->role();
    s.subrole = element->subrole();
    s.placeholder = element->placeholderValue();
    s.title = element->title();
    s.axDescription = element->axDescription();
    s.inCredentialForm = InputFieldClassifier::inCredentialForm(element, Rules::standard(), signalCredentialBudget, signalCredentialHops);
    s.inSearchLandmark = InputFieldClassifier::inSearchLandmark(element, Rules::standard(), signalLandmarkBudget);
    return s;
}

bool isSecureField(const FieldSignals& signals, const Rules& rules) { return in(signals.subrole, rules.secureSubroles); }

bool isSuggestible(const FieldSignals& signals, const Rules& rules) {
    if (in(signals.subrole, rules.secureSubroles)) return false;
    if (in(signals.subrole, rules.searchSubroles)) return false;
    if (in(signals.role, rules.utilityRoles)) return false;
    if (signals.inSearchLandmark || signals.inCredentialForm) return false;
    for (const auto* label : {&signals.placeholder, &signals.title, &signals.axDescription}) {
        if (labelIsUtility(*label, rules)) return false;
    }
    return true;
}

// Climbs up to maxHops ancestors and searches the subtrees beside the path for a secure field. The
// budget covers the whole climb and is not renewed at each hop.
bool inCredentialForm(const veilo::AXSourceElementPtr& element, const Rules& rules, int budget, int maxHops) {
    if (maxHops <= 0 || !element) return false;
    veilo::AXSourceElementPtr current = element->parent();
    veilo::AXSourceElementPtr previous;
    int visited = 0;
    for (int hop = 0; hop < maxHops; ++hop) {
        if (!current) return false;
        const std::string role = current->role().value_or(std::string());
        if (role == "AXWebArea") return false;
        // A window or application is searched only when it is the direct parent; reached later it
        // ends the climb, so unrelated parts of the interface do not count as the same form. A web
        // area ends it at any hop.
        if (hop > 0 && containerRoots().contains(role)) return false;
        for (const auto& child : current->children()) {
            // The subtree the climb came from was searched already.
            if (previous && child->isSameElement(*previous)) continue;
            if (++visited > budget) return false;
            if (in(child->subrole(), rules.secureSubroles)) return true;
            if (containsSecureField(child, rules, budget, visited)) return true;
        }
        // The budget may run out inside the last child, where the loop has no further turn to
        // notice it.
        if (visited > budget) return false;
        previous = current;
        current = current->parent();
    }
    return false;
}

// Starts at the parent, so the element's own subrole plays no part. With a budget of 16, the
// seventeenth ancestor is not examined.
bool inSearchLandmark(const veilo::AXSourceElementPtr& element, const Rules& rules, int budget) {
    if (!element) return false;
    const int limit = std::max(budget, 0);
    veilo::AXSourceElementPtr current = element->parent();
    int count = 0;
    while (current) {
        if (count == limit) return false;
        if (in(current->subrole(), rules.searchLandmarkSubroles)) return true;
        if (in(current->role(), containerRoots())) return false;
        current = current->parent();
        ++count;
    }
    return false;
}

bool permitsWebsiteAssessment(const FieldSignals& signals) { return isSuggestible(signals, roleOnlyRules()); }

// A field without a role is refused, and a web area qualifies only when the caller says it is
// editable.
bool permitsWebsiteCompletion(const FieldSignals& signals, bool editableWebArea) {
    if (!signals.role) return false;
    if (*signals.role == "AXTextArea" || *signals.role == "AXTextField") return permitsWebsiteAssessment(signals);
    if (*signals.role == "AXWebArea" && editableWebArea) return permitsWebsiteAssessment(signals);
    return false;
}

}  // namespace InputFieldClassifier

}  // namespace marlow::accessibility
