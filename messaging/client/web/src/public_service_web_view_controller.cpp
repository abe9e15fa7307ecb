// The public-service web screen and its consent screen.
#include "qxweb/public_service_web.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>
#include <qx/im_client.h>
#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace qx {

namespace {

const QString kLog = QStringLiteral("qx.publicservice");

// Translates through QCoreApplication::translate under one fixed context, so a key with no loaded
// translation comes back unchanged as its own text.
QString localized(const char* key) { return QCoreApplication::translate("CorvaneKit", key); }

// The widget has no parent, so the caller owns it until it is handed to setView or to a parent;
// without setAutoFillBackground the white Window colour would not be painted.
QWidget* whiteView() {
    auto* view = new QWidget;
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    return view;
}

}  // namespace

// ---- web screen ----

QXPublicServiceWebViewController::QXPublicServiceWebViewController(const QString& urlString,
                                                                   std::optional<QXPublicServiceIdentity> account)
    : url_(urlString) {
    const auto settings = QXPublicServiceWebSettings::current();
    // An identity counts as given only when it has a nonzero type or a nonempty id, so {0, "",
    // "X"} falls back to the configured fixed identity; {7, "acc1", ""} is kept and gets the name
    // "acc1".
    if (account && (account->type != 0 || !account->id.isEmpty())) {
        account_ = *account;
        if (account_.name.isEmpty()) account_.name = account_.id;
    } else {
        account_ = settings.fixedIdentity;
    }
}

// Controllers are meant to be built through this factory: selfDelegate, viewDidLoad and
// onOptionButtonPressed call shared_from_this, which throws bad_weak_ptr on an object no
// shared_ptr owns.
std::shared_ptr<QXPublicServiceWebViewController> QXPublicServiceWebViewController::initWithURLString(
    const QString& urlString, std::optional<QXPublicServiceIdentity> account) {
    return std::make_shared<QXPublicServiceWebViewController>(urlString, std::move(account));
}

// Drops the delayed progress-bar hide queued with this as its target in webViewDidFinishLoad, so
// it cannot run after the controller is gone.
QXPublicServiceWebViewController::~QXPublicServiceWebViewController() { pavo::RunLoop::main().cancelPerforms(this); }

// Handlers get only a weak pointer to the controller, so holding a handler does not keep the
// screen alive.
std::weak_ptr<QXPublicServiceWebViewDelegate> QXPublicServiceWebViewController::selfDelegate() {
    auto self = std::dynamic_pointer_cast<QXPublicServiceWebViewController>(shared_from_this());
    return std::static_pointer_cast<QXPublicServiceWebViewDelegate>(self);
}

// The web view and the progress bar share grid cell (0,0); the bar is aligned to the top with a
// fixed height of 2, so it lies as a thin strip over the page instead of taking its own row.
void QXPublicServiceWebViewController::loadView() {
    auto* root = whiteView();
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(0, 0, 0, 0);
    webView_ = new QXJSBridgeWebView(root);
    progress_ = new QProgressBar(root);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    grid->addWidget(webView_, 0, 0);
    grid->addWidget(progress_, 0, 0, Qt::AlignTop);
    setView(root);
}

// Needs loadView to have run, since it uses webView_ and progress_.
void QXPublicServiceWebViewController::viewDidLoad() {
    auto self = std::dynamic_pointer_cast<QXPublicServiceWebViewController>(shared_from_this());
    webView_->setDelegate(std::static_pointer_cast<QXJSBridgeWebViewDelegate>(self));
    QStringList origins = QXPublicServiceWebSettings::current().allowedOrigins;
    // The opening URL goes ahead of the configured origins in the list the web view is given.
    origins.prepend(url_);
    webView_->setAllowedOrigins(origins);
    // Until the page sends "config", getToken goes to the disabling handler; the web test sees
    // that first call answered with status "error".
    jsHandler_ = std::make_shared<QXJSPublicServiceDisableHandler>(selfDelegate());

    auto* option = new QToolButton;
    option->setObjectName(QStringLiteral("Setting"));
    option->setAutoRaise(true);
    const QIcon icon(QStringLiteral(":/images/Setting.png"));
    // A missing resource gives a null icon, and the button then shows a text glyph instead.
    if (icon.isNull()) {
        option->setText(QStringLiteral("⋯"));
    } else {
        option->setIcon(icon);
    }
    // The button holds only a weak pointer, so a click after the controller is gone does nothing.
    std::weak_ptr<QXPublicServiceWebViewController> weak = self;
    QObject::connect(option, &QToolButton::clicked, option, [weak] {
        if (auto s = weak.lock()) s->onOptionButtonPressed();
    });
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(option));

    // The page half of the bridge is injected by the web view into every page.
    if (!url_.isEmpty()) {
        // With an empty URL nothing is loaded and the progress bar keeps its initial value.
        progress_->setValue(0);
        webView_->load(QUrl(url_));
    }
}

void QXPublicServiceWebViewController::viewWillAppear(bool animated) {
    Q_UNUSED(animated);
    // Remembers that the bar was hidden on entry, so viewWillDisappear hides it again.
    if (auto* nav = navigationController(); nav && nav->isNavigationBarHidden()) {
        isHideNavigationBar_ = true;
        nav->setNavigationBarHidden(false, false);
    }
}

void QXPublicServiceWebViewController::viewWillDisappear(bool animated) {
    Q_UNUSED(animated);
    if (auto* nav = navigationController(); nav && isHideNavigationBar_) nav->setNavigationBarHidden(true, false);
}

void QXPublicServiceWebViewController::configWithCallbackId(const QString& callbackId, const QVariant& appId,
                                                            const QVariant& nonceStr, const QVariant& signature,
                                                            const QVariant& timestamp, const QVariant& jsApiList) {
    // The signature is the account server's business; nothing here checks it.
    Q_UNUSED(appId); Q_UNUSED(nonceStr); Q_UNUSED(signature); Q_UNUSED(timestamp); Q_UNUSED(jsApiList);
    // Each config replaces the handler with an enabling one built on the current services_, then
    // answers success with doDelete true.
    auto handler = std::make_shared<QXJSPublicServiceEnableHandler>(selfDelegate(), services_);
    jsHandler_ = handler;
    sendResultEventWithCallbackId(callbackId, {{QStringLiteral("status"), QStringLiteral("success")}}, true);
}

void QXPublicServiceWebViewController::webViewDidReceiveJSNotificationWithDictionary(
    QXJSBridgeWebView* webView, const QVariantMap& dictionary, const QString& notificationId) {
    Q_UNUSED(webView);
    const QVariant task = dictionary.value(QStringLiteral("task"));
    // Notifications whose task is missing or not a string get no answer at all, as do string tasks
    // other than the two below.
    if (task.typeId() != QMetaType::QString) return;
    if (task.toString() == u"config") {
        configWithCallbackId(notificationId, dictionary.value(QStringLiteral("appId")),
                             dictionary.value(QStringLiteral("nonceStr")), dictionary.value(QStringLiteral("signature")),
                             dictionary.value(QStringLiteral("timestamp")),
                             dictionary.value(QStringLiteral("jsApiList")));
    } else if (task.toString() == u"getToken") {
        // The handler is copied first, so it stays alive for the whole call even if a navigation
        // replaces jsHandler_ meanwhile.
        if (auto handler = jsHandler_) handler->getToken(notificationId);
    }
}

bool QXPublicServiceWebViewController::webViewShouldStartLoadWithRequest(QXJSBridgeWebView* webView,
                                                                         const QUrl& request,
                                                                         QWebEnginePage::NavigationType navigationType,
                                                                         bool isMainFrame) {
    Q_UNUSED(webView); Q_UNUSED(navigationType); Q_UNUSED(isMainFrame);
    // The request is logged only through loggableUrl; the web test checks that a query value such
    // as "s3cret" never reaches the log.
    pavo::Log::debug(kLog, QStringLiteral("Should page load?. %1").arg(jsbridge::loggableUrl(request)));
    // This runs for every request, frames included, so currentUrl_ is the last URL requested, not
    // necessarily the main page's.
    currentUrl_ = request.toString(QUrl::FullyEncoded);
    // Any navigation falls back to the disabling handler, so each new page has to send config
    // again before getToken succeeds.
    jsHandler_ = std::make_shared<QXJSPublicServiceDisableHandler>(selfDelegate());
    return true;
}

void QXPublicServiceWebViewController::webViewDidStartLoad(QXJSBridgeWebView* webView) {
    Q_UNUSED(webView);
    // Progress jumps to 80 at start and to 100 on finish, with no steps in between.
    if (progress_) progress_->setValue(80);
}

void QXPublicServiceWebViewController::webViewDidFinishLoad(QXJSBridgeWebView* webView) {
    if (progress_) progress_->setValue(100);
    // A null webView gives an empty title.
    const QString title = webView ? webView->page()->title() : QString();
    setTitle(title);
    pavo::Log::debug(kLog, QStringLiteral("the title is %1").arg(title));
    QPointer<QProgressBar> bar = progress_;
    // The QPointer turns the delayed hide into a no-op if the bar was deleted within the 0.3 s.
    pavo::RunLoop::main().performAfterDelay(0.3, this, [bar] {
        if (bar) bar->hide();
    });
}

void QXPublicServiceWebViewController::webViewDidFailLoadWithError(QXJSBridgeWebView* webView, const QString& error) {
    Q_UNUSED(webView); Q_UNUSED(error);
    if (progress_) progress_->hide();
}

void QXPublicServiceWebViewController::sendResultEventWithCallbackId(const QString& callbackId,
                                                                     const QVariantMap& resultDict, bool doDelete) {
    // Does nothing before loadView has created the web view.
    if (webView_) webView_->sendResultEventWithCallbackId(callbackId, resultDict, doDelete);
}

void QXPublicServiceWebViewController::presentAuthorizationViewControllerWithResult(
    std::function<void(bool agreed)> result) {
    // The consent screen gets the account's display name and the portrait URL from the current
    // settings; result is handed on and later called with the user's choice.
    auto screen = std::make_shared<QXPublicServiceAuthorizationViewController>(
        getPublicServiceName(), QXPublicServiceWebSettings::current().authorizationPortraitUrl, std::move(result));
    // Presents from the navigation controller when there is one, otherwise from this controller.
    if (auto* nav = navigationController()) {
        nav->presentViewController(screen, true);
    } else {
        presentViewController(screen, true);
    }
}

void QXPublicServiceWebViewController::onOptionButtonPressed() {
    const QStringList others{localized("OpenURLInBrowser"), localized("CopyURL")};
    const QString cancel = localized("Cancel");
    for (const QString& text : others) pavo::Log::debug(kLog, QStringLiteral("button text is %1").arg(text));
    pavo::Log::debug(kLog, QStringLiteral("button text is %1").arg(cancel));
    std::weak_ptr<QXPublicServiceWebViewController> weak =
        std::dynamic_pointer_cast<QXPublicServiceWebViewController>(shared_from_this());
    // Index 0 is the first entry of others (open in browser) and 1 the second (copy); any other
    // index does nothing.
    auto* sheet = new ui::ActionSheet(QString(), cancel, QString(), others, [weak](ui::ActionSheet*, int index) {
        auto self = weak.lock();
        if (!self) return;
        // Uses currentUrl_ as it is when the choice is made, not when the sheet opened.
        const QUrl current(self->currentUrl_);
        if (index == 0) {
            // Web addresses only: a frame's request may name any scheme.
            if (current.isValid() && (current.scheme() == u"https" || current.scheme() == u"http")) {
                QDesktopServices::openUrl(current);
            }
        } else if (index == 1) {
            if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(self->currentUrl_);
        }
    });
    sheet->show();
}

// ---- consent screen ----

QXPublicServiceAuthorizationViewController::QXPublicServiceAuthorizationViewController(
    const QString& serviceName, const QString& serviceProtialUrl, std::function<void(bool)> comletion)
    : serviceName_(serviceName), serviceProtialUrl_(serviceProtialUrl), completion_(std::move(comletion)) {}

QXPublicServiceAuthorizationViewController::~QXPublicServiceAuthorizationViewController() {
    // Stops an unfinished portrait download when the consent screen goes away.
    if (portraitReply_) portraitReply_->abort();
}

void QXPublicServiceAuthorizationViewController::loadView() {
    auto* root = whiteView();
    // The layout is fixed for 375×667; every child below is placed by absolute geometry derived
    // from this width.
    root->resize(375, 667);
    const int w = root->width();
    QFont font = root->font();
    font.setPixelSize(16);

    auto* header = new QWidget(root);
    header->setAutoFillBackground(true);
    QPalette green = header->palette();
    green.setColor(QPalette::Window, QColor(0x1a, 0xad, 0x19));
    header->setPalette(green);

    protialView_ = new QLabel(header);
    // Centres a 50×50 portrait: with w = 375, x = (375 − 50) / 2 = 162.
    protialView_->setGeometry((w - 50) / 2, 82, 50, 50);
    protialView_->setScaledContents(true);

    const QString tip = QStringLiteral("该网页由%1开发，向其提供以下权限即可继续操作").arg(serviceName_);
    // Measures the wrapped tip inside w − 60 = 315 pixels; the header is then that text height
    // plus 152 above it and 20 below.
    const QRect measured = tip.isEmpty() ? QRect()
                                         : QFontMetrics(font).boundingRect(QRect(0, 0, w - 60, 8000),
                                                                           Qt::TextWordWrap | Qt::AlignCenter, tip);
    tipLabel_ = new QLabel(tip, header);
    tipLabel_->setFont(font);
    tipLabel_->setWordWrap(true);
    tipLabel_->setAlignment(Qt::AlignCenter);
    tipLabel_->setStyleSheet(QStringLiteral("color: white;"));
    tipLabel_->setGeometry((w - measured.width()) / 2, 152, measured.width(), measured.height());
    header->setGeometry(0, 0, w, measured.height() + 152 + 20);

    auto* permission = new QLabel(QStringLiteral("获取你的公开信息（昵称，头像等)"), root);
    permission->setFont(font);
    // QRect::bottom() is y + height − 1, so bottom() + 1 + 20 leaves a 20-pixel gap under the
    // header.
    permission->setGeometry(20, header->geometry().bottom() + 1 + 20, w - 40, 30);

    const int top = permission->y() + permission->height() + 40;
    // With w = 375: l = 135 / 4 = 33 and m = (135 − 33) / 2 = 51, so confirm spans 51–171 and
    // cancel 204–324, leaving 51 pixels on each outer side and 33 between.
    const int l = (w - 240) / 4;
    const int m = (w - 240 - l) / 2;
    // Both act on release, so a touch that slides off decides nothing.
    confirm_ = new QPushButton(QStringLiteral("确认登陆"), root);
    confirm_->setGeometry(m, top, 120, 36);
    confirm_->setStyleSheet(QStringLiteral("background: #1aad19; color: white; border-radius: 5px;"));
    cancel_ = new QPushButton(QStringLiteral("取消登陆"), root);
    cancel_->setGeometry(l + m + 120, top, 120, 36);
    cancel_->setStyleSheet(QStringLiteral("background: #9a9a9a; color: white; border-radius: 5px;"));
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] { onConfirmed(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { onCanceled(); });
    setView(root);
    // Started only after the label exists, because the finished handler writes into it.
    loadPortrait();
}

void QXPublicServiceAuthorizationViewController::loadPortrait() {
    const QUrl url(serviceProtialUrl_);
    // Only https URLs are fetched; an empty URL or any other scheme leaves the portrait blank.
    if (serviceProtialUrl_.isEmpty() || url.scheme() != u"https") return;
    // One manager is created on first use and shared by every consent screen, parented to the
    // application.
    static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
    portraitReply_ = manager->get(QNetworkRequest(url));
    QPointer<QLabel> view = protialView_;
    QNetworkReply* reply = portraitReply_;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // Aborts once the received bytes or the announced total pass kMaxPortraitBytes; an abort
        // ends in an error, so the finished handler sets no picture.
        if (received > kMaxPortraitBytes || total > kMaxPortraitBytes) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, view] {
        // deleteLater comes first so that the reply is freed on every return path.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || !view) return;
        QPixmap picture;
        // Data that does not decode as an image leaves the label unchanged.
        if (picture.loadFromData(reply->readAll())) view->setPixmap(picture);
    });
}

void QXPublicServiceAuthorizationViewController::finish(bool agreed) {
    // Only the first decision counts; a second click is ignored.
    if (decided_) return;
    decided_ = true;
    // Moving completion_ out means it can be called at most once.
    auto completion = std::move(completion_);
    // Keeps the screen alive until the dismissal's callback has run.
    auto keep = shared_from_this();
    // When nothing presented this screen, the answer is given at once; otherwise only after the
    // dismissal, which the consent test relies on.
    if (!presentingViewController()) {
        if (completion) completion(agreed);
        return;
    }
    dismissViewControllerAnimated(true, [completion, agreed, keep] {
        if (completion) completion(agreed);
    });
}

void QXPublicServiceAuthorizationViewController::onConfirmed() { finish(true); }
void QXPublicServiceAuthorizationViewController::onCanceled() { finish(false); }

// ---- facade entry ----

void installPublicServiceWebViewControllerMaker() {
    // Same rule as the constructor: type 0 with an empty id passes no identity, and the controller
    // then uses the configured fixed one.
    QXIMClient::setPublicServiceWebViewControllerMaker(
        [](const QString& urlString, unsigned type, const QString& id, const QString& name) -> std::shared_ptr<QObject> {
            std::optional<QXPublicServiceIdentity> account;
            if (type != 0 || !id.isEmpty()) account = QXPublicServiceIdentity{type, id, name};
            return QXPublicServiceWebViewController::initWithURLString(urlString, account);
        });
}

}  // namespace qx
