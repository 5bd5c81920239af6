/*
 * Copies each override that is present onto its profile field, with the code for every section
 * generated from the header's field lists.
 */
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"

namespace marlow::profiles {

void AppBehaviorProfile::applyOverrides(const Overrides& overrides) {
// Relies on the section and target names bound below; the override's name may differ, as rules
// does for placeholderRules.
#define MARLOW_APPLY_FIELD(Type, name, overrideName, defaultValue) \
    if (section.overrideName) target.name = *section.overrideName;
#define MARLOW_APPLY_SECTION(Profile, OverridesType, member, FIELDS) \
    {                                                                \
        const auto& section = overrides.member;                      \
        auto& target = member;                                       \
        FIELDS(MARLOW_APPLY_FIELD)                                   \
    }
    MARLOW_PROFILE_SECTIONS(MARLOW_APPLY_SECTION)
#undef MARLOW_APPLY_SECTION
#undef MARLOW_APPLY_FIELD
}

}  // namespace marlow::profiles
