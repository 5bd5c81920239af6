#include "MarlowCore/account/AppURLScheme.hpp"

#include <algorithm>

#include "platform/foundation/Bundle.hpp"

namespace marlow::account {

namespace AppURLScheme {

std::string scheme(const platform::Bundle& bundle) {
    const platform::PropertyValue* types = bundle.infoValue("CFBundleURLTypes");
    if (!types || !types->arrayValue()) return base;
    // The declaration is an array of dictionaries, or it declares nothing.
    for (const auto& type : *types->arrayValue())
        if (!type.dictionaryValue()) return base;
    for (const auto& type : *types->arrayValue()) {
        const auto* entry = type.dictionaryValue();
        auto schemes = entry->find("CFBundleURLSchemes");
        if (schemes == entry->end() || !schemes->second.arrayValue()) continue;
        const auto& list = *schemes->second.arrayValue();
        // A list with anything but text in it is skipped whole.
        if (!std::all_of(list.begin(), list.end(), [](const platform::PropertyValue& v) { return v.stringValue() != nullptr; }))
            continue;
        for (const auto& value : list) {
            const std::string& s = *value.stringValue();
            if (s == base || s.starts_with(std::string(base) + "-")) return s;
        }
    }
    return base;
}

std::string current() { return scheme(platform::Bundle::main()); }

std::string url(const std::string& host) { return current() + "://" + host; }

}  // namespace AppURLScheme

}  // namespace marlow::account
