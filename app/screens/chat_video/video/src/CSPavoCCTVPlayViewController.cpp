#include "pavo/video/CSPavoCCTVPlayViewController.h"

#include "KitRecords.h"

#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace video {

// Where the frame callback hands pictures: the screen's view while it lives.
// The feed outlives the screen until its stream is closed, so a late
// callback never meets a freed feed.
struct PictureFeed {
    std::shared_ptr<ZrApi> zr;
    std::mutex lock;
    media::PaintingView* view = nullptr;  // under lock
    std::atomic<int64_t> shown{0};
};

namespace {
// The process-wide decoder of the frame callback (type 1), made on first use.
void* g_decoder = nullptr;
std::mutex g_decoderLock;
}  // namespace

}  // namespace video

CSPavoCCTVPlayViewController::CSPavoCCTVPlayViewController(CSCameraServices services)
    : services_(std::move(services)), feed_(std::make_shared<video::PictureFeed>()) {
    feed_->zr = services_.zr;
}

CSPavoCCTVPlayViewController::~CSPavoCCTVPlayViewController() {
    {
        std::lock_guard lock(feed_->lock);
        feed_->view = nullptr;
    }
    delete glView_.data();  // the view uses the renderer until it goes
    if (!services_.zr) return;
    // Video first, then the decoder, then the device.
    auto handles = handles_;
    auto zr = services_.zr;
    services_.kitWork([handles, zr, feed = feed_] {
        if (handles->video) {
            zr->zr_stop_video(handles->video);
            zr->zr_close_video(handles->video);
            handles->video = nullptr;
        }
        if (handles->decoder) zr->zr_release_video_decoder(handles->decoder);
        handles->decoder = nullptr;
        if (handles->device) zr->zr_disconnect_device(handles->device);
        handles->device = nullptr;
        (void)feed;  // kept until the stream is closed
    });
}

void CSPavoCCTVPlayViewController::setDeviceMeta(const QString& name, void* node) {
    name_ = name;
    nodeHandle_ = node;
}

int64_t CSPavoCCTVPlayViewController::picturesShown() const { return feed_->shown.load(); }

void CSPavoCCTVPlayViewController::loadView() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    renderer_ = services_.renderer();
    // One view, so the renderer is set up once with its GL context.
    glView_ = new media::PaintingView(renderer_.get(), QSize(320, 240), root);
    glView_->setObjectName(QStringLiteral("glView"));
    layout->addWidget(glView_);
    setView(root);
}

void CSPavoCCTVPlayViewController::viewDidLoad() {
    setTitle(name_);
    {
        std::lock_guard lock(feed_->lock);
        feed_->view = glView_;
    }
    auto feed = feed_;
    QObject::connect(glView_.data(), &QObject::destroyed, [feed] {
        std::lock_guard lock(feed->lock);
        feed->view = nullptr;
    });
    connectVideo();
}

void CSPavoCCTVPlayViewController::connectVideo(std::function<void()> done) {
    if (!services_.zr) return;
    auto handles = handles_;
    auto zr = services_.zr;
    void* node = nodeHandle_;
    void* user = feed_.get();
    // Failures show nothing: the handles stay empty and later calls do nothing.
    services_.kitWork(
        [handles, zr, node, user] {
            const _CONNECT_NODE_PARAM param{0, 4, 7};
            if (zr->zr_connect_node(node, &param, &handles->device) != ZR_OK) handles->device = nullptr;
            zr->zr_create_video_decoder(1, &handles->decoder);
            if (!handles->device) return;
            video::FirstChannel first;
            video::readFirstChannel(*zr, handles->device, &first);
            _OPEN_VIDEO_PARAM vp;
            std::memset(&vp, 0, sizeof vp);
            vp.channel = 0;
            vp.stream_type = 1;
            vp.video_type = 1;
            vp.callback = &CSPavoCCTVPlayViewController::frameCallback;
            vp.user = user;
            if (zr->zr_open_video(handles->device, &vp, &handles->video) != ZR_OK) {
                handles->video = nullptr;
                return;
            }
            _OPEN_VIDEO_RES res;
            std::memset(&res, 0, sizeof res);
            zr->zr_start_video(handles->video, &res);
        },
        std::move(done));
}

void CSPavoCCTVPlayViewController::frameCallback(void* user, _FRAME_DATA* frame, unsigned status) {
    auto* feed = static_cast<video::PictureFeed*>(user);
    // A broken stream reports itself without a frame: nothing to decode.
    if (!feed || !frame || status != 0 || !frame->data || frame->length == 0 || !feed->zr) return;
    video::ZrApi& zr = *feed->zr;
    std::lock_guard decoderLock(video::g_decoderLock);
    if (!video::g_decoder && zr.zr_create_video_decoder(1, &video::g_decoder) != ZR_OK) {
        video::g_decoder = nullptr;
        return;
    }
    void* yuv = nullptr;
    if (zr.zr_decode_video(video::g_decoder, frame->data, static_cast<int>(frame->length), &yuv) != ZR_OK || !yuv)
        return;
    YUV_PICTURE picture;
    std::memset(&picture, 0, sizeof picture);
    if (zr.zr_get_yuv_picture(yuv, &picture) == ZR_OK) {
        // The planes are the decoder's: the view copies them before this returns.
        const media::YuvPlanes planes = video::planesOf(picture);
        std::lock_guard lock(feed->lock);
        if (feed->view) {
            feed->view->displayYUVdata(&planes);
            ++feed->shown;
        }
    }
    zr.zr_release_yuv(yuv);
}
