// The pure parts of the bridge protocol: request ids, argument conversion,
// the answer literal and the page half of the protocol.
#include "qxweb/js_bridge_web_view.h"

#include "qx/utilities.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace qx::jsbridge {

namespace {

// The host a bridge URL must carry, matching the one in the URL that the page script's
// QXJSBridgeObj_SendObject navigates to. getJSNotificationId compares it case-insensitively
// against the URL's fully encoded host.
const QString kHost = QStringLiteral("PUBLIC_SERVICE");
// The query must begin with exactly this text (case-sensitive), and everything after it is taken
// as the id. So "operationId=5&x=1" yields "5&x=1", which isValidOperationId then rejects.
const QString kIdPrefix = QStringLiteral("operationId=");

// Reads like a platform text's boolean value: white space, a sign and
// leading zeros are skipped; "Y", "y", "T", "t" or a digit 1-9 reads true.
bool textBoolValue(const QString& text) {
    int i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
    while (i < text.size() && text.at(i) == u'0') ++i;
    // Text that is empty, blank or only zeros runs out here and reads false. For example, "  -007"
    // skips the spaces, the sign and both zeros, then reads true on '7'.
    if (i >= text.size()) return false;
    const QChar c = text.at(i);
    // The page sends booleans as String(true) or String(false), so "true" reads true on 't' and
    // "false" reads false on 'f'.
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// The number at the start of the text (leading white space allowed); none
// when the text does not start with one.
std::optional<double> textDoubleValue(const QString& text) {
    // strtod needs a NUL-terminated byte string. It skips leading white space itself and stops at
    // the first character that cannot continue a number, so "12px" gives 12 and "abc" leaves end
    // at begin. It also accepts the standard forms such as "inf" or hexadecimal.
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    return value;
}

}  // namespace

bool isValidOperationId(const QString& id) {
    // Ids are one to nine ASCII digits, so "" and "1234567890" fail while "007" passes. The
    // largest id, 999999999, still fits an int. resultScript and deliver paste ids unquoted into
    // script text, so only plain digits may pass.
    if (id.isEmpty() || id.size() > 9) return false;
    for (QChar c : id) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

std::optional<QString> getJSNotificationId(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String(kScheme), Qt::CaseInsensitive) != 0) return std::nullopt;
    if (url.host(QUrl::FullyEncoded).compare(kHost, Qt::CaseInsensitive) != 0) return std::nullopt;
    if (!url.path().isEmpty() && url.path() != u"/") return std::nullopt;
    if (!url.userInfo().isEmpty() || url.port() != -1 || url.hasFragment()) return std::nullopt;
    // The fully encoded query keeps percent escapes, so "operationId=%31" is not read as "1" and
    // fails the digit check.
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.startsWith(kIdPrefix)) return std::nullopt;
    const QString id = query.mid(kIdPrefix.size());
    if (!isValidOperationId(id)) return std::nullopt;
    return id;
}

// A member is an object {"value": ..., "type": ...}, as built by QXJSBridgeObj_AddObjectAuxiliar,
// and a missing type means "string". Every failure returns an invalid QVariant, which
// translateDictionary and the array case drop.
QVariant translateObject(const QJsonValue& member) {
    if (!member.isObject()) return {};
    const QJsonObject object = member.toObject();
    if (!object.contains(QLatin1String("value"))) return {};
    const QJsonValue value = object.value(QLatin1String("value"));
    QString type = QStringLiteral("string");
    if (object.contains(QLatin1String("type"))) {
        if (!object.value(QLatin1String("type")).isString()) return {};
        type = object.value(QLatin1String("type")).toString();
    }
    // The value keeps its JSON type here, so a number, bool or null sent as "string" comes back as
    // that type rather than as text.
    if (type == u"string") return value.toVariant();
    if (type == u"number") {
        // The page script always sends String(obj), so numbers normally arrive as text: "3.5"
        // gives 3.5 and "abc" gives an invalid variant.
        if (value.isDouble()) return value.toDouble();
        if (!value.isString()) return {};
        const auto number = textDoubleValue(value.toString());
        return number ? QVariant(*number) : QVariant();
    }
    if (type == u"boolean") {
        if (value.isBool()) return value.toBool();
        if (!value.isString()) return {};
        return textBoolValue(value.toString());
    }
    if (type == u"image") {
        if (!value.isString()) return {};
        // Undecodable or empty base64 is dropped. Only PNG data is accepted, which matches
        // getBase64Image, since it strips the data-URL prefix from a PNG encoding.
        const OptData bytes = QXUtilities::dataWithBase64EncodedString(value.toString());
        if (!bytes || bytes->isEmpty()) return {};
        QImage image = QImage::fromData(*bytes, "PNG");
        if (image.isNull()) return {};
        return image;
    }
    if (type == u"array") {
        if (!value.isObject()) return {};
        const QJsonObject elements = value.toObject();
        QVariantList list;
        // The page nests array elements in an object keyed "obj0", "obj1", and so on; keys are
        // read in index order, as many as the object has members. A failing element is skipped and
        // the list closes up. For example, [1, undefined] arrives as a "number" and an "undefined"
        // member and becomes a one-item list.
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const QVariant element = translateObject(elements.value(QStringLiteral("obj%1").arg(i)));
            if (element.isValid()) list.append(element);
        }
        return list;
    }
    // Other typeof names the page can emit, such as "object", "function" or "undefined", end here
    // and are dropped.
    return {};
}

QVariantMap translateDictionary(const QJsonObject& arguments) {
    QVariantMap out;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const QVariant value = translateObject(it.value());
        // Members that fail to translate are left out rather than stored as null values.
        if (value.isValid()) out.insert(it.key(), value);
    }
    return out;
}

QVariantMap translateArgumentText(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Malformed JSON and a top-level array both give an empty map, the same as a call with no
    // arguments.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return translateDictionary(doc.object());
}

QString resultLiteral(const QVariantMap& result) {
    // An empty result becomes an empty JavaScript string, not '{}'.
    if (result.isEmpty()) return QStringLiteral("''");
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(result)).toJson(QJsonDocument::Compact));
    QString out;
    out.reserve(json.size() + 2);
    out += u'\'';
    for (QChar c : json) {
        const char16_t u = c.unicode();
        // Quote and backslash are escaped so the page reads back the exact JSON text. For example,
        // JSON {"a":"x\"y"} becomes '{"a":"x\\"y"}'.
        if (u == u'\'' || u == u'\\') {
            out += u'\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'\'';
    return out;
}

// The id is inserted unquoted and the flag as 1 or 0. For example, ("7", true, {}) gives
// QXJSBridge_retResultForObjectWithId(7,1,''). Callers must validate the id first, as
// sendResultEventWithCallbackId does.
QString resultScript(const QString& operationId, bool doDelete, const QVariantMap& result) {
    return QStringLiteral("QXJSBridge_retResultForObjectWithId(%1,%2,%3)")
        .arg(operationId, doDelete ? QStringLiteral("1") : QStringLiteral("0"), resultLiteral(result));
}

// Only the scheme and host are kept, so paths, queries and user info stay out of logs. For
// example, "about:blank" logs as "about:".
QString loggableUrl(const QUrl& url) {
    if (url.host().isEmpty()) return url.scheme() + QStringLiteral(":");
    return url.scheme() + QStringLiteral("://") + url.host();
}

// Only http and https have an origin, and a missing port is filled with the default. An https URL
// without a port and one with :443 therefore give the same text. Other schemes, or a missing host,
// give an empty string, which isAllowedOrigin never matches.
QString originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    int port = url.port();
    if (scheme == u"http") {
        if (port == -1) port = 80;
    } else if (scheme == u"https") {
        if (port == -1) port = 443;
    } else {
        return {};
    }
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty()) return {};
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
}

// QXJSBridgeObj_SendObject stores the collected members under a counter id and navigates to the
// bridge URL. The native side then reads them once through
// QXJSBridge_getJsonStringForObjectWithId, which wraps them in braces and empties the slot.
// QXJSBridge_retResultForObjectWithId later hands the answer to the stored object's callback on a
// fresh task.
QString pageScript() {
    // Member texts are built with JSON.stringify, so names and values may hold
    // any character; the native side reads the same members and types.
    return QStringLiteral(R"JS(
var QXJSBridge_objCount = 0;
var QXJSBridge_objArray = [];
var QXJSBridge_bridgeArray = [];

function QXJSBridgeObj() {
    this.objectJson = "";
    this.addObject = QXJSBridgeObj_AddObject;
    this.sendBridgeObject = QXJSBridgeObj_SendObject;
}

function QXJSBridgeObj_AddObject(id, obj) {
    if (obj === undefined) return;
    if (this.objectJson.length > 0) this.objectJson += ", ";
    this.objectJson += QXJSBridgeObj_AddObjectAuxiliar(id, obj);
}

function QXJSBridgeObj_AddObjectAuxiliar(id, obj) {
    var name = JSON.stringify(String(id));
    if (isObjAnArray(obj)) {
        var members = [];
        for (var i = 0; i < obj.length; i++) members.push(QXJSBridgeObj_AddObjectAuxiliar("obj" + i, obj[i]));
        return name + ': { "value":{' + members.join(", ") + '}, "type": "array"}';
    }
    if (obj !== null && typeof obj === "object" && obj.nodeName === "IMG") {
        return name + ': { "value":' + JSON.stringify(getBase64Image(obj)) + ', "type": "image"}';
    }
    return name + ': { "value":' + JSON.stringify(String(obj)) + ', "type": ' + JSON.stringify(typeof obj) + '}';
}

function QXJSBridgeObj_SendObject(ret) {
    this.retObject = ret;
    var id = QXJSBridge_objCount;
    QXJSBridge_objArray[id] = this.objectJson;
    QXJSBridge_bridgeArray[id] = this;
    window.location.href = "qxjsbridge://PUBLIC_SERVICE?operationId=" + id;
    QXJSBridge_objCount++;
}

function QXJSBridge_getJsonStringForObjectWithId(objId) {
    var text = QXJSBridge_objArray[objId];
    QXJSBridge_objArray[objId] = "";
    return "{" + (text ? text : "") + "}";
}

function QXJSBridge_retResultForObjectWithId(objId, doDelete, resultJson) {
    var obj = QXJSBridge_bridgeArray[objId];
    if (doDelete == 1) delete QXJSBridge_bridgeArray[objId];
    setTimeout(function () {
        if (obj && typeof obj.retObject === "function") obj.retObject(resultJson);
    }, 0);
}

function getBase64Image(img) {
    var canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth || img.width;
    canvas.height = img.naturalHeight || img.height;
    canvas.getContext("2d").drawImage(img, 0, 0);
    return canvas.toDataURL("image/png").replace(/^data:image\/(png|jpg);base64,/, "");
}

function isObjAnArray(obj) {
    return obj !== null && typeof obj === "object" && !!obj.constructor &&
        String(obj.constructor).toLowerCase().indexOf("array") !== -1;
}
)JS");
}

}  // namespace qx::jsbridge
