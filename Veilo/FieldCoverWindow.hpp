#pragma once
#include <memory>
#include <optional>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class ImageView;
class Panel;
}  // namespace platform

namespace veilo {

// A still picture of a text field laid over the field: the screen area of the field (with a 3 pt
// margin) captured without this program's own windows, shown in a click-through panel above
// everything, and faded out on request. While it shows, changes in the field underneath are not
// visible. Its pixels are not shared with other processes. Main thread only.
class FieldCoverWindow {
public:
    static std::shared_ptr<FieldCoverWindow> make(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~FieldCoverWindow();
    FieldCoverWindow(const FieldCoverWindow&) = delete;
    FieldCoverWindow& operator=(const FieldCoverWindow&) = delete;

    // The field frame in accessibility coordinates. A degenerate frame or a failed capture leaves
    // the cover as it was.
    void show(platform::Rect frameAX);
    // Fades out over 0.16 s, then orders out and drops the picture.
    void hide();

    static constexpr double margin = 3;
    static constexpr double fadeDuration = 0.16;

    const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
    const std::shared_ptr<platform::ImageView>& imageView() const { return imageView_; }

    // The picture of a screen rectangle without this process's windows; none when no capture works.
    static std::optional<platform::Image> snapshotExcludingOwnWindows(platform::Rect rect);

private:
    explicit FieldCoverWindow(std::shared_ptr<platform::TaskRunner> mainRunner);

    std::shared_ptr<platform::Panel> panel_;
    std::shared_ptr<platform::ImageView> imageView_;
};

}  // namespace veilo
