// The application: the delegate with its window over the interface files.
//
//   pavonest [--home DIR] [--server-profiles FILE] [--settings FILE]
//            [--screens DIR [--tour-account PHONE:PASSWORD:SMSCODE]]
//
// --settings names a JSON file of service settings (statistics id, sharing
// keys, review account; see CSAppServices). --screens walks the sign-in
// screens offscreen, writes one PNG per screen into DIR and exits; with
// --tour-account it signs in through the service on the way.
//
// PAVO_EXIT_AFTER_FIRST_PAINT=1 (the start-up benchmark, bench/app_start):
// once the first screen has been drawn the app prints "first-paint WxH CPU"
// (the window's size and the process's CPU seconds so far) on standard
// output and quits.
#include <MainStoryboard.h>

#include <pavo/appcore/CSPavoServerProfiles.h>
#include <pavo/appshell/CSAppComposition.h>
#include <pavo/appshell/CSAppShellDelegate.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/services/CrashLog.h>
#include <pavo/services/PushInbox.h>

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QDir>
#include <pavo/foundation/Log.h>

#include <pavo/ui/Application.h>
#include <pavo/ui/ImageView.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QWidget>

#include <cstdio>
#include <ctime>

#include <openssl/ssl.h>

int runScreenTour(CSAppShellDelegate& delegate, const QString& dir, const QStringList& account);

namespace {

QString takeOption(QStringList& args, const QString& name) {
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size()) {
            const QString value = args[i + 1];
            args.remove(i, 2);
            return value;
        }
        if (args[i].startsWith(name + QLatin1Char('='))) {
            const QString value = args[i].mid(name.size() + 1);
            args.remove(i);
            return value;
        }
    }
    return {};
}

// Watches every widget of the application: after the first paint, once the
// drawing of that turn is done, prints the marker and quits.
class FirstPaintExit : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && object->isWidgetType()) {
            seen_ = true;
            const QSize size = static_cast<QWidget*>(object)->window()->size();
            QMetaObject::invokeMethod(
                qApp,
                [size] {
                    timespec cpu{};
                    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
                    std::printf("first-paint %dx%d %.6f\n", size.width(), size.height(),
                                static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);  // first: the video kit's threads use OpenSSL to the end
    QApplication qtApp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Pavonest"));
    QApplication::setApplicationName(QStringLiteral("Pavonest"));
    QApplication::setApplicationVersion(QStringLiteral(PAVO_APP_VERSION));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    QStringList args = QApplication::arguments();
    args = pavo::AppPaths::applyCommandLine(args);
    args = CSPavoServerProfiles::applyCommandLine(args);
    const QString settingsPath = takeOption(args, QStringLiteral("--settings"));
    const QString screensDir = takeOption(args, QStringLiteral("--screens"));
    const QString tourAccount = takeOption(args, QStringLiteral("--tour-account"));

    const QString crashLog = QDir(pavo::AppPaths::cachesDirectory()).filePath(QStringLiteral("crash.log"));
    if (!pavo::CrashLog::install(crashLog)) std::fprintf(stderr, "no crash log at %s\n", qPrintable(crashLog));

    QVariantMap configuration;
    if (!settingsPath.isEmpty()) {
        QFile f(settingsPath);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read settings file %s\n", qPrintable(settingsPath));
            return 2;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        if (!doc.isObject()) {
            std::fprintf(stderr, "settings file %s is not a JSON object\n", qPrintable(settingsPath));
            return 2;
        }
        configuration = doc.object().toVariantMap();
    }
    ui::ImageResources::addSearchPath(QStringLiteral(PAVO_RESOURCES_DIR) + QStringLiteral("/ui/images"));
    {
        // The process's shared URL cache: 512 MiB on disk under the home's
        // Documents folder, used by the image loads (service requests always
        // go to the network).
        auto* urlCache = new QNetworkDiskCache;
        urlCache->setCacheDirectory(QDir(pavo::AppPaths::documentsDirectory()).filePath(QStringLiteral("Pavo-Cache")));
        urlCache->setMaximumCacheSize(qint64(536870912));
        ui::ImageView::network()->setCache(urlCache);
    }

    auto services = makeApplicationServices(configuration, WFHttpClientSettings::fromEnvironment());
    CSAppShellDelegate delegate(services);
    // The chat data source reads the engine's session once it exists; it names
    // pictures of the bundle folder by file address (the generated pictures'
    // folder when the build draws them).
#ifdef PAVO_BUNDLE_DIR
    const QString bundleFolder = QStringLiteral(PAVO_BUNDLE_DIR);
#else
    const QString bundleFolder = QStringLiteral(PAVO_RESOURCES_DIR) + QStringLiteral("/ui/images");
#endif
    services->imDataSource = makeChatDataSource(delegate, bundleFolder);
    delegate.applicationDidFinishLaunchingWithOptions({});
    // Each screen area's services, made once over the launched delegate.
    registerInterfaceFiles(CSScreenServices::of(delegate));
    // This machine has no push service: the device token is fixed per app
    // home, and payloads arrive as files in the home's push inbox (the local
    // kindergarten peer writes there).
    delegate.applicationDidRegisterForRemoteNotificationsWithDeviceToken(
        QCryptographicHash::hash(pavo::AppPaths::home().toUtf8(), QCryptographicHash::Sha256));
    pavo::PushInbox pushInbox(QDir(pavo::AppPaths::home()).filePath(QStringLiteral("push-inbox")));
    pushInbox.start([&delegate](const QVariantMap& payload) { delegate.applicationDidReceiveRemoteNotification(payload); });
    QObject::connect(&qtApp, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState s) { delegate.followApplicationState(s); });
    QObject::connect(&qtApp, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
        delegate.applicationWillResignActive();
        delegate.applicationWillTerminate();
    });

    if (!screensDir.isEmpty()) {
        delegate.showWindow(false);
        return runScreenTour(delegate, screensDir, tourAccount.isEmpty() ? QStringList() : tourAccount.split(QLatin1Char(':')));
    }
    FirstPaintExit firstPaint;
    if (qEnvironmentVariableIntValue("PAVO_EXIT_AFTER_FIRST_PAINT") == 1) qtApp.installEventFilter(&firstPaint);
    delegate.showWindow(true);
    return qtApp.exec();
}
