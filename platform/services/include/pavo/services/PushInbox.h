// The push channel's delivery on this machine: payloads arrive as JSON files
// in an inbox folder (written by the local peers or by tests). The inbox
// looks every second on the platform run loop, hands each payload over in
// file-name order and removes its file. Files that are not a JSON object, or
// larger than the limit, are removed with a log line and deliver nothing.
#pragma once

#include <pavo/foundation/RunLoop.h>

#include <QString>
#include <QVariantMap>

#include <functional>

namespace pavo {

class PushInbox {
public:
    static constexpr qint64 kMaxPayloadBytes = 64 * 1024;

    explicit PushInbox(QString folder);
    PushInbox(const PushInbox&) = delete;
    PushInbox& operator=(const PushInbox&) = delete;

    const QString& folder() const { return folder_; }
    // Starts looking (creating the folder, mode 0700); `deliver` runs on the
    // run loop's thread. A second start replaces the receiver.
    void start(std::function<void(const QVariantMap&)> deliver, double interval = 1.0);
    void stop();
    bool isRunning() const { return timer_.isValid(); }
    // Delivers what is waiting now; the number of payloads handed over.
    int poll();

private:
    QString folder_;
    std::function<void(const QVariantMap&)> deliver_;
    Timer timer_;
};

}  // namespace pavo
