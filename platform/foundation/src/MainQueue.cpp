#include "pavo/foundation/MainQueue.h"

#include "pavo/foundation/Log.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <utility>

namespace pavo {

void MainQueue::post(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Log::error(QStringLiteral("queue"), QStringLiteral("no application: main-queue job dropped"));
        return;
    }
    // The queued call keeps a reference of its own on the posting thread
    // until invokeMethod returns; when the main thread has run the call by
    // then, the posting thread's release would be the last, and whatever the
    // job holds (often a screen) would go on that thread. So the job travels
    // in a box that the main thread empties: the job and all it holds always
    // go on the main thread, only the empty box may go elsewhere.
    auto box = std::make_shared<std::function<void()>>(std::move(fn));
    QMetaObject::invokeMethod(
        app,
        [box] {
            const std::function<void()> job = std::exchange(*box, nullptr);
            if (job) job();
        },
        Qt::QueuedConnection);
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
