// The one fake of the REST client's outside world: an HTTP transport that
// records every request and either answers it from the canned replies by
// path (on a later main-queue turn, as the real transport does) or holds it
// until the test answers it. Tests build the real WFHttpClient over it, so
// the requests they see are the ones the application would send.
//
// A request is found by a key: the operation's name ("reqLogin"), its path
// ("/login.do") or its method and path ("GET /ws/verify/phone/13800000001").
#pragma once

#include "pavo/appcore/WFHttpClient.h"
#include "pavo/appcore/ports/HttpTransportPort.h"

#include <pavo/foundation/MainQueue.h>

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace pavo::testing {

class FakeOperation : public WFRequestOperation {
public:
    void cancel() override {
        if (cancelled) return;
        cancelled = true;
        if (onCancel) onCancel();
    }
    bool isCancelled() const override { return cancelled; }
    int statusCode() const override { return status; }
    QByteArray responseData() const override { return data; }

    bool cancelled = false;
    int status = 0;
    QByteArray data;
    std::function<void()> onCancel;
};

// One request the transport has seen.
struct FakeCall {
    CSHttpRequest request;
    std::shared_ptr<FakeOperation> operation;
    WFHttpSuccess success;
    WFHttpFailure failure;
    bool answered = false;

    QString name() const { return request.name; }
    QString path() const { return request.path; }
    QString method() const { return QString::fromLatin1(request.method); }
    // The JSON body (empty when none).
    QJsonObject body() const { return request.json.value_or(QJsonObject()); }
    // A query value (null when absent).
    QString query(const QString& key) const {
        for (const auto& [k, v] : request.query)
            if (k == key) return v;
        return {};
    }
    bool matches(const QString& key) const {
        return key == request.name || key == request.path || key == method() + QLatin1Char(' ') + request.path;
    }
};

class FakeTransport : public CSHttpTransport {
public:
    WFRequestOperationPtr send(CSHttpRequest request, WFHttpSuccess success, WFHttpFailure failure) override {
        if (refuse) return nullptr;
        auto operation = std::make_shared<FakeOperation>();
        auto call = std::make_shared<FakeCall>(
            FakeCall{std::move(request), operation, std::move(success), std::move(failure), false});
        std::weak_ptr<FakeCall> weak = call;
        operation->onCancel = [this, weak] {
            if (!cancelDeliversFailure) return;
            pavo::MainQueue::post([this, weak] {
                if (auto c = weak.lock(); c && !c->answered) fail(*c, 0, QStringLiteral("cancelled"), -999);
            });
        };
        calls.push_back(call);
        for (const auto& [key, reply] : canned_) {
            if (!call->matches(key)) continue;
            pavo::MainQueue::post([this, weak, reply = reply] {
                if (auto c = weak.lock(); c && !c->answered) succeed(*c, reply);
            });
            break;
        }
        return operation;
    }

    // Every later request matching `key` is answered with `reply`.
    void cannedReply(const QString& key, const QVariant& reply) { canned_.push_back({key, reply}); }

    std::size_t count(const QString& key) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c->matches(key) ? 1 : 0;
        return n;
    }
    // The index-th request matching `key`, in sending order. The reference
    // stays valid while the transport lives.
    FakeCall& nth(const QString& key, std::size_t index) {
        for (auto& c : calls)
            if (c->matches(key) && index-- == 0) return *c;
        throw std::out_of_range("no such request: " + key.toStdString());
    }
    FakeCall& last(const QString& key) {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if ((*it)->matches(key)) return **it;
        throw std::out_of_range("no such request: " + key.toStdString());
    }
    FakeCall& last() {
        if (calls.empty()) throw std::out_of_range("no request");
        return *calls.back();
    }

    // Answers a held request, as the real transport would: once, whatever
    // became of the request meanwhile.
    void succeed(FakeCall& call, const QVariant& reply) {
        call.answered = true;
        if (call.success) call.success(call.operation, reply);
    }
    void succeed(const QString& key, const QVariant& reply) { succeed(last(key), reply); }
    void release(FakeCall& call, const QVariant& reply) { succeed(call, reply); }
    // Fails a held request with an HTTP status (0: no reply) and a message.
    void fail(FakeCall& call, int status = 0, const QString& text = QStringLiteral("网络连接失败"),
              qint64 code = -1009) {
        call.answered = true;
        call.operation->status = status;
        if (call.failure) call.failure(call.operation, WFHttpError{QStringLiteral("NSURLErrorDomain"), code, text});
    }
    void fail(const QString& key, int status = 0, const QString& text = QStringLiteral("网络连接失败")) {
        fail(last(key), status, text);
    }

    std::deque<std::shared_ptr<FakeCall>> calls;
    // When set, requests are refused (no operation is returned).
    bool refuse = false;
    // When set, cancelling a request delivers its failure (code -999) later
    // from the main queue, as a network stack that reports cancellations does.
    bool cancelDeliversFailure = false;

private:
    std::vector<std::pair<QString, QVariant>> canned_;
};

// The real REST client over a fake transport, with fixed test addresses.
inline std::shared_ptr<WFHttpClient> makeClient(std::shared_ptr<FakeTransport> transport,
                                                std::shared_ptr<WFHttpClientHost> host = nullptr) {
    WFHttpClientSettings settings = WFHttpClientSettings::defaults();
    settings.serviceBaseUrl = QUrl(QStringLiteral("https://service.example"));
    settings.downloadBaseUrl = QUrl(QStringLiteral("https://media.example"));
    return std::make_shared<WFHttpClient>(std::move(transport), settings, std::move(host));
}

}  // namespace pavo::testing
