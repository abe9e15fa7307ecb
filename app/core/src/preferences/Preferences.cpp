/*
 * Holds the app's preferences in memory and persists them in a key-value UserDefaults store, each
 * key under a fixed prefix. loadPreferences re-reads every key, turns values of the wrong shape
 * into defaults and drops login or push records that fail isValid. Each setter changes one field
 * and then calls savePreferences, which rewrites every key and synchronizes; markNews instead
 * writes only the marks. A process-wide instance is made on first use of defaultPreferences, or
 * replaced through setDefaultPreferences. It also keeps per-child module timestamps and
 * read-notice marks, and picks the server profile that matches the stored tag.
 */
#include "pavo/appcore/CSPavoPreferences.h"

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/CSPavoServerProfiles.h"
#include "pavo/appcore/CSPavoSessionContext.h"
#include "pavo/appcore/CSJsonObject.h"
#include "pavo/appcore/JsonFields.h"
#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/WFIMTokenData.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>
#include <pavo/foundation/UserDefaults.h>

// Every stored key is this prefix plus a name. Changing it leaves values already on disk unread.
const QString CSPavoPreferences::kKeyPrefix = QStringLiteral("com.wrenfold.Pavonest.Preferences.");

namespace {

const QString kCategory = QStringLiteral("preferences");

// A function-local static, created on first call. It holds a shared_ptr so that
// setDefaultPreferences can swap or clear the instance.
std::shared_ptr<CSPavoPreferences>& sharedPreferences() {
    static std::shared_ptr<CSPavoPreferences> preferences;
    return preferences;
}

// The stored forms of the login and push-channel records (their property
// names as keys).
std::shared_ptr<CSPavoLoginInfo> storedLoginInfo(const QVariant& stored) {
    using namespace pavo::fields;
    using R = CSPavoLoginInfo;
    // Built once on first call. The token entry takes a lambda so that a stored token which is not
    // a map leaves the record without a token.
    static const Table<R> table = {
        T("accessToken", &R::setAccessToken), T("accountName", &R::setAccountName),
        T("schoolName", &R::setSchoolName),   T("username", &R::setUsername),
        I("schoolId", &R::setSchoolId),       I("errorCode", &R::setErrorCode),
        T("memberStatus", &R::setMemberStatus),
        {"imToken",
         [](R& r, const QVariant& v) {
             // An empty map still counts as a map and yields a token record without fields.
             if (pavo::rules::isMap(v)) r.setImToken(WFIMTokenData::instanceWithDictionary(v));
         }},
    };
    return decodeWith(stored, table);
}

std::shared_ptr<CSPavoPushChannelInfo> storedPushChannelInfo(const QVariant& stored) {
    using namespace pavo::fields;
    using R = CSPavoPushChannelInfo;
    static const Table<R> table = {
        T("userId", &R::setUserId), T("channelId", &R::setChannelId), T("appId", &R::setAppId)};
    return decodeWith(stored, table);
}

// Turns a null text into an empty one, so stored maps and printed descriptions hold "" and not
// null.
QString textOrEmpty(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// Module 2 gives "Module_2", the inner key under each child in the timestamps map.
QString moduleKey(qint64 module) { return QStringLiteral("Module_%1").arg(module); }

}  // namespace

// ---- login information and push ids --------------------------------------

QVariantMap CSPavoLoginInfo::propertyMap() const {
    // Null texts become invalid variants here, unlike description and savePreferences, so a
    // round-trip comparison keeps the difference between missing and empty.
    auto text = [](const QString& s) { return s.isNull() ? QVariant() : QVariant(s); };
    return {
        {"accessToken", text(accessToken_)}, {"accountName", text(accountName_)},
        {"schoolName", text(schoolName_)},   {"username", text(username_)},
        {"schoolId", schoolId_},             {"errorCode", errorCode_},
        {"memberStatus", text(memberStatus_)},
        {"imToken", imToken_ ? QVariant(imToken_->dictionary()) : QVariant()},
    };
}

// Missing texts print as "" and a missing token as an empty text instead of a map.
QString CSPavoLoginInfo::description() const {
    const QVariantMap map = {
        {"accessToken", textOrEmpty(accessToken_)},
        {"accountName", textOrEmpty(accountName_)},
        {"schoolName", textOrEmpty(schoolName_)},
        {"username", textOrEmpty(username_)},
        {"schoolId", schoolId_},
        {"errorCode", errorCode_},
        {"memberStatus", textOrEmpty(memberStatus_)},
        {"imToken", imToken_ ? QVariant(imToken_->dictionary()) : QVariant(QStringLiteral(""))},
    };
    return CSJson::printed(map);
}

QString CSPavoPushChannelInfo::description() const {
    const QVariantMap map = {
        {"appId", textOrEmpty(appId_)},
        {"userId", textOrEmpty(userId_)},
        {"channelId", textOrEmpty(channelId_)},
    };
    return CSJson::printed(map);
}

// ---- preferences -----------------------------------------------------------

CSPavoPreferences::CSPavoPreferences(std::shared_ptr<pavo::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

CSPavoPreferences::~CSPavoPreferences() = default;

// Creates the instance over the standard store and loads it before handing it out, so the first
// caller already sees stored values. The raw pointer stays owned by the static and lives until
// setDefaultPreferences replaces it.
CSPavoPreferences* CSPavoPreferences::defaultPreferences() {
    auto& shared = sharedPreferences();
    if (!shared) {
        shared = std::make_shared<CSPavoPreferences>(pavo::UserDefaults::standardShared());
        shared->loadPreferences();
    }
    return shared.get();
}

void CSPavoPreferences::setDefaultPreferences(std::shared_ptr<CSPavoPreferences> preferences) {
    // Passing nullptr makes the next defaultPreferences call build and load a fresh instance.
    sharedPreferences() = std::move(preferences);
}

QString CSPavoPreferences::key(const char* name) const { return kKeyPrefix + QString::fromLatin1(name); }

// Every field is reset and re-read, so calling this again discards any unsaved in-memory state.
// Scalar values go through the pavo::rules converters; the tests show that the text "yes" reads as
// true and "12" reads as 12.
void CSPavoPreferences::loadPreferences() {
    const pavo::UserDefaults& store = *defaults_;
    deviceToken_ = store.data(key("deviceToken"));
    defaultUsername_ = store.string(key("defaultUsername"));
    configTag_ = store.string(key("serverSettings.v2"));
    guideShown_ = pavo::rules::toBool(store.object(key("guideShown_v2.8")));
    guideHomeShown_ = pavo::rules::toBool(store.object(key("guideHomeShown_v2.8")));
    enabledCommercial_ = pavo::rules::toBool(store.object(key("commercial")));
    currentRelationshipUid_ = pavo::rules::toInt64(store.object(key("relationshipUID")));

    // Cleared first so that a missing, non-map or invalid stored login leaves none. An invalid one
    // stays on disk until the next save removes it.
    loginInfo_.reset();
    const QVariant storedLogin = store.object(key("loginInfo"));
    if (pavo::rules::isMap(storedLogin)) {
        auto info = storedLoginInfo(storedLogin);
        if (info->isValid()) loginInfo_ = info;
    }

    baiduPushInfo_.reset();
    const QVariant storedPush = store.object(key("baiduPushInfo"));
    if (pavo::rules::isMap(storedPush)) {
        auto info = storedPushChannelInfo(storedPush);
        if (info->isValid()) baiduPushInfo_ = info;
    }

    // A stored value that is not a map is treated as no timestamps at all.
    timestamps_.clear();
    const QVariant storedTimes = store.object(key("timestamps"));
    if (pavo::rules::isMap(storedTimes)) timestamps_ = storedTimes.toMap();

    historyAccounts_ = store.dictionary(key("historyAccounts"));

    markedNews_.clear();
    // Only text items are kept. Other items are dropped and vanish from disk at the next save,
    // which writes the set back.
    for (const QVariant& item : store.array(key("markedNews"))) {
        if (item.typeId() == QMetaType::QString) markedNews_.insert(item.toString());
    }
}

// Writes every field on each call. Absent values remove their key instead of storing an empty one,
// so a restart reads them as absent. The history, timestamps, marks and relationship id are always
// written, even when empty or 0.
void CSPavoPreferences::savePreferences() {
    pavo::UserDefaults& store = *defaults_;
    // isEmpty covers both a null and an empty token, so either one removes the key.
    if (!deviceToken_.isEmpty()) store.setData(deviceToken_, key("deviceToken"));
    else store.removeObject(key("deviceToken"));

    // This checks isNull, not isEmpty, so an empty name is stored and only a null name removes the
    // key. The same holds for the config tag below.
    if (!defaultUsername_.isNull()) store.setString(defaultUsername_, key("defaultUsername"));
    else store.removeObject(key("defaultUsername"));

    if (guideShown_) store.setBool(true, key("guideShown_v2.8"));
    else store.removeObject(key("guideShown_v2.8"));
    if (guideHomeShown_) store.setBool(true, key("guideHomeShown_v2.8"));
    else store.removeObject(key("guideHomeShown_v2.8"));

    // Only ever written YES; otherwise left as it is.
    if (enabledCommercial_) store.setBool(true, key("commercial"));

    // Only a valid login is written, and anything else removes the key. That is how an invalid
    // record read at load disappears.
    if (loginInfo_ && loginInfo_->isValid()) {
        QVariantMap login = {
            {"accessToken", textOrEmpty(loginInfo_->accessToken())},
            {"accountName", textOrEmpty(loginInfo_->accountName())},
            {"schoolName", textOrEmpty(loginInfo_->schoolName())},
            {"username", textOrEmpty(loginInfo_->username())},
            {"schoolId", loginInfo_->schoolId()},
            {"errorCode", loginInfo_->errorCode()},
            {"imToken", loginInfo_->imToken() ? loginInfo_->imToken()->dictionary() : QVariantMap()},
        };
        // A missing member status is left out, so it reads back as missing.
        if (!loginInfo_->memberStatus().isNull()) login.insert("memberStatus", loginInfo_->memberStatus());
        if (!store.setObject(login, key("loginInfo"))) {
            // Never leave an older login behind one that could not be written.
            pavo::Log::error(kCategory, QStringLiteral("The login information could not be stored"));
            store.removeObject(key("loginInfo"));
        }
    } else {
        store.removeObject(key("loginInfo"));
    }

    // A push record missing any of its ids is not valid, and its key is removed.
    if (baiduPushInfo_ && baiduPushInfo_->isValid()) {
        const QVariantMap push = {
            {"userId", baiduPushInfo_->userId()},
            {"channelId", baiduPushInfo_->channelId()},
            {"appId", baiduPushInfo_->appId()},
        };
        store.setObject(push, key("baiduPushInfo"));
    } else {
        store.removeObject(key("baiduPushInfo"));
    }

    store.setObject(historyAccounts_, key("historyAccounts"));
    store.setObject(timestamps_, key("timestamps"));
    // The set has no fixed order, so the order of the stored list may change between saves.
    store.setObject(QVariant(QStringList(markedNews_.values())), key("markedNews"));

    if (!configTag_.isNull()) store.setString(configTag_, key("serverSettings.v2"));
    else store.removeObject(key("serverSettings.v2"));

    // Stored as a 64-bit integer. Being written on every save, its presence on disk shows that a
    // save has happened.
    store.setInteger(currentRelationshipUid_, key("relationshipUID"));
    // Flushes the store to its file. Without it another store opened on the same path would not
    // see these writes.
    store.synchronize();
}

void CSPavoPreferences::setDeviceToken(const QByteArray& token) {
    deviceToken_ = token;
    // Each setter here follows the same pattern, so one changed field still rewrites every key.
    savePreferences();
}

void CSPavoPreferences::setDefaultUsername(const QString& name) {
    defaultUsername_ = name;
    savePreferences();
}

void CSPavoPreferences::setGuideShown(bool shown) {
    guideShown_ = shown;
    savePreferences();
}

void CSPavoPreferences::setGuideHomeShown(bool shown) {
    guideHomeShown_ = shown;
    savePreferences();
}

void CSPavoPreferences::setEnabledCommercial(bool enabled) {
    // A false call is ignored completely, with no field change and no save, so the flag can never
    // be turned back off from here.
    if (!enabled) return;
    enabledCommercial_ = true;
    savePreferences();
}

void CSPavoPreferences::setConfigTag(const QString& tag) {
    configTag_ = tag;
    savePreferences();
}

void CSPavoPreferences::setCurrentRelationshipUid(qint64 uid) {
    currentRelationshipUid_ = uid;
    savePreferences();
}

void CSPavoPreferences::setLoginInfo(std::shared_ptr<CSPavoLoginInfo> info) {
    loginInfo_ = std::move(info);
    savePreferences();
}

void CSPavoPreferences::setBaiduPushInfo(std::shared_ptr<CSPavoPushChannelInfo> info) {
    baiduPushInfo_ = std::move(info);
    savePreferences();
}

void CSPavoPreferences::addHistoryAccount(const QString& accountName) {
    if (accountName.isEmpty()) return;
    // Inserting an existing name replaces its time, so each account keeps the time of its latest
    // addition.
    historyAccounts_.insert(accountName, pavo::RunLoop::main().now());
    savePreferences();
}

double CSPavoPreferences::timestampOfModule(qint64 module, const QString& childId) const {
    // 0.0 stands for no timestamp: an empty child id, an unknown child, a stored entry that is not
    // a map or a missing module all give it.
    if (childId.isEmpty()) return 0.0;
    const QVariant inner = timestamps_.value(childId);
    if (!pavo::rules::isMap(inner)) return 0.0;
    return pavo::rules::toDouble(pavo::rules::lookup(inner.toMap(), moduleKey(module)));
}

void CSPavoPreferences::setTimestamp(double seconds, qint64 ofModule, const QString& forChild) {
    // Returns before any save, so an empty child id leaves the file untouched.
    if (forChild.isEmpty()) return;
    const QVariant stored = timestamps_.value(forChild);
    // The inner map is copied out of its QVariant, changed and stored back, because changing the
    // copy alone would not reach timestamps_.
    QVariantMap inner = pavo::rules::isMap(stored) ? stored.toMap() : QVariantMap();
    inner.insert(moduleKey(ofModule), seconds);
    timestamps_.insert(forChild, inner);
    savePreferences();
}

QString CSPavoPreferences::markKey(const CSPavoNewsInfo* news) const {
    if (!news) return QString();
    // The parent in charge, as the notice's session knows it.
    CSPavoSessionContext* context = news->sessionContext();
    const auto relationship = context ? context->currentRelationship() : nullptr;
    const auto parent = relationship ? relationship->parent() : nullptr;
    // Without a parent to mark for, no mark is made or found. An empty
    // parent id is kept as given ("12-501-").
    if (!parent) return QString();
    // School 12, notice 501 and parent p_1 give "12-501-p_1". The school comes from the parent,
    // not from the notice.
    return QStringLiteral("%1-%2-%3").arg(parent->schoolId()).arg(news->newsId()).arg(parent->parentId());
}

void CSPavoPreferences::markNews(const CSPavoNewsInfo* news) {
    const QString mark = markKey(news);
    if (mark.isEmpty()) return;
    // The set holds each mark once, so marking the same notice twice stores it once.
    markedNews_.insert(mark);
    // Only the marks key is written here and synchronized, so other unsaved fields are not written
    // by this call.
    defaults_->setObject(QVariant(QStringList(markedNews_.values())), key("markedNews"));
    defaults_->synchronize();
}

bool CSPavoPreferences::hasMarkedNews(const CSPavoNewsInfo* news) const {
    const QString mark = markKey(news);
    return !mark.isEmpty() && markedNews_.contains(mark);
}

QVariantList CSPavoPreferences::getSupportServerSettingsList() const { return CSPavoServerProfiles::profiles(); }

QVariantMap CSPavoPreferences::getServerSettings() const {
    const QVariantList list = getSupportServerSettingsList();
    // The match is exact and case-sensitive. A null, empty or unknown tag falls through to the
    // first entry, which profiles() puts as "prod". An empty list gives an empty map.
    if (!configTag_.isEmpty()) {
        for (const QVariant& entry : list) {
            if (entry.toMap().value(QStringLiteral("tag")).toString() == configTag_) return entry.toMap();
        }
    }
    return list.isEmpty() ? QVariantMap() : list.first().toMap();
}
