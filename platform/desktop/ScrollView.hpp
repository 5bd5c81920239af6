#pragma once
#include <memory>

#include "platform/desktop/View.hpp"

namespace platform {

// A clipping view that shows part of a taller document view. Coordinates have their origin at the
// bottom left (y up), as the platform's scroll views: scrolling to y shows the document from y to
// y + the visible height, so the top of a document of height H is shown at y = H − visible height.
// The wheel moves a document taller than the view within its extent: its deltas count lines of
// `verticalLineScroll` points each, and a positive vertical delta shows more of what lies above.
class ScrollView final : public View {
public:
    ScrollView();
    std::shared_ptr<View> documentView() const { return document_; }
    // Replaces the document (null: none); the old one leaves the scroll view.
    void setDocumentView(std::shared_ptr<View> view);
    void scrollTo(Point documentPoint);
    Point scrollPosition() const { return position_; }
    bool scrollWheel(const InputEvent& event) override;
    bool drawsBackground = false;
    bool hasVerticalScroller = true;
    bool autohidesScrollers = true;
    double verticalLineScroll = 10;

    // The vertical scroll indicator: shown while the document is taller than the view.
    std::shared_ptr<View> verticalIndicator() const { return indicator_; }

private:
    void place();
    std::shared_ptr<View> document_;
    std::shared_ptr<View> indicator_;
    Point position_;
};

}  // namespace platform
