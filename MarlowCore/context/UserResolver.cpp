#include "MarlowCore/context/UserResolver.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;

UserResolver::UserResolver(const std::string& firstName, const std::string& lastName,
                           const std::vector<std::string>& handles)
    : firstName_(Text::trimmed(firstName)), lastName_(Text::trimmed(lastName)) {
    for (const auto& handle : handles) {
        std::string h = Text::lowercased(Text::trimmed(handle));
        std::size_t at = 0;
        while (at < h.size() && h[at] == '@') ++at;
        handles_.push_back(h.substr(at));
    }
}

}  // namespace marlow::context
