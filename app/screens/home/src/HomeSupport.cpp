/*
 * Provides shared helpers for the home screens: time conversion, HTML escaping and the text of
 * check-in/out notices. CSHomeServices wraps a raw application-delegate pointer. Each of its
 * getters walks from app to engine to login or child at call time, returning null, empty or 0 when
 * any link is missing. requestClassPage and resizedImageUrl build on those getters to issue paged
 * class requests and image URLs.
 */
#include "HomeSupport.h"

#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/UrlHelpers.h>

namespace home {

// Truncates toward zero after scaling, so 1.5 seconds becomes 1500 ms and 0.0019 seconds becomes 1
// ms.
QDateTime dateFromSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0));
}

// Adds apostrophe escaping on top of toHtmlEscaped.
QString htmlEscaped(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

// With markup, the school is only escaped, while the nickname and parent name are escaped and
// wrapped in a black font tag. The time is always inserted as given.
QString checkInOutMessage(const CSPavoCheckInOutLogInfo& record, const QString& school, const QString& nick,
                          const QString& time, bool markup) {
    auto mark = [markup](const QString& value) {
        return markup ? QStringLiteral("<font color='black'>%1</font>").arg(htmlEscaped(value)) : value;
    };
    const QString sch = markup ? htmlEscaped(school) : school;
    const QString who = mark(nick);
    const QString prefix = QStringLiteral("【") + sch + QStringLiteral("】幼儿园提醒您，您的宝宝 ") + who +
                           QStringLiteral(" 已于 ") + time;
    // Types 1 and 0 are card entry and leaving with the parent's name. Types 10/12 are boarding
    // the bus and 11/13 are leaving it.
    switch (record.noticeType()) {
    case 1:
        return prefix + QStringLiteral("  由 ") + mark(record.parentName()) + QStringLiteral(" 刷卡入园。");
    case 0:
        return prefix + QStringLiteral(" 由 ") + mark(record.parentName()) + QStringLiteral(" 刷卡离园。");
    case 10:
    case 12:
        return prefix + QStringLiteral(" 刷卡坐上校车。");
    case 11:
    case 13:
        return prefix + QStringLiteral(" 刷卡离开校车。");
    default:
        // Any other type still gets a message, with its number shown.
        return prefix + QStringLiteral(" 刷卡(type=%1)。").arg(record.noticeType());
    }
}

}  // namespace home

// The school-day services are built from the same app pointer.
CSHomeServices CSHomeServices::of(CSAppDelegate* app) {
    CSHomeServices s;
    s.app = app;
    s.schoolDay = schoolDayServicesOf(app);
    return s;
}

CSAppServices* CSHomeServices::services() const { return app ? &app->services() : nullptr; }

CSPavoEngine* CSHomeServices::engine() const { return app ? app->engine() : nullptr; }

WFHttpClient* CSHomeServices::rest() const {
    auto* e = engine();
    return e ? e->httpClient() : nullptr;
}

CSPavoSessionStart* CSHomeServices::sessionStart() const {
    auto* e = engine();
    return e ? e->sessionStart() : nullptr;
}

std::shared_ptr<CSPavoLoginInfo> CSHomeServices::loginInfo() const {
    auto* e = engine();
    return e ? e->loginInfo() : nullptr;
}

std::shared_ptr<CSPavoChildInfo> CSHomeServices::currentChild() const {
    auto* e = engine();
    auto relationship = e ? e->currentRelationship() : nullptr;
    return relationship ? relationship->child() : nullptr;
}

CSPavoPreferences* CSHomeServices::preferences() const {
    auto* e = engine();
    return e ? e->preferences() : nullptr;
}

QString CSHomeServices::schoolName() const {
    auto login = loginInfo();
    return login ? login->schoolName() : QString();
}

qint64 CSHomeServices::schoolId() const {
    auto login = loginInfo();
    return login ? login->schoolId() : 0;
}

void CSHomeServices::alert(const QString& text) const {
    if (app) app->alert(text);
}

void CSHomeServices::waitingAlert(const QString& text) const {
    if (app) app->waitingAlert(text);
}

void CSHomeServices::hideAlert() const {
    if (app) app->hideAlert();
}

void CSHomeServices::beginLogPageView(const QString& page) const {
    if (auto stats = services() ? services()->statistics : nullptr) stats->beginLogPageView(page);
}

void CSHomeServices::endLogPageView(const QString& page) const {
    if (auto stats = services() ? services()->statistics : nullptr) stats->endLogPageView(page);
}

// Sends nothing and returns false when there is no child (with an alert) or no client (silently).
// childId is written only when a request is sent, and the operation the request returns is
// dropped.
bool CSHomeServices::requestClassPage(ClassPageRequest send, std::optional<qint64> afterId, WFHttpSuccess success,
                                      WFHttpFailure failure, QString* childId) const {
    // Without a child there is no class to ask for.
    auto child = currentChild();
    if (!child) {
        alert(QStringLiteral("没有宝宝信息。"));
        return false;
    }
    WFHttpClient* client = rest();
    if (!client) return false;
    if (childId) *childId = child->childId();
    // With afterId, for example 40, the call passes from 1, to 40 and most 25. Without it, all
    // three are -1.
    if (afterId)
        (client->*send)(schoolId(), child->classId(), 1, *afterId, 25, std::move(success), std::move(failure));
    else
        (client->*send)(schoolId(), child->classId(), -1, -1, -1, std::move(success), std::move(failure));
    return true;
}

// An empty path or missing engine gives an empty URL. Otherwise the engine resolves the path and
// the suffix is applied as a Qiniu image view.
QUrl CSHomeServices::resizedImageUrl(const QString& path, const QString& suffix) const {
    if (path.isEmpty()) return {};
    auto* e = engine();
    if (!e) return {};
    return CSKit::URLByQiniuImageView(e->urlFromPath(path), suffix);
}
