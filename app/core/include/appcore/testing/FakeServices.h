// Controllable stand-ins for the REST client, the messaging facade and the
// session context, for tests. The fake REST client holds every reply until
// the test releases it (release/succeed) or fails it, and records
// cancellations.
#pragma once

#include "appcore/CSPavoAccountRecords.h"
#include "appcore/CSPavoSchoolDayRecords.h"
#include "appcore/CSPavoSessionContext.h"
#include "appcore/WFHttpClientApi.h"
#include "appcore/WFMessagingFacade.h"

#include <foundation/MainQueue.h>

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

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

    bool cancelled = false;
    int status = 0;
    std::function<void()> onCancel;
};

// One request the fake client has seen. Its reply is held until the test
// releases or fails it.
struct FakeRequest {
    QString kind;  // "markAsRead", "queryReadStatus", "getConfig"
    qint64 newsId = 0;
    qint64 schoolId = 0;
    QString parentId;
    std::shared_ptr<FakeOperation> operation;
    WFHttpSuccess success;
    WFHttpFailure failure;
    bool answered = false;
};

class FakeHttpClient : public WFHttpClientApi {
public:
    WFRequestOperationPtr reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                        WFHttpSuccess success, WFHttpFailure failure) override {
        return add("markAsRead", news.newsId(), byParent.schoolId(), byParent.parentId(), std::move(success),
                   std::move(failure));
    }
    WFRequestOperationPtr reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                               WFHttpSuccess success, WFHttpFailure failure) override {
        return add("queryReadStatus", news.newsId(), byParent.schoolId(), byParent.parentId(), std::move(success),
                   std::move(failure));
    }
    WFRequestOperationPtr reqGetConfigOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                     WFHttpFailure failure) override {
        return add("getConfig", 0, schoolId, QString(), std::move(success), std::move(failure));
    }

    std::size_t count(const QString& kind) const {
        std::size_t n = 0;
        for (const auto& r : requests) n += r->kind == kind ? 1 : 0;
        return n;
    }
    // The index-th request of a kind (in sending order). The reference stays
    // valid while the client lives.
    FakeRequest& nth(const QString& kind, std::size_t index) {
        for (auto& r : requests) {
            if (r->kind == kind && index-- == 0) return *r;
        }
        throw std::out_of_range("no such request");
    }
    FakeRequest& last() {
        if (requests.empty()) throw std::out_of_range("no request");
        return *requests.back();
    }
    // Releases a held reply, as the real client would deliver it: once,
    // whatever became of the request meanwhile.
    void release(FakeRequest& request, const QVariant& reply) {
        request.answered = true;
        if (request.success) request.success(request.operation, reply);
    }
    void succeed(FakeRequest& request, const QVariant& reply) { release(request, reply); }
    // Delivers a failure for a held request.
    void fail(FakeRequest& request, qint64 code = -1009) {
        request.answered = true;
        if (request.failure)
            request.failure(request.operation, WFHttpError{QStringLiteral("NSURLErrorDomain"), code,
                                                           QStringLiteral("The request failed.")});
    }

    std::vector<std::shared_ptr<FakeRequest>> requests;
    // When set, requests are refused (the client returns no operation).
    bool refuse = false;
    // When set, cancelling a request delivers its failure (code -999) later
    // from the main queue, as a network stack that reports cancellations does.
    bool cancelDeliversFailure = false;

private:
    WFRequestOperationPtr add(const char* kind, qint64 newsId, qint64 schoolId, const QString& parentId,
                              WFHttpSuccess success, WFHttpFailure failure) {
        if (refuse) return nullptr;
        auto operation = std::make_shared<FakeOperation>();
        auto request = std::make_shared<FakeRequest>(FakeRequest{QString::fromLatin1(kind), newsId, schoolId,
                                                                 parentId, operation, std::move(success),
                                                                 std::move(failure)});
        std::weak_ptr<FakeRequest> weak = request;
        operation->onCancel = [this, weak] {
            if (!cancelDeliversFailure) return;
            pavo::MainQueue::post([this, weak] {
                if (auto r = weak.lock(); r && !r->answered) fail(*r, -999);
            });
        };
        requests.push_back(request);
        return operation;
    }
};

class FakeMessagingFacade : public WFMessagingFacade {
public:
    struct Call {
        QString what;  // "clear" or "block"
        int conversationType;
        QString targetId;
        bool blocked;
    };

    QList<Conversation> getConversationList(const QList<int>& conversationTypes) override {
        askedTypes << conversationTypes;
        QList<Conversation> out;
        for (const auto& c : conversations) {
            if (conversationTypes.contains(c.conversationType)) out << c;
        }
        return out;
    }
    bool clearMessages(int conversationType, const QString& targetId) override {
        calls.push_back({QStringLiteral("clear"), conversationType, targetId, false});
        return !targetId.isEmpty();
    }
    void setConversationNotificationStatus(int conversationType, const QString& targetId, bool isBlocked,
                                           std::function<void(int)> success, std::function<void(int)>) override {
        calls.push_back({QStringLiteral("block"), conversationType, targetId, isBlocked});
        if (success) success(isBlocked ? 0 : 1);
    }

    QList<Conversation> conversations;
    QList<QList<int>> askedTypes;
    std::vector<Call> calls;
};

// A session context over test-owned services; installs itself while it lives.
class FakeSessionContext : public CSPavoSessionContext {
public:
    FakeSessionContext() : previous_(CSPavoSessionContext::current()) { CSPavoSessionContext::setCurrent(this); }
    ~FakeSessionContext() override { CSPavoSessionContext::setCurrent(previous_); }

    WFHttpClientApi* httpClient() const override { return client; }
    CSPavoPreferences* preferences() const override { return prefs; }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override { return relationship; }
    std::shared_ptr<WFMessagingFacade> messagingFacade() const override { return facade; }

    // Makes a relationship whose parent has the given id and school.
    void setParent(const QString& parentId, qint64 schoolId) {
        auto parent = std::make_shared<CSPavoParentInfo>();
        parent->setParentId(parentId);
        parent->setSchoolId(schoolId);
        relationship = std::make_shared<CSPavoRelationshipInfo>();
        relationship->setParent(parent);
    }

    WFHttpClientApi* client = nullptr;
    CSPavoPreferences* prefs = nullptr;
    std::shared_ptr<CSPavoRelationshipInfo> relationship;
    std::shared_ptr<WFMessagingFacade> facade;

private:
    CSPavoSessionContext* previous_;
};

}  // namespace pavo::testing
