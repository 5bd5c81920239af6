#pragma once
#include <string>

namespace veilo {

// The font of a text run as an element reports it.
struct AXFontDescriptor {
    std::string name;
    double pointSize = 0;
    bool operator==(const AXFontDescriptor&) const = default;
};

}  // namespace veilo
