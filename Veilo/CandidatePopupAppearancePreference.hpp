#pragma once

namespace veilo {

// Whether the popup follows the system appearance or is forced light or dark (decided from the
// host field's pixels).
enum class CandidatePopupAppearancePreference { system, light, dark };

}  // namespace veilo
