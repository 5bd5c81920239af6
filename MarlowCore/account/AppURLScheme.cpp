#include "MarlowCore/account/AppURLScheme.hpp"

#include "platform/foundation/Bundle.hpp"

namespace marlow::account {

namespace AppURLScheme {

std::string scheme(const platform::Bundle& bundle) {
    const platform::PropertyValue* types = bundle.infoValue("CFBundleURLTypes");
    if (types && types->arrayValue()) {
        for (const auto& type : *types->arrayValue()) {
            const auto* entry = type.dictionaryValue();
            if (!entry) continue;
            auto schemes = entry->find("CFBundleURLSchemes");
            if (schemes == entry->end() || !schemes->second.arrayValue()) continue;
            for (const auto& value : *schemes->second.arrayValue()) {
                const std::string* s = value.stringValue();
                if (s && (*s == "marlow" || s->starts_with("marlow-"))) return *s;
            }
        }
    }
    return "marlow";
}

}  // namespace AppURLScheme

}  // namespace marlow::account
