/*
 * Binds the application core to the widget layer. HudOverlay drives a ProgressHud as the core's
 * progress overlay, and ApplicationPort maps the ui application's state and badge onto the core's
 * port. WindowBanners hides the key window's banners. The delegate owns the single window, created
 * lazily by showWindow or setRootScreen, and makeOverlay returns null until that window exists.
 * followApplicationState turns Qt state changes into the ordered lifecycle callbacks.
 */
#include "pavo/appshell/CSAppShellDelegate.h"

#include <pavo/foundation/Log.h>

#include <pavo/ui/AlertBanner.h>
#include <pavo/ui/AlertView.h>
#include <pavo/ui/Application.h>

#include <pavo/appcore/WFHttpClient.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/ProgressHud.h>
#include <pavo/ui/Storyboard.h>

#include <QPointer>

namespace {

// The overlay widget as the delegate drives it.
class HudOverlay : public CSProgressOverlay {
public:
    // hud_ is a QPointer to a hud made with the window as parent, so it reads null once that
    // widget is destroyed.
    explicit HudOverlay(ui::Window* window) : hud_(new ui::ProgressHud(window)) {
        hud_->setBoxColor(QColor(0, 0, 0, 178));  // black, alpha 0.7
    }
    void setMode(Mode mode) override {
        // Every mode other than Text maps to Indeterminate.
        hud_->setMode(mode == Mode::Text ? ui::ProgressHud::Mode::Text : ui::ProgressHud::Mode::Indeterminate);
    }
    void setLabelText(const QString& text) override { hud_->setLabelText(text); }
    void setDetailsLabelText(const QString& text) override { hud_->setDetailsLabelText(text); }
    void bringToFrontAndShow(bool animated) override {
        hud_->raise();
        hud_->show(animated);
    }
    void hideAfterDelay(bool animated, double delay) override { hud_->hide(animated, delay); }
    // Gives the widget, not this wrapper, as the target for work done on the overlay's behalf.
    const void* performTarget() const override { return hud_.data(); }
    QPointer<ui::ProgressHud> hud_;
};

class ApplicationPort : public CSApplicationPort {
public:
    State applicationState() const override {
        switch (ui::Application::shared().applicationState()) {
        case ui::Application::State::Active: return Active;
        case ui::Application::State::Inactive: return Inactive;
        case ui::Application::State::Background: return Background;
        }
        // Reached only for a state value outside the three enumerated ones.
        return Active;
    }
    void setApplicationIconBadgeNumber(int number) override {
        ui::Application::shared().setApplicationIconBadgeNumber(number);
    }
    int applicationIconBadgeNumber() const override { return ui::Application::shared().applicationIconBadgeNumber(); }
    void registerUserNotificationSettings(int) override {}
    void registerForRemoteNotifications() override {}
    double systemVersion() const override { return 8.0; }
    // Nothing runs in the background here: each call returns the next id counting from 1, the
    // expiry handler is dropped, and ending a task does nothing.
    quint64 beginBackgroundTask(std::function<void()>) override { return ++next_; }
    void endBackgroundTask(quint64) override {}
    quint64 next_ = 0;
};

// The banner service over the application's window (the key window: the
// delegate's, the one window the application has).
class WindowBanners : public CSAlertBanners {
public:
    void hideAllBanners() override {
        // Reaches only banners inside the key window.
        for (ui::AlertBanner* banner : ui::AlertBanner::bannersInView(ui::Window::keyWindow())) banner->hide();
    }
};

}  // namespace

// Exit callbacks fire before the state changes and entry callbacks after it. For example, Active
// to Background calls willResignActive, sets Background, then didEnterBackground. Inactive to
// Active fires only didBecomeActive, and an unchanged state fires nothing.
void CSAppShellDelegate::followApplicationState(Qt::ApplicationState state) {
    using State = ui::Application::State;
    ui::Application& app = ui::Application::shared();
    const State from = app.applicationState();
    const State to = ui::Application::stateFor(state);
    if (from == to) return;
    if (from == State::Active) applicationWillResignActive();
    if (from == State::Background) applicationWillEnterForeground();
    app.setApplicationState(to);
    if (to == State::Background) applicationDidEnterBackground();
    if (to == State::Active) applicationDidBecomeActive();
}

CSAppShellDelegate::CSAppShellDelegate(std::shared_ptr<CSAppServices> services)
    : CSAppDelegate(std::move(services)) {}
CSAppShellDelegate::~CSAppShellDelegate() = default;

void CSAppShellDelegate::applyAppearance() {
    // Alerts with a text field. The bar tint rgb(0,164,217), the white
    // 20-point titles and the white items are the navigation bar's own look.
    ui::TextFieldAlertAppearance alert;
    // Only the text-field alert style is set here; other alerts keep their defaults.
    alert.backgroundImage = QStringLiteral("alert-bg.png");
    alert.backgroundCaps = QMargins(50, 100, 50, 10);  // left, top, right, bottom
    alert.titleColor = Qt::black;
    alert.messageColor = Qt::black;
    alert.buttonBackground = QStringLiteral("v2-btn_green.png");
    alert.cancelButtonBackground = QStringLiteral("v2-btn_gray.png");
    alert.buttonCaps = QMargins(8, 8, 8, 8);
    alert.contentInsets = QMargins(8, 8, 8, 8);
    ui::AlertView::setTextFieldAppearance(alert);
}

// The core later calls applyAppearance through the stored function pointer, not at install time.
void CSAppShellDelegate::installApplicationPort(CSAppServices& services) {
    services.application = std::make_shared<ApplicationPort>();
    services.banners = std::make_shared<WindowBanners>();
    services.applyAppearance = &CSAppShellDelegate::applyAppearance;
}

void CSAppShellDelegate::showWindow(bool visible) {
    // Images come from the same hosts as the service: trust the same extra CA.
    if (engine() && engine()->httpClient())
        ui::ImageView::addCaCertificates(engine()->httpClient()->extraCaCertificates());
    // Reuses a window already made by setRootScreen.
    if (!window_) window_ = std::make_unique<ui::Window>();
    window_->setWindowTitle(QStringLiteral("Pavonest"));
    // Without a "Main" storyboard, a visible window is still shown but gets no root screen.
    if (auto main = ui::Storyboard::storyboardWithName(QStringLiteral("Main"))) {
        if (visible) window_->makeKeyAndVisible();
        window_->setRootViewController(main->instantiateInitialViewController());
    } else if (visible) {
        window_->makeKeyAndVisible();
    }
}

ui::ProgressHud* CSAppShellDelegate::progressHud() const {
    // hud() can only hold what makeOverlay made, which here is a HudOverlay or null, so the cast
    // holds and null yields null.
    auto* overlay = static_cast<HudOverlay*>(hud());
    return overlay ? overlay->hud_.data() : nullptr;
}

std::unique_ptr<CSProgressOverlay> CSAppShellDelegate::makeOverlay() {
    // No window means no overlay: showWindow or setRootScreen must have run first.
    if (!window_) return nullptr;
    return std::make_unique<HudOverlay>(window_.get());
}

void CSAppShellDelegate::setRootScreen(const QString& storyboard, const QString& identifier) {
    if (!window_) window_ = std::make_unique<ui::Window>();
    auto board = ui::Storyboard::storyboardWithName(storyboard);
    // A missing storyboard or identifier leaves the current root screen in place.
    auto screen = board ? board->instantiateViewControllerWithIdentifier(identifier) : nullptr;
    if (!screen) return;
    window_->setRootViewController(screen);
    // The overlay stays above the new screens.
    if (auto* h = progressHud(); h && h->isShown()) h->raise();
}

void CSAppShellDelegate::showIntroViews() {
    if (!window_) return;
    auto root = window_->rootViewController();
    // Pages cover the root screen's view, or the bare window when there is no root.
    QWidget* host = root ? root->view() : window_.get();
    // Only the pages whose images exist; each is decoded when first shown.
    QStringList pages;
    for (const char* name : {"v2_8-guide-1", "v2_8-guide-2"})
        if (ui::ImageResources::exists(QString::fromLatin1(name))) pages << QString::fromLatin1(name);
    // With neither image present, no intro is shown and any earlier one is kept.
    if (pages.isEmpty()) return;
    // An earlier intro is deleted later rather than at once, so a call from inside its own
    // handling does not destroy it mid-call.
    if (intro_) intro_->deleteLater();
    intro_ = new ui::IntroPages(pages, nullptr);
    intro_->setBackgroundColor(Qt::white);
    intro_->setDelegate(this);
    intro_->showInView(host, 0);
}

void CSAppShellDelegate::introDidFinish(ui::IntroPages*) {
    // Forwards to the core with no pages argument.
    CSAppDelegate::introDidFinish();
}
