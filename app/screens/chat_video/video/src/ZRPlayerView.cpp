#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/AlertView.h>

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

QPushButton* barButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumSize(60, 44);
    return b;
}

// The player's root: the picture and the cover fill it, the top bar spans
// it, the side bar keeps to its right edge.
class PlayerRoot : public QWidget {
public:
    std::function<void(const QSize&)> layoutBars;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (layoutBars) layoutBars(size());
    }
};

bool activeState(Qt::ApplicationState state) {
    return state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden;
}

}  // namespace

ZRPlayerView::ZRPlayerView(CSCameraServices services)
    : services_(std::move(services)), core_(video::PlayerCore::make(services_)) {}

ZRPlayerView::~ZRPlayerView() {
    pavo::RunLoop::main().invalidateAll(this);
    pavo::RunLoop::main().invalidateAll(core_.get());
    core_->setView(nullptr);
    delete paintView_.data();  // the view uses the renderer until it goes
}

void ZRPlayerView::loadView() {
    auto* root = new PlayerRoot;
    root->setObjectName(QStringLiteral("ZRPlayerView"));
    root->setAutoFillBackground(true);
    QPalette p = root->palette();
    p.setColor(QPalette::Window, Qt::black);
    root->setPalette(p);
    root->resize(568, 320);  // landscape

    renderer_ = services_.renderer();
    paintView_ = new media::PaintingView(renderer_.get(), QSize(568, 320), root);
    paintView_->setObjectName(QStringLiteral("PaintView"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(paintView_);

    coverView = new QWidget(root);
    coverView->setObjectName(QStringLiteral("CoverView"));
    coverView->setAutoFillBackground(true);
    coverView->setPalette(p);
    coverView->setGeometry(0, 0, 568, 320);

    navBar = new QWidget(root);
    navBar->setObjectName(QStringLiteral("navBar"));
    navBar->setGeometry(0, 0, 568, 44);
    auto* nav = new QHBoxLayout(navBar);
    btnBack = barButton(QStringLiteral("返回"), QStringLiteral("btnBack"), navBar);
    labTitle = new QLabel(navBar);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setStyleSheet(QStringLiteral("color: white"));
    nav->addWidget(btnBack);
    nav->addWidget(labTitle, 1);

    labTrailTips = new QLabel(QStringLiteral("演示视频"), root);
    labTrailTips->setObjectName(QStringLiteral("labTrailTips"));
    labTrailTips->setStyleSheet(QStringLiteral("color: white"));
    labTrailTips->setGeometry(10, 280, 300, 30);

    rightBar = new QWidget(root);
    rightBar->setObjectName(QStringLiteral("rightBar"));
    rightBar->setGeometry(488, 44, 80, 276);
    auto* side = new QVBoxLayout(rightBar);
    btnSpeak = barButton(QStringLiteral("对讲"), QStringLiteral("btnSpeak"), rightBar);
    btnSpeakStop = barButton(QStringLiteral("停止对讲"), QStringLiteral("btnSpeakStop"), rightBar);
    btnListen = barButton(QStringLiteral("声音"), QStringLiteral("btnListen"), rightBar);
    btnListenStop = barButton(QStringLiteral("静音"), QStringLiteral("btnListenStop"), rightBar);
    btnCapture = barButton(QStringLiteral("拍照"), QStringLiteral("btnCapture"), rightBar);
    for (auto* b : {btnSpeak, btnSpeakStop, btnListen, btnListenStop, btnCapture}) side->addWidget(b);
    root->layoutBars = [this](const QSize& size) {
        coverView->setGeometry(0, 0, size.width(), size.height());
        navBar->setGeometry(0, 0, size.width(), 44);
        rightBar->setGeometry(size.width() - 80, 44, 80, size.height() - 44);
        labTrailTips->setGeometry(10, size.height() - 40, size.width() - 100, 30);
    };
    setView(root);
}

void ZRPlayerView::viewDidLoad() {
    paintView_->setVideoPlayerDelegate(this);
    core_->setView(paintView_);
    auto weakCore = std::weak_ptr<video::PlayerCore>(core_);
    QObject::connect(paintView_.data(), &QObject::destroyed, [weakCore] {
        if (auto core = weakCore.lock()) core->setView(nullptr);
    });
    core_->setApplicationActive(services_.applicationActive ? services_.applicationActive()
                                                            : activeState(QGuiApplication::applicationState()));
    if (!services_.applicationActive && qApp)
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, paintView_.data(),
                         [weakCore](Qt::ApplicationState state) {
                             if (auto core = weakCore.lock()) core->setApplicationActive(activeState(state));
                         });
    barsHidden_ = false;
    auto weak = std::weak_ptr<ViewController>(shared_from_this());
    auto me = [weak] { return std::static_pointer_cast<ZRPlayerView>(weak.lock()); };
    QObject::connect(btnBack, &QPushButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->onBackClicked(); });
    QObject::connect(btnSpeak, &QPushButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->btnSpeakAction(); });
    QObject::connect(btnSpeakStop, &QPushButton::clicked, paintView_.data(),
                     [me] { if (auto s = me()) s->btnSpeakStopAction(); });
    QObject::connect(btnListen, &QPushButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->btnListenAction(); });
    QObject::connect(btnListenStop, &QPushButton::clicked, paintView_.data(),
                     [me] { if (auto s = me()) s->btnListenStopAction(); });
    QObject::connect(btnCapture, &QPushButton::clicked, paintView_.data(), [me] { if (auto s = me()) s->btnCaptureAction(); });
    pavo::RunLoop::main().performAfterDelay(3.0, this, [me] { if (auto s = me()) s->onTimer(); });
    btnListen->hide();
    btnListenStop->hide();
    btnSpeakStop->setEnabled(false);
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
    auto self = std::static_pointer_cast<ZRPlayerView>(shared_from_this());
    auto core = core_;
    void* node = curNode_;
    struct Result {
        QString title;
        video::PlayerCore::Outcome outcome = video::PlayerCore::Outcome::NoNode;
    };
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
            switch (result->outcome) {
            case Outcome::NoNode:
                break;
            case Outcome::ConnectFailed: {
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
                if (self->coverView) self->coverView->hide();
                if (self->rightBar) self->rightBar->setVisible(!self->barsHidden_);
                if (self->btnListen) self->btnListen->show();
                break;
            }
            if (done) done();
        });
}

void ZRPlayerView::connectFailShowMessage(const QString& text) {
    if (coverView) coverView->hide();
    auto weak = std::weak_ptr<ViewController>(shared_from_this());
    auto* alert = new ui::AlertView(QStringLiteral("提示"), text, QStringLiteral("确定"), {}, [weak](ui::AlertView*, int) {
        if (auto s = weak.lock()) s->dismissViewControllerAnimated(true);
    });
    alert->show();
}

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

void ZRPlayerView::onTimer() {
    pavo::RunLoop::main().invalidateAll(this);
    setBarsHidden(true);
}

void ZRPlayerView::setBarsHidden(bool hidden) {
    barsHidden_ = hidden;
    if (navBar) navBar->setVisible(!hidden);
    if (rightBar) rightBar->setVisible(!hidden && core_->isRunning());
}

void ZRPlayerView::viewWillDisappear(bool) {
    if (tornDown_) return;
    tornDown_ = true;
    if (rightBar) rightBar->hide();
    auto core = core_;
    services_.kitWork([core] { core->teardown(); });
}
