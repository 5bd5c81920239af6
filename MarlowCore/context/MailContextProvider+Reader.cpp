/*
 * Supplies what the shared provider interface asks about Mail: the single instance, the bundle it
 * serves, its behaviour overrides, and the hand-over of raw text to the reply-chain formatter. The
 * static objects are built on first use and returned by reference.
 */
#include "MarlowCore/context/MailContextProvider.hpp"

namespace marlow::context {

const MailContextProvider& MailContextProvider::instance() {
    static const MailContextProvider reader;
    return reader;
}

const StringSet& MailContextProvider::supportedBundleIDs() const {
    static const StringSet ids{"com.apple.mail"};
    return ids;
}

const AppContextProvider::Overrides& MailContextProvider::behaviorOverrides() const {
    static const Overrides overrides = [] {
        Overrides o;
        o.proactive.requiresSettleConfirmation = false;
        o.caret.webAreaCaretInTextSpace = true;
        o.apply.replaceViaSelectPaste = true;
        o.apply.pasteFormat = profiles::ParagraphPasteFormat::rtf;
        o.apply.richDocumentPasteReplace = true;
        o.rendering.readWebAreaFontViaMarkers = true;
        return o;
    }();
    return overrides;
}

// Mail is read only through the text of its editor.
std::string MailContextProvider::extractContext(const Element&, const Element&, const platform::Rect&) const { return {}; }

std::string MailContextProvider::formatContext(std::string_view raw) const {
    // An empty full name gives an identity that matches nobody, so each sender then keeps the
    // display name.
    return format(raw, MailIdentity::user(MailReaderSupport::fullUserName()));
}

}  // namespace marlow::context
