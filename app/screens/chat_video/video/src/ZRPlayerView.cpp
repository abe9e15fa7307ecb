/*
 * The full-screen player screen: a painting view under a black cover, a top bar with back and
 * title, a right side bar of talk, listen and snapshot buttons, and a trial label. Every kit call
 * is handed to services_.kitWork on a core shared with those jobs; results come back to a second
 * function that updates the screen. viewDidAppear starts the node connection after a short delay,
 * and the bars hide themselves 3 s after showing. tearDown runs once, from viewWillDisappear or
 * the destructor.
 */
#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/GestureRecognizer.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/Theme.h>

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Height of the top bar, also the size of the back button; the side bar starts below it.
constexpr int kBarHeight = 44;
// The side bar's width, taken off the right edge of the root.
constexpr int kSideBarWidth = 80;
constexpr int kButtonSide = 60;

// A side-bar button: its picture, and a dimmed one while it is disabled
// where the button has one.
ui::Button* barButton(const QString& image, const QString& disabledImage, const QString& name, QWidget* parent) {
    auto* b = new ui::Button(parent);
    b->setObjectName(name);
    b->setBackgroundImageNamed(image);
    if (!disabledImage.isEmpty()) b->setBackgroundImageNamed(disabledImage, ui::Button::Disabled);
    b->setFixedSize(kButtonSide, kButtonSide);
    return b;
}

// The player's root: the picture and the cover fill it, the top bar spans
// it, the side bar keeps to its right edge.
class PlayerRoot : public QWidget {
public:
    // Set by loadView; it places the overlaid children, which are not in the root's layout, on
    // every resize.
    std::function<void(const QSize&)> layoutBars;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (layoutBars) layoutBars(size());
    }
};

// Active and Inactive both count as active; only Suspended and Hidden stop painting.
bool activeState(Qt::ApplicationState state) {
    return state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden;
}

}  // namespace

ZRPlayerView::ZRPlayerView(CSCameraServices services)
    : services_(std::move(services)), core_(video::PlayerCore::make(services_)) {}

// Delayed calls aimed at this and at the core are cancelled first, so none runs on a
// half-destroyed screen. The view is detached from the core before it is deleted: setView takes
// videoLock_, which each display round holds while it paints.
ZRPlayerView::~ZRPlayerView() {
    pavo::RunLoop::main().invalidateAll(this);
    pavo::RunLoop::main().invalidateAll(core_.get());
    core_->setView(nullptr);
    delete paintView_.data();  // the view uses the renderer until it goes
    // A player that goes without having disappeared still closes its streams.
    tearDown();
}

void ZRPlayerView::loadView() {
    auto* root = new PlayerRoot;
    root->setObjectName(QStringLiteral("ZRPlayerView"));
    root->setAutoFillBackground(true);
    QPalette p = root->palette();
    p.setColor(QPalette::Window, Qt::black);
    root->setPalette(p);
    // The window size turned to landscape: 375×667 gives a 667×375 root.
    const QSize landscape = ui::Theme::windowSize().transposed();
    root->resize(landscape);

    renderer_ = services_.renderer();
    // The only child in the layout; the cover, bars and label created after it are sibling widgets
    // and so stack above it.
    paintView_ = new media::PaintingView(renderer_.get(), landscape, root);
    paintView_->setObjectName(QStringLiteral("PaintView"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(paintView_);

    // Hides the picture until connecting ends; hiddenCoverView and connectFailShowMessage hide it.
    coverView = new QWidget(root);
    coverView->setObjectName(QStringLiteral("CoverView"));
    coverView->setAutoFillBackground(true);
    coverView->setPalette(p);

    auto* bar = new ui::ImageView(root);
    bar->setImageNamed(QStringLiteral("v2-bg_video_bar.png"));
    navBar = bar;
    navBar->setObjectName(QStringLiteral("navBar"));
    auto* nav = new QHBoxLayout(navBar);
    nav->setContentsMargins(4, 0, 12, 0);
    btnBack = new ui::Button(navBar);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setImage(ui::ImageResources::named(QStringLiteral("v2-btn_back.png")));
    btnBack->setFixedSize(kBarHeight, kBarHeight);
    labTitle = new QLabel(navBar);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setStyleSheet(QStringLiteral("color: white"));
    labTitle->setFont(ui::Theme::systemFont(17, true));
    nav->addWidget(btnBack);
    nav->addWidget(labTitle, 1);

    labTrailTips = new QLabel(QStringLiteral("演示视频"), root);
    labTrailTips->setObjectName(QStringLiteral("labTrailTips"));
    labTrailTips->setStyleSheet(QStringLiteral("color: white"));

    rightBar = new QWidget(root);
    rightBar->setObjectName(QStringLiteral("rightBar"));
    auto* side = new QVBoxLayout(rightBar);
    side->setContentsMargins(10, 8, 10, 8);
    btnSpeak = barButton(QStringLiteral("v2-btn_video_talk.png"), QStringLiteral("v2-btn_video_talk_d.png"),
                         QStringLiteral("btnSpeak"), rightBar);
    btnSpeakStop = barButton(QStringLiteral("v2-btn_video_talk_stop.png"), QStringLiteral("v2-btn_video_talk_stop_d.png"),
                             QStringLiteral("btnSpeakStop"), rightBar);
    btnListen = barButton(QStringLiteral("v2-btn_video_listen.png"), {}, QStringLiteral("btnListen"), rightBar);
    btnListenStop = barButton(QStringLiteral("v2-btn_video_mute.png"), {}, QStringLiteral("btnListenStop"), rightBar);
    btnCapture = barButton(QStringLiteral("v2-btn_video_snap.png"), {}, QStringLiteral("btnCapture"), rightBar);
    side->addStretch(1);
    for (auto* b : {btnSpeak, btnSpeakStop, btnListen, btnListenStop, btnCapture}) side->addWidget(b);
    side->addStretch(1);
    // At 667×375 the side bar sits at x 587 from y 44, 80 wide and 331 high, and the label at (10,
    // 335), 567 wide.
    root->layoutBars = [this](const QSize& size) {
        coverView->setGeometry(0, 0, size.width(), size.height());
        navBar->setGeometry(0, 0, size.width(), kBarHeight);
        rightBar->setGeometry(size.width() - kSideBarWidth, kBarHeight, kSideBarWidth, size.height() - kBarHeight);
        labTrailTips->setGeometry(10, size.height() - 40, size.width() - kSideBarWidth - 20, 30);
    };
    // Places the children at the initial size, since no resize event has come yet.
    root->layoutBars(root->size());
    setView(root);
}

void ZRPlayerView::viewDidLoad() {
    // The view's delegate calls come back to this screen.
    paintView_->setVideoPlayerDelegate(this);
    // Touches on the picture reach the whole view's tap as mouse taps.
    paintView_->setAttribute(Qt::WA_AcceptTouchEvents, false);
    // The core paints into the view from here on; when the view is destroyed the core drops it,
    // through a weak pointer so the connection does not keep the core alive.
    core_->setView(paintView_);
    auto weakCore = std::weak_ptr<video::PlayerCore>(core_);
    QObject::connect(paintView_.data(), &QObject::destroyed, [weakCore] {
        if (auto core = weakCore.lock()) core->setView(nullptr);
    });
    // An activity callback from services wins; otherwise the Qt state is read now and followed
    // through applicationStateChanged, a connection that ends with the painting view.
    core_->setApplicationActive(services_.applicationActive ? services_.applicationActive()
                                                            : activeState(QGuiApplication::applicationState()));
    if (!services_.applicationActive && qApp)
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, paintView_.data(),
                         [weakCore](Qt::ApplicationState state) {
                             if (auto core = weakCore.lock()) core->setApplicationActive(activeState(state));
                         });
    // The bars start visible and hide after 3 s unless a tap comes first.
    barsHidden_ = false;
    auto weak = std::weak_ptr<ViewController>(shared_from_this());
    // me yields null once the screen is gone, so every handler checks it before acting.
    auto me = [weak] { return std::static_pointer_cast<ZRPlayerView>(weak.lock()); };
    // A tap anywhere on the player (its buttons take their own taps).
    auto* tap = new ui::TapGestureRecognizer([me](ui::GestureRecognizer*) {
        if (auto s = me()) s->touchCentralArea();
    });
    tap->attachTo(view());
    // paintView_ is the context of each button connection, so they end when the painting view is
    // destroyed.
    QObject::connect(btnBack, &QAbstractButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->onBackClicked(); });
    QObject::connect(btnSpeak, &QAbstractButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->btnSpeakAction(); });
    QObject::connect(btnSpeakStop, &QAbstractButton::clicked, paintView_.data(),
                     [me] { if (auto s = me()) s->btnSpeakStopAction(); });
    QObject::connect(btnListen, &QAbstractButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->btnListenAction(); });
    QObject::connect(btnListenStop, &QAbstractButton::clicked, paintView_.data(),
                     [me] { if (auto s = me()) s->btnListenStopAction(); });
    QObject::connect(btnCapture, &QAbstractButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->btnCaptureAction(); });
    // Aimed at this, so touchCentralArea and onTimer can cancel it.
    pavo::RunLoop::main().performAfterDelay(3.0, this, [me] { if (auto s = me()) s->onTimer(); });
    // Listening is offered only after a connection: hiddenCoverView shows btnListen.
    btnListen->hide();
    btnListenStop->hide();
    btnSpeakStop->setEnabled(false);
    // The side bar is shown only while the core reports running.
    rightBar->setVisible(core_->isRunning());
    labTrailTips->setVisible(isTrail_);
}

void ZRPlayerView::viewDidAppear(bool) {
    auto weak = std::weak_ptr<ViewController>(shared_from_this());
    // Aimed at the core, so that a tap (which cancels the bar timer) leaves it.
    pavo::RunLoop::main().performAfterDelay(0.1, core_.get(), [weak] {
        if (auto s = std::static_pointer_cast<ZRPlayerView>(weak.lock())) s->connectVideoByNode();
    });
}

void ZRPlayerView::connectVideoByNode(std::function<void()> done) {
    // self is held strongly, so the screen lives until the result has been shown.
    auto self = std::static_pointer_cast<ZRPlayerView>(shared_from_this());
    auto core = core_;
    // The node is read here and copied into the job, so the kit thread never reads the screen's
    // field.
    void* node = curNode_;
    struct Result {
        QString title;
        video::PlayerCore::Outcome outcome = video::PlayerCore::Outcome::NoNode;
    };
    // Shared between the kit job that fills it and the function that reads it.
    auto result = std::make_shared<Result>();
    services_.kitWork(
        [core, node, result] {
            result->title = core->nodeName(node);
            result->outcome = core->connectByNode(node);
        },
        [self, result, done] {
            self->setTitle(result->title);
            if (self->labTitle) self->labTitle->setText(result->title);
            using Outcome = video::PlayerCore::Outcome;
            // NoNode leaves the cover up and shows nothing; a refused connection dismisses the
            // screen and alerts afterwards; open or start failures alert, and the alert dismisses.
            switch (result->outcome) {
            case Outcome::NoNode:
                break;
            case Outcome::ConnectFailed: {
                // The services are copied, so the alert after dismissal does not depend on the
                // screen.
                auto services = self->services_;
                self->dismissViewControllerAnimated(true, [services] {
                    services.showAlert(QStringLiteral("注册视频服务失败！"));
                });
                break;
            }
            case Outcome::OpenFailed:
                self->connectFailShowMessage(QStringLiteral("开启视频失败"));
                break;
            case Outcome::StartFailed:
                self->connectFailShowMessage(QStringLiteral("请求视频数据失败"));
                break;
            case Outcome::Connected:
                self->hiddenCoverView();
                break;
            }
            if (done) done();
        });
}

// params are address, port, serial, user and password; they are converted here, so the kit job
// only reads the job record.
void ZRPlayerView::directConnectVideo(const QVariantList& params, std::function<void()> done) {
    auto self = std::static_pointer_cast<ZRPlayerView>(shared_from_this());
    auto core = core_;
    struct Job {
        bool complete = false;
        QByteArray address, serial, user, password;
        uint16_t port = 0;
        video::PlayerCore::Outcome outcome = video::PlayerCore::Outcome::ConnectFailed;
    };
    auto job = std::make_shared<Job>();
    // An array without all five entries connects nothing and fails.
    job->complete = params.size() >= 5;
    if (job->complete) {
        job->address = params[0].toString().toUtf8();
        // Only the low 16 bits are kept: 70000 becomes 4464.
        job->port = static_cast<uint16_t>(params[1].toInt() & 0xFFFF);
        job->serial = params[2].toString().toUtf8();
        job->user = params[3].toString().toUtf8();
        job->password = params[4].toString().toUtf8();
    }
    services_.kitWork(
        [core, job] {
            if (job->complete)
                job->outcome = core->connectByAddress(job->address, job->port, job->serial, job->user, job->password);
        },
        [self, job, done] {
            using Outcome = video::PlayerCore::Outcome;
            switch (job->outcome) {
            case Outcome::Connected:
                self->hiddenCoverView();
                break;
            case Outcome::StartFailed:
                self->connectFailShowMessage(QStringLiteral("请求视频失败"));
                break;
            // Covers ConnectFailed, including an incomplete array, and OpenFailed.
            default:
                self->connectFailShowMessage(QStringLiteral("连接失败"));
                break;
            }
            if (done) done();
        });
}

// The side bar follows barsHidden_, so a connection made while the bars are hidden keeps them
// hidden.
void ZRPlayerView::hiddenCoverView() {
    if (coverView) coverView->hide();
    if (rightBar) rightBar->setVisible(!barsHidden_);
    if (btnListen) btnListen->show();
}

// Whatever the failure, the cover is hidden and the alert's button dismisses the screen; the weak
// pointer keeps the alert from holding the screen.
void ZRPlayerView::connectFailShowMessage(const QString& text) {
    if (coverView) coverView->hide();
    auto weak = std::weak_ptr<ViewController>(shared_from_this());
    auto* alert = new ui::AlertView(QStringLiteral("提示"), text, QStringLiteral("确定"), {}, [weak](ui::AlertView*, int) {
        if (auto s = weak.lock()) s->dismissViewControllerAnimated(true);
    });
    alert->show();
}

// In trial mode sound is refused. Otherwise the buttons swap at once while the kit job opens the
// sound, without waiting for its result.
void ZRPlayerView::btnListenAction() {
    if (isTrail_) {
        services_.showAlert(QStringLiteral("演示视频，不允许打开声音"));
        return;
    }
    auto core = core_;
    services_.kitWork([core] { core->startAudioPlayer(); });
    btnListen->hide();
    btnListenStop->show();
}

void ZRPlayerView::btnListenStopAction() {
    auto core = core_;
    services_.kitWork([core] { core->stopAudioPlayer(); });
    btnListen->show();
    btnListenStop->hide();
}

// The buttons switch at once; speakStart runs later on the kit queue and may still do nothing.
void ZRPlayerView::btnSpeakAction() {
    btnSpeak->setEnabled(false);
    btnSpeakStop->setEnabled(true);
    auto core = core_;
    services_.kitWork([core] { core->speakStart(); });
}

void ZRPlayerView::btnSpeakStopAction() {
    btnSpeak->setEnabled(true);
    btnSpeakStop->setEnabled(false);
    auto core = core_;
    services_.kitWork([core] { core->speakStop(); });
}

// Saves the painting view's current picture as a PNG in the album folder, named by the current
// time down to milliseconds. The folder is created when missing.
void ZRPlayerView::btnCaptureAction() {
    if (isTrail_) {
        services_.showAlert(QStringLiteral("演示视频，不允许拍照"));
        return;
    }
    const QImage image = paintView_->snapshotImage();
    const QString folder = services_.album();
    const QString path = QDir(folder).filePath(
        QStringLiteral("pavonest-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))));
    QString error;
    if (image.isNull()) error = QStringLiteral("没有可保存的画面");
    else if (!QDir().mkpath(folder) || !image.save(path, "PNG")) error = QStringLiteral("无法保存图片");
    services_.showAlert(error.isEmpty() ? QStringLiteral("拍照成功，已存入您的相册") : error);
}

void ZRPlayerView::onBackClicked() { dismissViewControllerAnimated(true); }

// Cancels the pending hide and toggles the bars; when they become visible a fresh 3 s hide is
// scheduled. The connection call is aimed at the core, so it survives this.
void ZRPlayerView::touchCentralArea() {
    pavo::RunLoop::main().invalidateAll(this);
    setBarsHidden(!barsHidden_);
    if (!barsHidden_) {
        auto weak = std::weak_ptr<ViewController>(shared_from_this());
        pavo::RunLoop::main().performAfterDelay(3.0, this, [weak] {
            if (auto s = std::static_pointer_cast<ZRPlayerView>(weak.lock())) s->onTimer();
        });
    }
}

// The timer's hide also cancels any other call still pending for this screen.
void ZRPlayerView::onTimer() {
    pavo::RunLoop::main().invalidateAll(this);
    setBarsHidden(true);
}

void ZRPlayerView::setBarsHidden(bool hidden) {
    barsHidden_ = hidden;
    if (navBar) navBar->setVisible(!hidden);
    // The side bar appears only while the core is running, even when the bars are shown.
    if (rightBar) rightBar->setVisible(!hidden && core_->isRunning());
}

void ZRPlayerView::viewWillDisappear(bool) {
    // Hidden before teardown so no button can be pressed while the streams close.
    if (rightBar) rightBar->hide();
    tearDown();
}

// The teardown's kit work holds the core, and with it the stream routes,
// until the streams are closed.
void ZRPlayerView::tearDown() {
    // Both viewWillDisappear and the destructor call this; the flag limits it to one kit job.
    if (tornDown_) return;
    tornDown_ = true;
    auto core = core_;
    services_.kitWork([core] { core->teardown(); });
}
