#include "MarlowCore/controller/ControllerSeams.hpp"

#include "MarlowCore/accessibility/InputFieldClassifier.hpp"

namespace marlow::controller {

bool FieldClassifierSeam::isSuggestibleForManualRequest(const FieldSignals& s) {
    namespace IFC = accessibility::InputFieldClassifier;
    IFC::FieldSignals signals;
    signals.role = s.role;
    signals.subrole = s.subrole;
    signals.placeholder = s.placeholder;
    signals.title = s.title;
    signals.axDescription = s.axDescription;
    signals.inCredentialForm = s.inCredentialForm;
    signals.inSearchLandmark = s.inSearchLandmark;
    static const IFC::Rules manual =
        IFC::Rules::make(IFC::Rules::standard().searchSubroles, {}, {}, {"AXSecureTextField"}, {"AXComboBox"}, {"AXLandmarkSearch"});
    return IFC::isSuggestible(signals, manual);
}

}  // namespace marlow::controller
