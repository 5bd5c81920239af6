#pragma once
#include "MarlowCore/profiles/WebHosts.hpp"

namespace marlow::context {

// The host table lives with the profiles; the context readers name it from here.
namespace WebHosts = profiles::WebHosts;

}  // namespace marlow::context
