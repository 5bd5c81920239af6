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
                if (s && (*s == base || s->starts_with(std::string(base) + "-"))) return *s;
            }
        }
    }
    return base;
}

std::string current() { return scheme(platform::Bundle::main()); }

std::string url(const std::string& host) { return current() + "://" + host; }

}  // namespace AppURLScheme

}  // namespace marlow::account
