#pragma once
#include <string_view>

#include "platform/foundation/Regex.hpp"

// The fixed patterns of the readers (sites and chat applications), compiled once on first use. A
// pattern that does not compile is a programming error: the process stops with a message naming
// the owning source file.
namespace marlow::context::SiteReaderPatterns {

platform::Regex compiled(std::string_view pattern, std::string_view owner,
                         platform::RegexOptions options = platform::RegexOptions::none);

// "\s+"
const platform::Regex& whitespaceRuns();

}  // namespace marlow::context::SiteReaderPatterns
