#pragma once
#include "MarlowCore/context/WebHosts.hpp"

namespace marlow::profiles {

// The host table lives with the context readers; the profile code names it from here.
namespace WebHosts = context::WebHosts;

}  // namespace marlow::profiles
