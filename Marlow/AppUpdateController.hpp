#pragma once

// A clean quit of a build still on update probation confirms it as healthy; a copy that stands
// down has no update controller, so the delegate calls this directly then.
namespace AppUpdateProbation {
void confirmOnTerminate();
}
