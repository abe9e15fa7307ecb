// What every REST operation shares: its description (name, method, path
// template, host), the session it reads (login, current relationship, push
// ids), the decoding of its reply into the record it names, and the sending
// over the HTTP transport port.
//
// An operation is one row of its domain's table (CSRestOperation) plus one
// method that fills the path segments, the query or the body and names the
// record the reply decodes to. Callers get the record (CSRestReply<Record>
// with a callback taking it); the REST client's own signatures pass the
// judged reply unchanged (csJudged()).
#pragma once

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/ports/HttpTransportPort.h"

#include <QJsonArray>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <type_traits>

// What the operations read of the signed-in state and the push channel, and
// how a session ends when the service answers 401. The default knows no one
// and does nothing (the engine installs its own host).
class WFHttpClientHost {
public:
    virtual ~WFHttpClientHost() = default;
    virtual std::shared_ptr<CSPavoLoginInfo> loginInfo() const { return nullptr; }
    virtual std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const { return nullptr; }
    // The push channel's ids; empty when the channel has none.
    virtual QString pushChannelId() const { return {}; }
    virtual QString pushUserId() const { return {}; }
    // Session expiry: the sign-in screens become the root, then the message.
    virtual void gotoLoginProcess() {}
    virtual void alert(const QString& text) { (void)text; }
};

// One row of an operation table.
struct CSRestOperation {
    const char* name;
    const char* method;
    // "/kindergarten/%1/relationship": each %N is the N-th path segment.
    const char* path;
    CSHttpRequest::Host host = CSHttpRequest::Host::Service;

    // The request with every placeholder filled in one pass, each segment
    // percent-encoded as one path segment.
    CSHttpRequest request(const QStringList& segments = {}) const;
};

// A path segment with everything but unreserved characters and "+"
// percent-encoded ("." and ".." encoded too).
QString csEncodePathSegment(const QString& segment);
// A path template with every placeholder %N replaced in one pass by
// segments[N-1], percent-encoded as one path segment: an encoded segment that
// holds "%1A" is never read as a later placeholder.
QString csFillPath(const QString& format, const QStringList& segments);

// --- Records the replies decode to -----------------------------------------

// The service's answer dictionary ("error_code", "error_msg" and the
// operation's own keys).
struct CSServiceReply {
    QVariantMap dictionary;
    qint64 errorCode() const { return dictionary.value(QStringLiteral("error_code")).toLongLong(); }
    QString errorMsg() const { return dictionary.value(QStringLiteral("error_msg")).toString(); }
    QVariant value(const QString& key) const { return dictionary.value(key); }
};

// A list answer whose elements have no record class of their own.
struct CSServiceList {
    QVariantList items;
};

// An answer that is a dictionary or a list, by the request (the sent message,
// or the recent messages when they were asked for).
struct CSServiceValue {
    QVariant value;
};

// A list answer decoded element by element (elements that are not
// dictionaries are skipped).
template <class Record>
using CSRecords = QList<std::shared_ptr<Record>>;

// The decoder of one record class from one dictionary (specialised for every
// record a reply names, in CSRestOperation.cpp).
template <class Record>
struct CSRecordDecoder {
    static std::shared_ptr<Record> decode(const QVariant& dictionary);
};

class CSPavoNewsInfo;
class CSPavoCookbookInfo;
class CSPavoAssignmentInfo;
class CSPavoScheduleInfo;
class CSPavoSchoolInfo;
class CSPavoCheckInOutLogInfo;
class CSPavoTopicMsg;
class CSPavoHistoryInfo;
class CSPavoAssessInfo;
class CSPavoBusLocationInfo;
#define CS_DECLARE_RECORD_DECODER(Record) \
    template <>                          \
    std::shared_ptr<Record> CSRecordDecoder<Record>::decode(const QVariant& dictionary);
CS_DECLARE_RECORD_DECODER(CSPavoRelationshipInfo)
CS_DECLARE_RECORD_DECODER(CSPavoParentInfo)
CS_DECLARE_RECORD_DECODER(CSPavoNewsInfo)
CS_DECLARE_RECORD_DECODER(CSPavoCookbookInfo)
CS_DECLARE_RECORD_DECODER(CSPavoAssignmentInfo)
CS_DECLARE_RECORD_DECODER(CSPavoScheduleInfo)
CS_DECLARE_RECORD_DECODER(CSPavoSchoolInfo)
CS_DECLARE_RECORD_DECODER(CSPavoCheckInOutLogInfo)
CS_DECLARE_RECORD_DECODER(CSPavoTopicMsg)
CS_DECLARE_RECORD_DECODER(CSPavoHistoryInfo)
CS_DECLARE_RECORD_DECODER(CSPavoAssessInfo)
CS_DECLARE_RECORD_DECODER(CSPavoEmployeeInfo)
CS_DECLARE_RECORD_DECODER(CSPavoVideoMember)
CS_DECLARE_RECORD_DECODER(CSPavoBusLocationInfo)
#undef CS_DECLARE_RECORD_DECODER

// Decoding: false when the reply does not have the record's shape. The reply
// is either form the transport port allows: the parsed JSON as it is (a
// QJsonObject or QJsonArray), which records read directly, or maps and lists.
bool csDecodeReply(const QVariant& reply, CSServiceReply& out);
bool csDecodeReply(const QVariant& reply, CSServiceList& out);
bool csDecodeReply(const QVariant& reply, CSServiceValue& out);
template <class Record>
bool csDecodeReply(const QVariant& reply, CSRecords<Record>& out) {
    auto add = [&out](const QVariant& element) {
        if (auto record = CSRecordDecoder<Record>::decode(element)) out.append(record);
    };
    if (reply.typeId() == QMetaType::QJsonArray) {
        out.clear();
        const QJsonArray& list = *static_cast<const QJsonArray*>(reply.constData());
        out.reserve(list.size());
        for (const QJsonValue& element : list)
            if (element.isObject()) add(QVariant(element.toObject()));
        return true;
    }
    if (reply.typeId() != QMetaType::QVariantList) return false;
    out.clear();
    for (const QVariant& element : reply.toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        add(element);
    }
    return true;
}
template <class Record>
bool csDecodeReply(const QVariant& reply, std::shared_ptr<Record>& out) {
    if (reply.typeId() != QMetaType::QVariantMap && reply.typeId() != QMetaType::QJsonObject) return false;
    out = CSRecordDecoder<Record>::decode(reply);
    return out != nullptr;
}

// The failure of a reply that does not have the shape of its record.
WFHttpError csUnexpectedReplyError();

// The judged reply unchanged, for callers that read it themselves.
struct CSJudgedReply {
    WFHttpSuccess success;
};
inline CSJudgedReply csJudged(WFHttpSuccess success) { return CSJudgedReply{std::move(success)}; }

// How an operation's reply reaches its caller.
template <class Record>
class CSRestReply {
public:
    using Callback = std::function<void(const WFRequestOperationPtr&, const Record&)>;

    CSRestReply() = default;
    CSRestReply(CSJudgedReply judged) : judged_(std::move(judged.success)) {}
    template <class F, std::enable_if_t<std::is_invocable_v<F&, const WFRequestOperationPtr&, const Record&> &&
                                            !std::is_same_v<std::decay_t<F>, CSJudgedReply>,
                                        int> = 0>
    CSRestReply(F callback) : decoded_(std::move(callback)) {}

    // The transport's success callback: the judged reply as it is, or
    // decoded (a reply of another shape goes to `failure`).
    WFHttpSuccess successFor(const WFHttpFailure& failure) && {
        if (judged_) {
            // The client's own signatures hand over maps and lists.
            return [judged = std::move(judged_)](const WFRequestOperationPtr& op, const QVariant& reply) {
                judged(op, pavo::rules::asMapsAndLists(reply));
            };
        }
        if (!decoded_) return {};
        return [decoded = std::move(decoded_), failure](const WFRequestOperationPtr& op, const QVariant& reply) {
            Record record{};
            if (csDecodeReply(reply, record)) decoded(op, record);
            else if (failure) failure(op, csUnexpectedReplyError());
        };
    }

private:
    WFHttpSuccess judged_;
    Callback decoded_;
};

// The shared part of every domain: the transport, the session and the
// service's base address.
class CSRestDomain {
public:
    CSRestDomain(std::shared_ptr<CSHttpTransport> transport, std::shared_ptr<WFHttpClientHost> host, QUrl serviceBase)
        : transport_(std::move(transport)), host_(std::move(host)), serviceBase_(std::move(serviceBase)) {}
    virtual ~CSRestDomain() = default;

    // None for an empty text; the text itself for an http or https address;
    // any other text resolved against the service's base address.
    QUrl urlFromPath(const QString& path) const;

protected:
    template <class Record>
    WFRequestOperationPtr send(CSHttpRequest request, CSRestReply<Record> reply, WFHttpFailure failure) {
        WFHttpSuccess success = std::move(reply).successFor(failure);
        return transport_->send(std::move(request), std::move(success), std::move(failure));
    }
    // An operation that is refused before anything is sent: its failure
    // arrives on a later turn of the main thread.
    static WFRequestOperationPtr refuse(WFHttpFailure failure, const WFHttpError& error);

    const WFHttpClientHost& host() const { return *host_; }
    std::shared_ptr<CSHttpTransport> transport_;
    std::shared_ptr<WFHttpClientHost> host_;
    QUrl serviceBase_;
};

// Request-building helpers shared by the domain tables.
namespace csrest {
QString num(qint64 value);
// A text that holds no value sent as "".
inline QString orEmpty(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }
// Adds a text key unless the text holds no value.
void putText(QJsonObject& object, const char* key, const QString& text);
// The list bounds "from", "to", "most": each sent only when 0 or more.
void bounds(CSHttpRequest& request, qint64 from, qint64 to, qint64 most);
// "class_id" only for a class (above 0).
void classFilter(CSHttpRequest& request, qint64 classId);
void addQuery(CSHttpRequest& request, const QString& key, const QString& value);
// The request with a JSON body.
CSHttpRequest withBody(CSHttpRequest request, QJsonObject body);
// Milliseconds of a time in seconds, cut toward zero.
qint64 toMs(double seconds);
}  // namespace csrest
