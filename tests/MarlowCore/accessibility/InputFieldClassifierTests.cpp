/*
 * Checks the rules that decide whether a text field may get suggestions and whether a website may
 * be assessed or completed. Label and role tests fill a FieldSignals by hand, so that a single
 * signal decides. Tests of the surroundings build a recorded element tree, walk to the field by
 * child indexes and climb from there looking for password fields or a search landmark.
 * FieldSignals::read joins the two halves by filling the same signals from an element in such a
 * tree.
 */
#include <gtest/gtest.h>

#include "tests/support/AXFixtureBuilder.hpp"
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace input_field_classifier_tests {

using namespace marlow::accessibility;
using namespace marlow::accessibility::InputFieldClassifier;
using testsupport::AXNode;
using veilo::RecordedAXElement;

namespace {

// Follows one child index per level, so {0, 0, 0} is the first child of the first child of the
// root's first child. An empty path gives the root itself.
std::shared_ptr<RecordedAXElement> at(const std::shared_ptr<RecordedAXElement>& root, std::vector<std::size_t> path) {
    auto e = root;
    for (auto i : path) e = e->childElements().at(i);
    return e;
}

// The role stays AXTextField whatever the labels are, which leaves the labels to decide the
// outcome. A label left at nullopt is absent, which is not the same signal as an empty string.
FieldSignals labelled(std::optional<std::string> placeholder, std::optional<std::string> title = std::nullopt,
                      std::optional<std::string> description = std::nullopt) {
    FieldSignals s;
    s.role = "AXTextField";
    s.placeholder = std::move(placeholder);
    s.title = std::move(title);
    s.axDescription = std::move(description);
    return s;
}

}  // namespace

TEST(InputFieldClassifier, LabelsThatMarkUtilityFields) {
    struct Case {
        FieldSignals signals;
        bool suggestible;
    };
    // "to do" passes because one of its words is no utility label, while "cc bcc" is refused
    // because both are, even with a no-break space (C2 A0) next to the plain one. "Research notes"
    // is refused because "search" also counts inside a longer word. ":::", the lone ellipses (E2
    // 80 A6) and the blanks leave no word at all, and "every word is a utility label" must not
    // hold for an empty list.
    const std::vector<Case> cases = {
        {labelled("To:"), false},
        {labelled(std::nullopt, std::nullopt, "Recipients\xE2\x80\xA6"), false},
        {labelled("Search..."), false},
        {labelled("Find people"), false},
        {labelled("Research notes"), false},
        {labelled(std::nullopt, "cc bcc"), false},
        {labelled(std::nullopt, "cc\xC2\xA0 bcc"), false},
        {labelled(std::nullopt, "to do"), true},
        {labelled(":::"), true},
        {labelled("\xE2\x80\xA6 \xE2\x80\xA6"), true},
        {labelled("   "), true},
        {labelled("Write a message"), true},
        {labelled("  TO  "), false},
        {labelled("Reply::\xE2\x80\xA6"), true},
    };
    for (const auto& c : cases) {
        // All the cases share one expectation, so the trace with the three labels is what tells
        // which case failed.
        SCOPED_TRACE(c.signals.placeholder.value_or("") + "|" + c.signals.title.value_or("") + "|" + c.signals.axDescription.value_or(""));
        EXPECT_EQ(isSuggestible(c.signals, Rules::standard()), c.suggestible);
    }
}

TEST(InputFieldClassifier, LabelsCompareByCanonicalEquivalence) {
    // Rules given in one normal form match labels in the other: "Ä" precomposed (U+00C4) and
    // decomposed (A U+0308).
    const std::string precomposed = "\xC3\x84rger", decomposed = "A\xCC\x88rger";
    // The rules are given in lower case while the labels start with a capital, so each match also
    // has to ignore case. A hex escape takes in every hex digit after it: here the "r" ends it,
    // but a word going on with a letter from a to f would need its literal split.
    const std::string lowerPrecomposed = "\xC3\xA4rger", lowerDecomposed = "a\xCC\x88rger";
    struct Case {
        std::set<std::string> exact;
        std::vector<std::string> phrases;
        std::string label;
        bool suggestible;
    };
    const Case cases[] = {
        {{lowerPrecomposed}, {}, decomposed, false},
        {{lowerDecomposed}, {}, precomposed, false},
        {{lowerPrecomposed}, {}, decomposed + " " + precomposed, false},  // every word is a utility label
        {{}, {lowerDecomposed}, "Kein " + precomposed + " bitte", false},  // a phrase inside the label
        {{}, {lowerPrecomposed}, "Kein " + decomposed, false},
        {{lowerPrecomposed}, {}, "A", true},  // the base letter alone is another label
    };
    for (const auto& c : cases) {
        // Only the exact labels and the phrases of the case are filled in, so the standard rules
        // cannot cause a refusal here.
        const auto rules = Rules::make({}, c.exact, c.phrases, {}, {}, {});
        EXPECT_EQ(isSuggestible(labelled(c.label), rules), c.suggestible) << c.label;
    }
}

TEST(InputFieldClassifier, RolesAndSubrolesWinOverLabels) {
    // The first pair names its type because the list's element type is deduced from it; the bare
    // braces after it give none. The empty string stands for no subrole.
    for (auto [role, subrole] : {std::pair<std::string, std::string>{"AXTextField", "AXSearchField"},
                                 {"AXTextField", "AXSecureTextField"},
                                 {"AXComboBox", ""}}) {
        // The first test accepts this label, so a refusal here comes from the role or the subrole.
        FieldSignals s = labelled("Write a message");
        s.role = role;
        if (!subrole.empty()) s.subrole = subrole;
        EXPECT_FALSE(isSuggestible(s, Rules::standard())) << role << " " << subrole;
        EXPECT_FALSE(permitsWebsiteAssessment(s)) << role << " " << subrole;
    }
    // No role is set: the subrole alone has to mark the field as secure.
    FieldSignals secure;
    secure.subrole = "AXSecureTextField";
    EXPECT_TRUE(isSecureField(secure, Rules::standard()));
    EXPECT_FALSE(isSecureField(labelled("x"), Rules::standard()));
    FieldSignals flagged = labelled("Message");
    flagged.inCredentialForm = true;
    EXPECT_FALSE(isSuggestible(flagged, Rules::standard()));
    // Cleared before the landmark flag is set, so that each refusal rests on one flag alone.
    flagged.inCredentialForm = false;
    flagged.inSearchLandmark = true;
    EXPECT_FALSE(isSuggestible(flagged, Rules::standard()));
}

TEST(InputFieldClassifier, WebsiteTestsJudgeRolesOnly) {
    // "To" would rule out suggestions, but the label has no say in this decision.
    EXPECT_TRUE(permitsWebsiteAssessment(labelled("To")));
    struct Case {
        std::optional<std::string> role;
        bool editable;
        bool permitted;
    };
    // The text roles are permitted even when not reported as editable, a web area only when it is.
    // For a group or an absent role, being editable does not help.
    for (const auto& c : {Case{"AXTextArea", false, true}, Case{"AXTextField", false, true}, Case{"AXWebArea", true, true},
                          Case{"AXWebArea", false, false}, Case{"AXGroup", true, false}, Case{std::nullopt, true, false}}) {
        FieldSignals s;
        s.role = c.role;
        EXPECT_EQ(permitsWebsiteCompletion(s, c.editable), c.permitted) << c.role.value_or("<none>") << c.editable;
    }
}

TEST(InputFieldClassifier, CredentialFormIsFoundAmongNearAncestorsChildren) {
    // field's grandparent group holds a password field.
    auto root = RecordedAXElement::make(AXNode("AXWindow").children({
        AXNode("AXGroup").children({
            AXNode("AXGroup").children({AXNode("AXTextField")}),
            AXNode("AXGroup").children({AXNode("AXTextField").subrole("AXSecureTextField")}),
        }),
    }).build());
    auto field = at(root, {0, 0, 0});
    EXPECT_TRUE(inCredentialForm(field, Rules::standard(), 64, 3));
    EXPECT_TRUE(FieldSignals::read(field).inCredentialForm);
    // With no hops allowed, no ancestor's children are looked at, however large the budget.
    EXPECT_FALSE(inCredentialForm(field, Rules::standard(), 64, 0));
    // The budget counts every element examined over all hops.
    EXPECT_FALSE(inCredentialForm(field, Rules::standard(), 1, 3));
    // The elements examined are the field, then the second inner group, then the password field
    // below it. A budget of 2 ends one short and 3 just reaches it.
    EXPECT_FALSE(inCredentialForm(field, Rules::standard(), 2, 3));
    EXPECT_TRUE(inCredentialForm(field, Rules::standard(), 3, 3));
}

TEST(InputFieldClassifier, CredentialSearchStopsAtTheBudgetOfSixtyFourElements) {
    // With 62 fillers the password field is the 64th element examined (1 + 62 + 1) and is still
    // found; with 63 it is the 65th, one past the budget.
    for (auto [fillers, expected] : {std::pair{62, true}, std::pair{63, false}}) {
        std::vector<AXNode> siblings;
        // Placed first so that the path {0, 0, 0} leads to the field whatever the number of
        // fillers. The password field goes last, behind all of them.
        siblings.push_back(AXNode("AXGroup").children({AXNode("AXTextField")}));
        for (int i = 0; i < fillers; ++i) siblings.push_back(AXNode("AXStaticText"));
        siblings.push_back(AXNode("AXTextField").subrole("AXSecureTextField"));
        auto root = RecordedAXElement::make(AXNode("AXWindow").children({AXNode("AXGroup").children(siblings)}).build());
        // Hop 1 examines the field itself; hop 2 the group's other children: 1 + fillers + 1.
        EXPECT_EQ(inCredentialForm(at(root, {0, 0, 0}), Rules::standard(), 64, 3), expected) << fillers;
    }
}

TEST(InputFieldClassifier, ASiblingOfTheWebAreaIsNeverInACredentialForm) {
    auto root = RecordedAXElement::make(AXNode("AXWebArea").children({
        AXNode("AXTextField"),
        AXNode("AXTextField").subrole("AXSecureTextField"),
    }).build());
    // The field's parent is the web area, where the climb ends before the children are examined,
    // so even a password field right beside it does not count.
    EXPECT_FALSE(inCredentialForm(at(root, {0}), Rules::standard(), 64, 3));
    // A focused secure field counts as in a credential form (it is among the first hop's children).
    auto form = RecordedAXElement::make(AXNode("AXGroup").children({AXNode("AXTextField").subrole("AXSecureTextField")}).build());
    EXPECT_TRUE(inCredentialForm(at(form, {0}), Rules::standard(), 64, 3));
}

TEST(InputFieldClassifier, SearchLandmarkAmongAncestors) {
    auto root = RecordedAXElement::make(AXNode("AXWebArea").children({
        AXNode("AXGroup").subrole("AXLandmarkSearch").children({AXNode("AXGroup").children({AXNode("AXTextField")})}),
    }).build());
    auto field = at(root, {0, 0, 0});
    EXPECT_TRUE(inSearchLandmark(field, Rules::standard(), 16));
    // The nearest ancestor is a plain group and the landmark is the second one, so a limit of 1
    // stops just below it. Zero and negative limits look at no ancestor.
    EXPECT_FALSE(inSearchLandmark(field, Rules::standard(), 1));
    EXPECT_FALSE(inSearchLandmark(field, Rules::standard(), 0));
    EXPECT_FALSE(inSearchLandmark(field, Rules::standard(), -3));
    EXPECT_FALSE(FieldSignals::read(field).inCredentialForm);
    EXPECT_TRUE(FieldSignals::read(field).inSearchLandmark);
    // The climb stops at a web area, unless the web area itself is the landmark.
    auto outside = RecordedAXElement::make(AXNode("AXGroup").subrole("AXLandmarkSearch").children({
        AXNode("AXWebArea").children({AXNode("AXTextField")}),
    }).build());
    EXPECT_FALSE(inSearchLandmark(at(outside, {0, 0}), Rules::standard(), 16));
    auto itself = RecordedAXElement::make(AXNode("AXWebArea").subrole("AXLandmarkSearch").children({AXNode("AXTextField")}).build());
    // The web area's own subrole has to be tested before the climb stops there; with the two steps
    // swapped this would fail while the case above still passed.
    EXPECT_TRUE(inSearchLandmark(at(itself, {0}), Rules::standard(), 16));
}

TEST(InputFieldClassifier, SignalsAreReadFromTheElement) {
    auto root = RecordedAXElement::make(AXNode("AXWindow").children({
        AXNode("AXTextField").subrole("AXContentField").placeholder("To:").title("Recipient").description("Mail"),
    }).build());
    // The three labels all differ, so a read that mixed up two of them would fail below.
    const auto s = FieldSignals::read(at(root, {0}));
    EXPECT_EQ(s.role, "AXTextField");
    EXPECT_EQ(s.subrole, "AXContentField");
    EXPECT_EQ(s.placeholder, "To:");
    EXPECT_EQ(s.title, "Recipient");
    EXPECT_EQ(s.axDescription, "Mail");
    // The placeholder "To:" is enough for the refusal, which takes the signals from the element
    // through to the decision.
    EXPECT_FALSE(isSuggestible(s, Rules::standard()));
}

}  // namespace input_field_classifier_tests
