#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Budgeting and comparing website-observation blocks ("WEBSITE_OBSERVATION" and its lines).
namespace marlow::context::GenericWebsiteObservation {

// The block without its focus and own-text lines and without the positions of its item lines:
// equal for two observations of the same page content.
std::string fingerprint(std::string_view block);

// The block cut to `maxChars` characters: the header, focus and own-text lines stay, and of the
// other lines those nearest the end that still fit; the empty text when too little room is left.
std::string trim(std::string_view block, std::ptrdiff_t maxChars);

}  // namespace marlow::context::GenericWebsiteObservation
