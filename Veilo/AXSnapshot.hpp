#pragma once
#include <memory>

#include "Veilo/LiveAXElement.hpp"

namespace veilo {

// One read of a live window in which each element is asked for each attribute at most once. The
// elements of a snapshot are live elements that remember what the tree answered, so helpers that
// walk the same part of the window again (a reader's searches, its reply target, its group test)
// read it from memory instead of through the guard. An element met again through another road
// (a parent, a child, the focused field) is the same object. A snapshot does not follow later
// changes of the window: it is made for one read and let go after it. Parameterized reads (ranges,
// bounds, fonts) and the selection are not remembered.
//
// Inside a batch of the guard a snapshot must be made by the batch's own work: a batch that starts
// over after an overrun read replays the reads already answered, and a snapshot kept from the
// attempt before would make fewer reads than the replay expects.
class AXSnapshot {
public:
    AXSnapshot();
    ~AXSnapshot();
    AXSnapshot(const AXSnapshot&) = delete;
    AXSnapshot& operator=(const AXSnapshot&) = delete;

    // The snapshot's element for `element` when it is live; any other element (a recorded one,
    // one of a snapshot already, null) is answered unchanged.
    AXSourceElementPtr element(const AXSourceElementPtr& element);
    AXSourceElementPtr element(const AX::Element& handle);

    struct Nodes;

private:
    std::shared_ptr<Nodes> nodes_;
};

}  // namespace veilo
