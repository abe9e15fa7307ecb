// The one place where the live-video screens get their services, and the
// shared kit worker that runs their blocking kit calls one after the other.
#include "pavo/video/CSCameraServices.h"

#include "pavo/video/CSPavoCCTVMainTableViewController.h"
#include "pavo/video/CSPavoCCTVPlayViewController.h"

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/home/CSPavoMainViewController.h>

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <videokit_media/gl_renderer.h>

#include <pavo/ui/Storyboard.h>

#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// One thread for the screens' blocking kit calls: they run in order, so the
// device tree is never read while a list read replaces it.
class KitWorker {
public:
    static KitWorker& shared() {
        static auto* worker = new KitWorker;  // lives for the process
        return *worker;
    }
    void post(std::function<void()> job) {
        std::lock_guard lock(lock_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

private:
    KitWorker() : thread_([this] { run(); }) { thread_.detach(); }
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// The kit's GL renderer behind the painting view's renderer interface.
class KitRenderer : public media::YuvRenderer {
public:
    void init() override { zr_gl_init(); }
    void setViewport(int width, int height) override { zr_gl_set_viewport(width, height); }
    void setPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us, int vs, int w, int h) override {
        zr_gl_set_yuv_planes(y, u, v, ys, us, vs, w, h);
    }
    void render() override { zr_gl_render(); }
    void freePlanes() override { zr_gl_free_yuv_planes(); }
};

}  // namespace

namespace video {

VideoServer VideoServer::fromSetting(const QString& setting) {
    const QString text = setting.trimmed();
    const QUrl url(text.contains(QStringLiteral("://")) ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
    VideoServer server;
    const QString scheme = url.scheme();
    const bool plain = scheme == QLatin1String("http");
    if (!url.isValid() || (!plain && scheme != QLatin1String("https")) || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return server;
    server.tls = !plain;
    server.host = url.host();
    server.port = static_cast<quint16>(url.port(plain ? 80 : 443));
    return server;
}

QString VideoServer::loginHost() const {
    if (host.isEmpty()) return {};
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

}  // namespace video

void CSCameraServices::kitWork(std::function<void()> work, std::function<void()> done) const {
    if (runKitWork) {
        runKitWork(std::move(work), std::move(done));
        return;
    }
    // What the job holds (often the screen that asked for it) is let go on
    // the main thread, after `done`: the worker hands both over and keeps no
    // copy that could outlive the main thread's and take a screen down on
    // this thread (the main queue lets a job go on the main thread).
    KitWorker::shared().post([work = std::move(work), done = std::move(done)]() mutable {
        work();
        pavo::MainQueue::post([work = std::move(work), done = std::move(done)] {
            if (done) done();
        });
    });
}

bool CSCameraServices::isApplicationActive() const {
    if (applicationActive) return applicationActive();
    const auto state = QGuiApplication::applicationState();
    return state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden;
}

std::unique_ptr<media::YuvRenderer> CSCameraServices::renderer() const {
    if (makeRenderer) return makeRenderer();
    return std::make_unique<KitRenderer>();
}

QString CSCameraServices::album() const {
    if (!albumFolder.isEmpty()) return albumFolder;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return pictures;
}

CSCameraServices cameraServicesOf(CSAppDelegate& app) {
    CSCameraServices s;
    CSAppDelegate* delegate = &app;  // the delegate outlives every screen
    s.zr = video::realZrApi();
    QString server = qEnvironmentVariable("PAVO_VIDEO_SERVER");
    if (server.isEmpty()) server = app.services().configValue(QStringLiteral("videoServer"));
    if (server.isEmpty()) server = QStringLiteral("https://video.pavonest.example");
    s.videoServer = video::VideoServer::fromSetting(server);
    if (s.videoServer.host.isEmpty())
        pavo::Log::error(QStringLiteral("video"),
                         QStringLiteral("the video platform setting \"%1\" is not http(s)://host[:port]").arg(server));
    s.sessionHandle = [delegate]() -> void* {
        auto* e = delegate->engine();
        return e ? e->zrServerId() : nullptr;
    };
    s.setSessionHandle = [delegate](void* handle) {
        if (auto* e = delegate->engine()) e->setZrServerId(handle);
    };
    s.alert = [delegate](const QString& text) { delegate->alert(text); };
    s.waitingAlert = [delegate](const QString& text) { delegate->waitingAlert(text); };
    s.hideAlert = [delegate] { delegate->hideAlert(); };
    s.beginLogPageView = [delegate](const QString& page) {
        if (auto stats = delegate->services().statistics) stats->beginLogPageView(page);
    };
    s.endLogPageView = [delegate](const QString& page) {
        if (auto stats = delegate->services().statistics) stats->endLogPageView(page);
    };
    return s;
}

void registerCameraScreens(ui::Storyboard& sb, const CSCameraServices& services) {
    sb.addSegue(typeid(CSPavoMainViewController), QStringLiteral("segue.cctv"), ui::Segue::Kind::Push, [services] {
        return std::static_pointer_cast<ui::ViewController>(std::make_shared<CSPavoCCTVMainTableViewController>(services));
    });
    sb.addSegue(typeid(CSPavoCCTVMainTableViewController), QStringLiteral("segue.cctv.play"), ui::Segue::Kind::Push,
                [services] {
                    return std::static_pointer_cast<ui::ViewController>(
                        std::make_shared<CSPavoCCTVPlayViewController>(services));
                });
}
