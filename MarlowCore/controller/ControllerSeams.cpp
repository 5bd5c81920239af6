/*
 * Copies the controller's field signals into the classifier's own struct and judges them for a
 * manual request under a separate rule set.
 */
#include "MarlowCore/controller/ControllerSeams.hpp"

#include "MarlowCore/accessibility/InputFieldClassifier.hpp"

namespace marlow::controller {

accessibility::InputFieldClassifier::FieldSignals classifierSignals(const FieldSignals& s) {
    // Copied field by field: a signal added to both structs but not here would reach the
    // classifier as its default.
    accessibility::InputFieldClassifier::FieldSignals out;
    out.role = s.role;
    out.subrole = s.subrole;
    out.placeholder = s.placeholder;
    out.title = s.title;
    out.axDescription = s.axDescription;
    out.inCredentialForm = s.inCredentialForm;
    out.inSearchLandmark = s.inSearchLandmark;
    return out;
}

bool FieldClassifierSeam::isSuggestibleForManualRequest(const FieldSignals& s) {
    namespace IFC = accessibility::InputFieldClassifier;
    const IFC::FieldSignals signals = classifierSignals(s);
    // Built on the first call and then reused. The search subroles come from the standard rules,
    // so both sets agree on them.
    static const IFC::Rules manual =
        IFC::Rules::make(IFC::Rules::standard().searchSubroles, {}, {}, {"AXSecureTextField"}, {"AXComboBox"}, {"AXLandmarkSearch"});
    return IFC::isSuggestible(signals, manual);
}

}  // namespace marlow::controller
