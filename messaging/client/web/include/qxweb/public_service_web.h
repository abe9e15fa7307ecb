// The public-service web screen: a page of a public-service account shown
// over the bridge web view. A page may ask for a token identifying the user
// to the account's server: it declares itself with the task "config", then
// asks with "getToken"; the token handler asks the user's consent when
// needed, remembers the decision per account in the user defaults
// ("qx_mp_auth_dict") and uploads the user's description, which the
// messaging service answers with the token.
//
// Grants are kept under the account that opened the screen (the profile or
// conversation), or under the configured fixed identity when none was given.
// Only the main frame of the opening origin (and the configured extra
// origins) may use the bridge.
#pragma once

#include "qxweb/js_bridge_web_view.h"

#include <pavo/foundation/UserDefaults.h>
#include <qx/internal_client.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qx {

// The account a screen speaks for.
struct QXPublicServiceIdentity {
    unsigned type = 0;
    QString id;
    QString name;
};

struct QXPublicServiceWebSettings {
    // Used when a screen is opened without an account.
    QXPublicServiceIdentity fixedIdentity{8, QStringLiteral("sdj"), QStringLiteral("Corvane测试公众号")};
    // Origins that may use the bridge besides the one a screen was opened with.
    QStringList allowedOrigins;
    // The portrait shown on the consent screen (https only; empty: none).
    QString authorizationPortraitUrl;

    static QXPublicServiceWebSettings current();
    static void setCurrent(QXPublicServiceWebSettings settings);
};

// What the token handlers need besides their screen. Every member has a default.
struct QXPublicServiceTokenServices {
    // nullptr: the internal client's data source.
    std::function<std::shared_ptr<QXPublicServiceDataSource>()> dataSource;
    // nullptr: the internal client's upload.
    std::function<void(const QString& name, const QString& data, std::function<void(const QString& token)> success,
                       std::function<void(int status)> error)>
        uploadUserInfo;
    std::shared_ptr<pavo::UserDefaults> defaults;  // nullptr: the standard store

    // The same with every default filled in.
    QXPublicServiceTokenServices resolved() const;
};

// What a token handler asks of its screen.
class QXPublicServiceWebViewDelegate {
public:
    virtual ~QXPublicServiceWebViewDelegate() = default;
    virtual void sendResultEventWithCallbackId(const QString& callbackId, const QVariantMap& resultDict,
                                               bool doDelete) = 0;
    virtual void presentAuthorizationViewControllerWithResult(std::function<void(bool agreed)> result) = 0;
    virtual quint64 getPublicServiceType() const = 0;
    virtual QString getPublicServiceId() const = 0;
    virtual QString getPublicServiceName() const = 0;
};

class QXJSPublicServiceHandler {
public:
    virtual ~QXJSPublicServiceHandler() = default;
    virtual void getToken(const QString& callbackId) = 0;
};

// Tokens refused: the page has not declared itself since its last request.
class QXJSPublicServiceDisableHandler : public QXJSPublicServiceHandler {
public:
    explicit QXJSPublicServiceDisableHandler(std::weak_ptr<QXPublicServiceWebViewDelegate> delegate)
        : delegate_(std::move(delegate)) {}
    void getToken(const QString& callbackId) override;

private:
    std::weak_ptr<QXPublicServiceWebViewDelegate> delegate_;
};

// Tokens given after the stored or asked consent. Main thread; callbacks that
// come after the screen is gone do nothing.
class QXJSPublicServiceEnableHandler : public QXJSPublicServiceHandler,
                                       public std::enable_shared_from_this<QXJSPublicServiceEnableHandler> {
public:
    static constexpr const char* kGrantsKey = "qx_mp_auth_dict";

    QXJSPublicServiceEnableHandler(std::weak_ptr<QXPublicServiceWebViewDelegate> delegate,
                                   QXPublicServiceTokenServices services = {});
    void getToken(const QString& callbackId) override;
    void getUserDetailInfoAndUploadForCallbackId(const QString& callbackId);

    // "%lu%@" of the account's type and id.
    static QString accountKey(quint64 type, const QString& id);

private:
    void storeDecision(const QString& key, int decision);
    void answerError(const QString& callbackId);

    std::weak_ptr<QXPublicServiceWebViewDelegate> delegate_;
    QXPublicServiceTokenServices services_;
};

class QXPublicServiceAuthorizationViewController : public ui::ViewController {
    Q_OBJECT
public:
    QXPublicServiceAuthorizationViewController(const QString& serviceName, const QString& serviceProtialUrl,
                                               std::function<void(bool)> comletion);
    ~QXPublicServiceAuthorizationViewController() override;

    QString serviceName() const { return serviceName_; }
    QString serviceProtialUrl() const { return serviceProtialUrl_; }
    QLabel* protialView() const { return protialView_; }
    QLabel* tipLabel() const { return tipLabel_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

    void onConfirmed();
    void onCanceled();

    // Bytes read at most for the portrait.
    static constexpr qint64 kMaxPortraitBytes = 2 * 1024 * 1024;

protected:
    void loadView() override;

private:
    void finish(bool agreed);
    void loadPortrait();

    QString serviceName_;
    QString serviceProtialUrl_;
    std::function<void(bool)> completion_;
    QPointer<QLabel> protialView_;
    QPointer<QLabel> tipLabel_;
    QPointer<QPushButton> confirm_;
    QPointer<QPushButton> cancel_;
    QPointer<QNetworkReply> portraitReply_;
    bool decided_ = false;
};

class QXPublicServiceWebViewController : public ui::ViewController,
                                         public QXJSBridgeWebViewDelegate,
                                         public QXPublicServiceWebViewDelegate {
    Q_OBJECT
public:
    // `account`: the account or conversation that opens the page (the
    // configured fixed identity when none).
    explicit QXPublicServiceWebViewController(const QString& urlString,
                                              std::optional<QXPublicServiceIdentity> account = std::nullopt);
    static std::shared_ptr<QXPublicServiceWebViewController> initWithURLString(
        const QString& urlString, std::optional<QXPublicServiceIdentity> account = std::nullopt);
    ~QXPublicServiceWebViewController() override;

    QXJSBridgeWebView* webView() const { return webView_; }
    QProgressBar* progress() const { return progress_; }
    QString url() const { return url_; }
    QString currentUrl() const { return currentUrl_; }
    std::shared_ptr<QXJSPublicServiceHandler> jsHandler() const { return jsHandler_; }
    bool isHideNavigationBar() const { return isHideNavigationBar_; }

    // Set before the first token request (tests).
    void setTokenServices(QXPublicServiceTokenServices services) { services_ = std::move(services); }

    void configWithCallbackId(const QString& callbackId, const QVariant& appId, const QVariant& nonceStr,
                              const QVariant& signature, const QVariant& timestamp, const QVariant& jsApiList);
    void onOptionButtonPressed();

    // QXJSBridgeWebViewDelegate
    void webViewDidReceiveJSNotificationWithDictionary(QXJSBridgeWebView* webView, const QVariantMap& dictionary,
                                                       const QString& notificationId) override;
    bool webViewShouldStartLoadWithRequest(QXJSBridgeWebView* webView, const QUrl& request,
                                           QWebEnginePage::NavigationType navigationType, bool isMainFrame) override;
    void webViewDidStartLoad(QXJSBridgeWebView* webView) override;
    void webViewDidFinishLoad(QXJSBridgeWebView* webView) override;
    void webViewDidFailLoadWithError(QXJSBridgeWebView* webView, const QString& error) override;

    // QXPublicServiceWebViewDelegate
    void sendResultEventWithCallbackId(const QString& callbackId, const QVariantMap& resultDict,
                                       bool doDelete) override;
    void presentAuthorizationViewControllerWithResult(std::function<void(bool agreed)> result) override;
    quint64 getPublicServiceType() const override { return account_.type; }
    QString getPublicServiceId() const override { return account_.id; }
    QString getPublicServiceName() const override { return account_.name; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::weak_ptr<QXPublicServiceWebViewDelegate> selfDelegate();

    QString url_;
    QString currentUrl_;
    QXPublicServiceIdentity account_;
    QXPublicServiceTokenServices services_;
    QPointer<QXJSBridgeWebView> webView_;
    QPointer<QProgressBar> progress_;
    std::shared_ptr<QXJSPublicServiceHandler> jsHandler_;
    bool isHideNavigationBar_ = false;
};

// Lets the facade's getPublicServiceWebViewController make these screens.
void installPublicServiceWebViewControllerMaker();

}  // namespace qx
