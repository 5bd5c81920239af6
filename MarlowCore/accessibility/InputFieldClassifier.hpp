#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Veilo/AXSourceElement.hpp"

namespace marlow::accessibility {

// Whether a focused text element may receive suggestions at all: recipient fields, search fields,
// password fields, combo boxes, fields of a sign-in form and fields inside a page's search region
// are excluded. The signals are read once through the element interface, so live and recorded
// elements are classified alike.
namespace InputFieldClassifier {

struct FieldSignals {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> placeholder;
    std::optional<std::string> title;
    std::optional<std::string> axDescription;
    bool inCredentialForm = false;
    bool inSearchLandmark = false;
    bool operator==(const FieldSignals&) const = default;

    // Reads the five labels and roles, then the two neighbourhood flags (always under the standard
    // rules).
    static FieldSignals read(const veilo::AXSourceElementPtr& element);
};

struct Rules {
    std::set<std::string> utilityRoles;
    std::set<std::string> searchSubroles;
    std::set<std::string> searchLandmarkSubroles;
    std::set<std::string> secureSubroles;
    std::set<std::string> exactUtilityLabels;
    std::vector<std::string> utilityPhrases;
    bool operator==(const Rules&) const = default;

    static Rules make(std::set<std::string> searchSubroles, std::set<std::string> exactUtilityLabels, std::vector<std::string> utilityPhrases,
                      std::set<std::string> secureSubroles, std::set<std::string> utilityRoles,
                      std::set<std::string> searchLandmarkSubroles);
    static const Rules& standard();
};

bool isSuggestible(const FieldSignals& signals, const Rules& rules);
bool isSecureField(const FieldSignals& signals, const Rules& rules);
// Whether a secure field lies near the element: among the other children of its nearest
// `maxHops` ancestors, never through a web area, window or application; `budget` bounds the
// elements examined over all hops.
bool inCredentialForm(const veilo::AXSourceElementPtr& element, const Rules& rules, int budget, int maxHops);
// Whether one of the element's nearest `budget` ancestors is a search landmark.
bool inSearchLandmark(const veilo::AXSourceElementPtr& element, const Rules& rules, int budget);
// The role-only test for a page field no site reader handles (no label is judged).
bool permitsWebsiteAssessment(const FieldSignals& signals);
// The completion test for a browser field: a text field or area, or an editable web area.
bool permitsWebsiteCompletion(const FieldSignals& signals, bool editableWebArea);

}  // namespace InputFieldClassifier

}  // namespace marlow::accessibility
