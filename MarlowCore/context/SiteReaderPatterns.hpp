#pragma once
#include <string_view>

#include "platform/foundation/Regex.hpp"

// The fixed patterns of the site readers, compiled once on first use. A pattern that does not
// compile is a programming error: the process stops with a message naming the owning source file.
namespace marlow::context::SiteReaderPatterns {

platform::Regex compiled(std::string_view pattern, std::string_view owner);

// "\s+"
const platform::Regex& whitespaceRuns();

}  // namespace marlow::context::SiteReaderPatterns
