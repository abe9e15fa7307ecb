// The video-only live screen ("segue.cctv.play" from the camera list): it
// connects to the row's device, starts the live video and decodes each frame
// on the kit's thread with a decoder shared by the process, handing every
// picture to its GL view. No sound, talk-back, snapshot or bars.
#pragma once

#include "pavo/video/CSCameraServices.h"

#include <pavo/ui/ViewController.h>

#include <QPointer>

#include <memory>

namespace video {
struct PictureFeed;
}

class CSPavoCCTVPlayViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit CSPavoCCTVPlayViewController(CSCameraServices services);
    ~CSPavoCCTVPlayViewController() override;

    // The row to play: its name (the title) and its device-tree node.
    void setDeviceMeta(const QString& name, void* node);
    void* nodeHandle() const { return nodeHandle_; }
    void setIsTrail(bool isTrail) { isTrail_ = isTrail; }
    bool isTrail() const { return isTrail_; }

    // Connects and starts the video (kit work); `done` runs on the main thread.
    void connectVideo(std::function<void()> done = {});
    media::PaintingView* glView() const { return glView_; }
    // Pictures handed to the view so far.
    int64_t picturesShown() const;

    // The kit's frame callback; user is the screen's feed.
    static void frameCallback(void* user, _FRAME_DATA* frame, unsigned status);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    struct Handles {
        void* device = nullptr;
        void* video = nullptr;
        void* decoder = nullptr;
    };

    CSCameraServices services_;
    QString name_;
    void* nodeHandle_ = nullptr;
    bool isTrail_ = false;
    std::shared_ptr<Handles> handles_ = std::make_shared<Handles>();
    std::shared_ptr<video::PictureFeed> feed_;
    std::unique_ptr<media::YuvRenderer> renderer_;
    QPointer<media::PaintingView> glView_;  // goes before its renderer
};
