#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace veilo {

// The host of a web page address: only "http" and "https" addresses (any case) with a non-empty
// host count; the host comes back lower-cased.
std::optional<std::string> webPageHost(std::string_view address);

}  // namespace veilo
