// What the live-video screens (camera list, player, GL screen) use outside
// themselves, handed to each screen when it is made. Screens never look a
// service up: registerCameraScreens() gets one value, and tests hand in
// their own with a fake kit, inline kit work and fake sound queues.
#pragma once

#include "pavo/video/ZrApi.h"

#include <pavo/media/AudioQueue.h>
#include <pavo/media/PaintingView.h>

#include <QString>

#include <functional>
#include <memory>

namespace ui {
class Storyboard;
}

class CSAppDelegate;

namespace video {

// The video platform the camera list signs in to, from its setting:
// "https://host[:port]" (443 by default), "http://host[:port]" (80) or a bare
// "host[:port]", which is https. The sign-in carries the account's password,
// so plain http is used only when the setting names it. Over https the kit
// checks the certificate and the host name (trusting the system store and
// PAVO_EXTRA_CA_FILE).
struct VideoServer {
    QString host;  // empty: the setting is unusable and nothing is signed in to
    quint16 port = 443;
    bool tls = true;

    static VideoServer fromSetting(const QString& setting);
    // The host as the kit's sign-in takes it, with its scheme ("https://h");
    // empty for an unusable setting.
    QString loginHost() const;
};

}  // namespace video

struct CSCameraServices {
    // The kit's entries (realZrApi() in the application).
    std::shared_ptr<video::ZrApi> zr;

    // The video platform the camera list signs in to.
    video::VideoServer videoServer;

    // The engine's video-platform session (its zrServerId).
    std::function<void*()> sessionHandle;
    std::function<void(void*)> setSessionHandle;

    // The one overlay: a text that hides itself, waiting with a text, hide.
    std::function<void(const QString&)> alert;
    std::function<void(const QString&)> waitingAlert;
    std::function<void()> hideAlert;
    // Usage statistics page start and end.
    std::function<void(const QString&)> beginLogPageView;
    std::function<void(const QString&)> endLogPageView;

    // Runs blocking kit work off the main thread, one job after the other,
    // then `done` (may be empty) on the main thread, where both are let go.
    // Empty: the shared kit worker. Tests run both inline.
    std::function<void(std::function<void()> work, std::function<void()> done)> runKitWork;

    // The player's sound output and talk-back capture queues (empty: the
    // platform's choice, Qt Multimedia or the clocked fakes).
    std::function<std::unique_ptr<media::AudioOutputQueue>()> makeAudioOutput;
    std::function<std::unique_ptr<media::AudioInputQueue>()> makeAudioInput;
    // The renderer of the live picture (empty: the kit's GL renderer).
    std::function<std::unique_ptr<media::YuvRenderer>()> makeRenderer;
    // Where snapshots are saved (the user's pictures folder when empty).
    QString albumFolder;
    // Whether the application is in the foreground (pictures are drawn only
    // then); empty: Qt's application state.
    std::function<bool()> applicationActive;

    // Helpers over the members above (each tolerates a missing one).
    void showAlert(const QString& text) const {
        if (alert) alert(text);
    }
    void showWaiting(const QString& text) const {
        if (waitingAlert) waitingAlert(text);
    }
    void hide() const {
        if (hideAlert) hideAlert();
    }
    void pageBegan(const QString& page) const {
        if (beginLogPageView) beginLogPageView(page);
    }
    void pageEnded(const QString& page) const {
        if (endLogPageView) endLogPageView(page);
    }
    void* session() const { return sessionHandle ? sessionHandle() : nullptr; }
    void setSession(void* handle) const {
        if (setSessionHandle) setSessionHandle(handle);
    }
    void kitWork(std::function<void()> work, std::function<void()> done = {}) const;
    bool isApplicationActive() const;
    std::unique_ptr<media::YuvRenderer> renderer() const;
    QString album() const;
};

// The services of the running application: the kit, the engine's session,
// the delegate's overlay and statistics, the video platform of the
// configuration ("videoServer", see VideoServer; PAVO_VIDEO_SERVER in the
// environment overriding it).
CSCameraServices cameraServicesOf(CSAppDelegate& app);

// The camera list as the destination of "segue.cctv" from the home screen;
// the player and the GL screen ("segue.cctv.play") from the list. Every
// screen gets `services`.
void registerCameraScreens(ui::Storyboard& storyboard, const CSCameraServices& services);
