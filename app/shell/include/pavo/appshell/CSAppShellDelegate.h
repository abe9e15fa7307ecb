// The application delegate with its window: a phone-sized window, the
// progress overlay laid over it, the interface files as the source of the
// root screens, and the intro pages.
#pragma once

#include <pavo/appcore/CSAppDelegate.h>

#include <pavo/ui/IntroPages.h>
#include <pavo/ui/Window.h>

#include <memory>

namespace ui {
class ProgressHud;
}

class CSAppShellDelegate : public CSAppDelegate, public ui::IntroPagesDelegate {
    Q_OBJECT
public:
    // Over the services the composition root built (the core's own when none).
    explicit CSAppShellDelegate(std::shared_ptr<CSAppServices> services = nullptr);
    ~CSAppShellDelegate() override;

    // Makes the window (when there is none) and shows the initial screen of
    // "Main". Call after applicationDidFinishLaunchingWithOptions.
    void showWindow(bool visible = true);
    ui::Window* window() const { return window_.get(); }
    ui::ProgressHud* progressHud() const;

    void showIntroViews() override;
    void introDidFinish(ui::IntroPages* intro) override;
    ui::IntroPages* introPages() const { return intro_; }

    // Follows the platform's application state: resigning active, entering
    // the background, entering the foreground and becoming active reach the
    // delegate in that order, whatever states lie between.
    void followApplicationState(Qt::ApplicationState state);

    // The standard controls' look (bar tint, titles, alert buttons).
    static void applyAppearance();
    // Wires the platform application object, the banners over the
    // application's window and the controls' look into the services.
    static void installApplicationPort(CSAppServices& services);

protected:
    std::unique_ptr<CSProgressOverlay> makeOverlay() override;
    void setRootScreen(const QString& storyboard, const QString& identifier) override;

private:
    std::unique_ptr<ui::Window> window_;
    QPointer<ui::IntroPages> intro_;
};
