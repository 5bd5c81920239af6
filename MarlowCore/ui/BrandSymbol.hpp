#pragma once
#include <string_view>

namespace marlow::ui {

// Symbol names of the brand's own drawn glyphs, used where a system symbol name would go.
namespace BrandSymbol {
inline constexpr std::string_view screenRecording = "brand.screenRecording";
}  // namespace BrandSymbol

}  // namespace marlow::ui
