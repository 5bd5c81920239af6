#pragma once
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "masking/PrivacyFilter.hpp"

namespace marlow::gating {

// Decisions about what the masker returned, before a request is sent.
namespace PrivacyMaskPolicy {

// Placeholder labels under which the span model sometimes files a bare weekday name.
const std::set<std::string>& weekdayFalsePositiveLabels();

// Full weekday names, folded (case and width; diacritics kept): the English ones and every
// available locale's Gregorian weekday names, format and stand-alone. Built once, on first use.
const std::unordered_set<std::string>& fullWeekdayNames();

struct Masked {
    std::vector<std::string> fields;
    Hushmark::RestoreMap restore;
    bool operator==(const Masked&) const = default;
};

// Puts back values that are a single weekday name hidden under a date-of-birth or address
// placeholder, and drops their entries from the map (an entry that no field holds stays).
Masked restoringSafeWeekdayFalsePositives(std::vector<std::string> fields, Hushmark::RestoreMap restore);

}  // namespace PrivacyMaskPolicy

}  // namespace marlow::gating
