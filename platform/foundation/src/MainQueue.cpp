#include "pavo/foundation/MainQueue.h"

#include "pavo/foundation/Log.h"

#include <QCoreApplication>
#include <QThread>

namespace pavo {

void MainQueue::post(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Log::error(QStringLiteral("queue"), QStringLiteral("no application: main-queue job dropped"));
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void MainQueue::runOrPost(std::function<void()> fn) {
    if (isMainThread())
        fn();
    else
        post(std::move(fn));
}

bool MainQueue::isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainQueue::drain() {
    if (!isMainThread()) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

}  // namespace pavo
