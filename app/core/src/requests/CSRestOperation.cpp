/*
 * Holds the machinery shared by the request classes. It fills operation path templates with
 * percent-encoded segments and decodes a normalized JSON reply into a dictionary, a list or
 * either. It also provides the per-record decoders, resolves media paths against the service base
 * and refuses a request with a failure posted for a later turn. A request starts in
 * CSRestOperation::request, which calls csFillPath, which encodes each placeholder's segment with
 * csEncodePathSegment; the csrest helpers then append query items or attach a JSON body to that
 * request.
 */
#include "pavo/appcore/requests/CSRestOperation.h"

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "rest/WFHttpReply.h"

#include <pavo/foundation/MainQueue.h>

#include <QJsonObject>

#include <atomic>

// ---------------------------------------------------------------------------
// Paths

QString csEncodePathSegment(const QString& segment) {
    // A lone . or .. would act as path navigation, so each dot becomes %2E and the segment stays
    // literal: ".." gives "%2E%2E".
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return QString(segment).replace(QLatin1Char('.'), QStringLiteral("%2E"));
    // Everything except unreserved characters and + is percent-encoded, so / and % inside a value
    // stay within one segment: "a/%1B" gives "a%2F%251B".
    return QString::fromLatin1(QUrl::toPercentEncoding(segment, QByteArrayLiteral("+")));
}

QString csFillPath(const QString& format, const QStringList& segments) {
    QString out;
    // Reserves a guess of 16 characters per segment to limit reallocation.
    out.reserve(format.size() + 16 * segments.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size() && format.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            int n = 0;
            while (j < format.size() && format.at(j).isDigit() && n < 100) n = n * 10 + format.at(j++).digitValue();
            // A placeholder out of range (0, or beyond the segment count) falls through and is
            // copied as it stands, % and digits alike. Filled text goes only to out and is never
            // rescanned, so a segment holding "%1" is not filled again.
            if (n >= 1 && n <= segments.size()) {
                out += csEncodePathSegment(segments.at(n - 1));
                // Resumes at the last digit read; the loop's ++i then moves past it.
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Only the path uses the segments: "/kindergarten/%1/class/%2" with {"93", "5"} gives
// "/kindergarten/93/class/5".
CSHttpRequest CSRestOperation::request(const QStringList& segments) const {
    CSHttpRequest r;
    r.name = QString::fromLatin1(name);
    r.host = host;
    r.method = QByteArray(method);
    r.path = csFillPath(QString::fromLatin1(path), segments);
    return r;
}

// ---------------------------------------------------------------------------
// Reply decoding

bool csDecodeReply(const QVariant& json, CSServiceReply& out) {
    // The reply is normalized to maps and lists first; a wrong top-level shape returns false and
    // leaves out untouched.
    const QVariant reply = pavo::rules::asMapsAndLists(json);
    if (reply.typeId() != QMetaType::QVariantMap) return false;
    out.dictionary = reply.toMap();
    return true;
}

bool csDecodeReply(const QVariant& json, CSServiceList& out) {
    const QVariant reply = pavo::rules::asMapsAndLists(json);
    if (reply.typeId() != QMetaType::QVariantList) return false;
    out.items = reply.toList();
    return true;
}

bool csDecodeReply(const QVariant& json, CSServiceValue& out) {
    const QVariant reply = pavo::rules::asMapsAndLists(json);
    // Accepts a dictionary or a list, but never a scalar.
    if (reply.typeId() != QMetaType::QVariantMap && reply.typeId() != QMetaType::QVariantList) return false;
    out.value = reply;
    return true;
}

WFHttpError csUnexpectedReplyError() {
    // Code -1 in the response domain, with a fixed message.
    return WFHttpError{pavo::rest::kResponseDomain, -1, QStringLiteral("服务器返回的数据格式不正确。")};
}

// Specializes CSRecordDecoder<Record>::decode to hand a dictionary to the named CSPavoInterpreter
// decoder.
#define CS_RECORD_DECODER(Record, decoder)                                               \
    template <>                                                                          \
    std::shared_ptr<Record> CSRecordDecoder<Record>::decode(const QVariant& dictionary) { \
        return CSPavoInterpreter::decoder(dictionary);                                   \
    }

CS_RECORD_DECODER(CSPavoRelationshipInfo, decodeRelationshipInfo)
CS_RECORD_DECODER(CSPavoParentInfo, decodeParentInfo)
CS_RECORD_DECODER(CSPavoNewsInfo, decodeNewsInfo)
CS_RECORD_DECODER(CSPavoCookbookInfo, decodeCookbookInfo)
CS_RECORD_DECODER(CSPavoAssignmentInfo, decodeAssignmentInfo)
CS_RECORD_DECODER(CSPavoScheduleInfo, decodeScheduleInfo)
CS_RECORD_DECODER(CSPavoSchoolInfo, decodeSchoolInfo)
CS_RECORD_DECODER(CSPavoCheckInOutLogInfo, decodeCheckInOutLogInfo)
CS_RECORD_DECODER(CSPavoTopicMsg, decodeTopicMsg)
CS_RECORD_DECODER(CSPavoHistoryInfo, decodeHistoryInfo)
CS_RECORD_DECODER(CSPavoAssessInfo, decodeAssessInfo)
CS_RECORD_DECODER(CSPavoEmployeeInfo, decodeEmployeeInfo)
CS_RECORD_DECODER(CSPavoVideoMember, decodeVideoMember)
CS_RECORD_DECODER(CSPavoBusLocationInfo, decodeBusLocation)

#undef CS_RECORD_DECODER

// ---------------------------------------------------------------------------
// Domains

QUrl CSRestDomain::urlFromPath(const QString& path) const {
    // An empty path gives an empty URL rather than the service base.
    if (path.isEmpty()) return {};
    const QUrl parsed(path, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return parsed;
    // Any other scheme is not followed: the text is a path under the service.
    const QUrl relative = scheme.isEmpty() ? parsed : QUrl(QStringLiteral("./") + path, QUrl::TolerantMode);
    // Another scheme gets ./ in front so the whole text resolves as a relative path. A text with
    // no scheme resolves as it is: a leading / starts from the service root, and other texts start
    // from the base's directory.
    return serviceBase_.resolved(relative);
}

namespace {
// An operation that never reached the transport.
class RefusedOperation : public WFRequestOperation {
public:
    void cancel() override { cancelled_ = true; }
    bool isCancelled() const override { return cancelled_; }

private:
    // The flag is atomic, so cancel and isCancelled may run on different threads.
    std::atomic<bool> cancelled_{false};
};
}  // namespace

// Returns at once; failure runs on a later main-queue turn, so the caller already holds the
// operation when it hears of the error.
WFRequestOperationPtr CSRestDomain::refuse(WFHttpFailure failure, const WFHttpError& error) {
    auto op = std::make_shared<RefusedOperation>();
    pavo::MainQueue::post([op, failure = std::move(failure), error] {
        if (failure) failure(op, error);
    });
    return op;
}

// ---------------------------------------------------------------------------
// Helpers

namespace csrest {

QString num(qint64 value) { return QString::number(value); }

void putText(QJsonObject& object, const char* key, const QString& text) {
    // A null text leaves the key out, while an empty non-null text is still inserted.
    if (!text.isNull()) object.insert(QLatin1String(key), text);
}

// Appends, so items keep their call order and repeated keys are all kept.
void addQuery(CSHttpRequest& request, const QString& key, const QString& value) { request.query.append({key, value}); }

// Each negative bound is omitted; the items that remain go in the order from, to, most.
void bounds(CSHttpRequest& request, qint64 from, qint64 to, qint64 most) {
    if (from >= 0) addQuery(request, QStringLiteral("from"), num(from));
    if (to >= 0) addQuery(request, QStringLiteral("to"), num(to));
    if (most >= 0) addQuery(request, QStringLiteral("most"), num(most));
}

// A class id of 0 or below adds no filter.
void classFilter(CSHttpRequest& request, qint64 classId) {
    if (classId > 0) addQuery(request, QStringLiteral("class_id"), num(classId));
}

CSHttpRequest withBody(CSHttpRequest request, QJsonObject body) {
    request.json = std::move(body);
    return request;
}

// Converts seconds to milliseconds, truncated toward zero: 1.5 gives 1500 and 0.0019 gives 1.
qint64 toMs(double seconds) { return static_cast<qint64>(seconds * 1000.0); }

}  // namespace csrest
