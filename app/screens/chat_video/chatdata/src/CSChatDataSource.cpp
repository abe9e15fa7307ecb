/*
 * Answers the chat kit's questions about who is behind a user or group id, using lists of
 * relationships, teachers and classes kept in memory, reloaded from the HTTP client and archived
 * to "WFIMDataSource.wfar". Reloads go through reload(), which asks the client for the current
 * parent's school and, on a list reply, merges it by record id, stores the archive and clears the
 * kit's caches. Lookups (resolveUser, resolveGroup) run from any thread and read copies of the
 * lists taken under the one mutex that also guards merging, archiving and decoding. Received group
 * messages are handled on the main queue, where their conversation is cleared unless the
 * group-chat callback allows it.
 */
#include "pavo/chatdata/CSChatDataSource.h"
#include "pavo/chatdata/CSChatIds.h"

#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/CSPavoSessionContext.h>
#include <pavo/appcore/WFHttpClient.h>
#include <pavo/appcore/WFMessagingFacade.h>
#include <pavo/appcore/WFSchoolConfigData.h>
#include <pavo/appcore/WFSessionDataModel.h>

#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <qx/message.h>
#include <qx/user_models.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <limits>

namespace {

const QString kCategory = QStringLiteral("chat.data");
// The fixed id of the system administrator; resolveUser checks it before the id pattern, so it
// gets its name in any group.
const QString kAdminId = QStringLiteral("im_system_admin");
// The conversation type of group messages, compared in onQXIMReceiveMessage and passed back to
// clearMessages.
constexpr unsigned kGroupConversation = 3;

// The function-local static registers the class once under "WFIMDataSource"; loadFromLocalData
// calls it again so the registration exists before any decoding, whatever the order of static
// initialization.
bool registerArchiveClass() {
    static const bool once = pavo::KeyedClassRegistry::add<CSChatDataSource>(QStringLiteral("WFIMDataSource"));
    return once;
}
[[maybe_unused]] const bool registered = registerArchiveClass();

// "\w+_(.*)_Some\((.*)\)_(.*)$", case-insensitive, searched anywhere in the id.
const QRegularExpression& userIdPattern() {
    // Built once and shared. Because \w also matches "_", the first capture is found by
    // backtracking: in "p_12_Some(40)_13800000040" it is "12", the second "40", and the third
    // (phone or login name) is not used.
    static const QRegularExpression re(QStringLiteral("\\w+_(.*)_Some\\((.*)\\)_(.*)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The integer value of a text the way the C library's atoi reads it: leading
// blanks, an optional sign, then digits up to the first other character;
// 0 when there are none. Saturates instead of overflowing.
qint64 integerValue(const QString& text) {
    // Examples: "  -12ab" gives -12, "012" gives 12, "x" and "" give 0.
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    qint64 value = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Checked before multiplying, so a value that would pass the qint64 maximum stops at it; a
        // negative one then becomes minus the maximum.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            value = std::numeric_limits<qint64>::max();
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The school id of a record field (number or text) as an integer.
qint64 schoolValue(const QVariant& value) {
    // Null or invalid gives school 0; text goes through integerValue so "012" equals 12; other
    // kinds use QVariant's conversion.
    if (!value.isValid() || value.isNull()) return 0;
    if (value.typeId() == QMetaType::QString) return integerValue(value.toString());
    return value.toLongLong();
}

// Turns an empty text into no value, so an empty portrait is handed to the kit as absent rather
// than as "".
qx::OptString optional(const QString& text) { return text.isEmpty() ? qx::OptString() : qx::OptString(text); }

// Records from a reply, in order; elements that are not objects are skipped.
template <class T>
QList<std::shared_ptr<T>> recordsOf(const QVariantList& reply) {
    // Keeps the reply's order; a null record from instanceWithDictionary is logged and dropped, so
    // one bad element does not lose the rest.
    QList<std::shared_ptr<T>> records;
    for (const QVariant& element : reply) {
        auto record = T::instanceWithDictionary(element);
        if (record) records << record;
        else pavo::Log::warning(kCategory, QStringLiteral("skipped a reply element that is not an object"));
    }
    return records;
}

// Merges new records into `list` by key: every record with the same key
// takes the new entries into its dictionary; a new key is appended.
template <class T, class Key>
void mergeInto(QList<std::shared_ptr<T>>& list, const QList<std::shared_ptr<T>>& incoming, Key key) {
    // Linear search per incoming record. Every existing record with the key is updated, not just
    // the first, so duplicates stay in step; an unseen key is appended. Example: known uids 7 and
    // 8, incoming 7 and 10, gives 7 (updated), 8, 10.
    for (const auto& record : incoming) {
        const QString k = key(*record);
        bool found = false;
        for (const auto& known : list) {
            if (key(*known) != k) continue;
            known->updateObjectsFromDictionary(record->rawDict());
            found = true;
        }
        if (!found) list << record;
    }
}

template <class T>
QVariantList encodeList(const QList<std::shared_ptr<T>>& list) {
    QVariantList out;
    // Each record is written as a map holding its raw dictionary under "_rawDict", the form
    // decodeList reads back.
    for (const auto& record : list) out << QVariantMap{{QStringLiteral("_rawDict"), record->rawDict()}};
    return out;
}

template <class T>
QList<std::shared_ptr<T>> decodeList(const pavo::KeyedUnarchiver& coder, const QString& key) {
    QList<std::shared_ptr<T>> list;
    // A missing key or a value that is not a list gives an empty list rather than a failure.
    const QVariant stored = coder.decodeObject(key);
    if (stored.typeId() != QMetaType::QVariantList) return list;
    for (const QVariant& element : stored.toList()) {
        const QVariant dict = element.toMap().value(QStringLiteral("_rawDict"));
        // Elements without a "_rawDict" map, or whose record cannot be made, are skipped.
        if (dict.typeId() != QMetaType::QVariantMap) continue;
        if (auto record = T::instanceWithDictionary(dict)) list << record;
    }
    return list;
}

}  // namespace

bool csSessionAllowsGroupChat() {
    auto session = WFSessionDataModel::thisSession();
    // False unless there is a session, it has a school config, and that config enables group chat.
    return session && session->schoolConfig() && session->schoolConfig()->schoolGroupChat();
}

std::optional<QString> csClassIdOfGroup(const QString& groupId) {
    // Only the class part is returned: "12_3" gives "3", while "123" and "12_3_4" give none.
    const QStringList parts = groupId.split(QLatin1Char('_'));
    if (parts.size() != 2) return std::nullopt;
    return parts[1];
}

CSChatDataSource::CSChatDataSource(CSChatServices services) : services_(std::move(services)) {}
CSChatDataSource::~CSChatDataSource() = default;

std::shared_ptr<CSChatDataSource> CSChatDataSource::open(CSChatServices services) {
    // A readable archive keeps its decoded lists and gets the new services; otherwise the source
    // starts with empty lists.
    auto source = loadFromLocalData(services.storeFolder);
    if (!source) return std::make_shared<CSChatDataSource>(std::move(services));
    source->setServices(std::move(services));
    return source;
}

std::shared_ptr<CSChatDataSource> CSChatDataSource::loadFromLocalData(const QString& storeFolder) {
    registerArchiveClass();
    // With no store folder there is nothing to read; a missing file is not an error and is not
    // logged.
    if (storeFolder.isEmpty()) return nullptr;
    const QString path = QDir(storeFolder).filePath(dataFileName());
    if (!QFileInfo::exists(path)) return nullptr;
    auto source = pavo::KeyedUnarchiver::unarchiveFile<CSChatDataSource>(path);
    if (!source) pavo::Log::warning(kCategory, QStringLiteral("the chat directory archive could not be read; starting empty"));
    else source->services_.storeFolder = storeFolder;
    return source;
}

QString CSChatDataSource::dataFileName() { return QStringLiteral("WFIMDataSource.wfar"); }

QString CSChatDataSource::dataFilePath() const {
    // Empty when there is no store folder, which makes store() return false without writing.
    return services_.storeFolder.isEmpty() ? QString() : QDir(services_.storeFolder).filePath(dataFileName());
}

bool CSChatDataSource::store() const {
    const QString path = dataFilePath();
    if (path.isEmpty()) return false;
    QByteArray data;
    {
        // Only encoding is done under the lock, so lookups on other threads see either the old or
        // the new lists whole; the write to disk happens after it is released.
        std::lock_guard lock(mutex_);
        data = pavo::KeyedArchiver::archivedData(*this);
    }
    // An atomic write means a crash leaves either the old archive or the new one, never a
    // half-written file.
    if (pavo::writeFileAtomically(path, data)) return true;
    pavo::Log::warning(kCategory, QStringLiteral("could not write %1").arg(path));
    return false;
}

namespace {
// A copy that shares no storage with `list`. The lists are read from other
// threads: a shared Qt list would be detached by whichever side writes or
// iterates it next, outside the lock.
template <class List>
List unsharedCopy(const List& list) {
    List out;
    out.reserve(list.size());
    for (const auto& item : list) out.append(item);
    return out;
}
}  // namespace

CSChatDataSource::ClassList CSChatDataSource::classInfoList() const {
    // The lock is held only while copying; the caller iterates its own copy.
    std::lock_guard lock(mutex_);
    return unsharedCopy(classInfoList_);
}
CSChatDataSource::RelationshipList CSChatDataSource::relationshipInfoList() const {
    std::lock_guard lock(mutex_);
    return unsharedCopy(relationshipInfoList_);
}
CSChatDataSource::TeacherList CSChatDataSource::teacherInfoList() const {
    std::lock_guard lock(mutex_);
    return unsharedCopy(teacherInfoList_);
}

qint64 CSChatDataSource::currentSchoolId() const {
    // The school of the current relationship's parent, or 0 when there is no context, relationship
    // or parent.
    auto relationship = services_.context ? services_.context->currentRelationship() : nullptr;
    return relationship && relationship->parent() ? relationship->parent()->schoolId() : 0;
}

void CSChatDataSource::reload(const Request& request, void (CSChatDataSource::*merge)(const QVariantList&),
                              bool groups) {
    // Without a context or HTTP client the reload is not sent and nothing changes.
    WFHttpClient* client = services_.context ? services_.context->httpClient() : nullptr;
    if (!client) return;
    // A weak pointer lets a reply that arrives after the source is gone be dropped instead of
    // touching a destroyed object.
    std::weak_ptr<CSChatDataSource> weak = weak_from_this();
    request(*client, currentSchoolId(),
            [weak, merge, groups](const WFRequestOperationPtr&, const QVariant& reply) {
                auto self = weak.lock();
                if (!self) return;
                // A reply that is not a list is only logged: no merge, no store and no cache
                // clear.
                if (reply.typeId() != QMetaType::QVariantList) {
                    pavo::Log::warning(kCategory, QStringLiteral("a directory reply that is not a list was ignored"));
                    return;
                }
                ((*self).*merge)(reply.toList());
                // Merge first, then store and clear caches, so the kit reloads names from the
                // merged lists.
                self->reloadFinished(groups);
            },
            [](const WFRequestOperationPtr&, const WFHttpError&) {});
}

void CSChatDataSource::reloadTeachers() {
    reload([](WFHttpClient& client, qint64 school, WFHttpSuccess success,
              WFHttpFailure failure) { client.reqGetTeachersOfKindergarten(school, 0, success, failure); },
           &CSChatDataSource::mergeTeachers, false);
}

void CSChatDataSource::reloadRelationships() {
    reload([](WFHttpClient& client, qint64 school, WFHttpSuccess success,
              WFHttpFailure failure) { client.reqGetRelationshipsOfKindergarten(school, 0, success, failure); },
           &CSChatDataSource::mergeRelationships, true);
}

void CSChatDataSource::mergeTeachers(const QVariantList& reply) {
    // Records are built before taking the lock, keeping parsing out of the locked section;
    // teachers are keyed by the decimal text of their uid.
    const auto incoming = recordsOf<WFTeacherInfo>(reply);
    std::lock_guard lock(mutex_);
    mergeInto(teacherInfoList_, incoming, [](const WFTeacherInfo& t) { return csDecimalText(t.uid()); });
}

void CSChatDataSource::mergeRelationships(const QVariantList& reply) {
    const auto incoming = recordsOf<WFRelationshipInfo>(reply);
    std::lock_guard lock(mutex_);
    // Relationships are keyed by the decimal text of their own id, so one parent with two children
    // stays two records.
    mergeInto(relationshipInfoList_, incoming, [](const WFRelationshipInfo& r) { return csDecimalText(r._id()); });
}

void CSChatDataSource::reloadFinished(bool groups) {
    // Stores even when the reply was empty or changed nothing.
    store();
    if (!services_.chatKit) return;
    services_.chatKit->clearUserInfoCache();
    if (groups) services_.chatKit->clearGroupInfoCache();
}

CSChatDataSource::Resolved CSChatDataSource::resolveUser(const QString& userId, const QString& inGroup) const {
    const Resolved fallback{userId, QString()};
    // Only the class part of the group is used for parents; teachers ignore the group.
    const std::optional<QString> classId = csClassIdOfGroup(inGroup);
    const bool withGroup = classId.has_value();

    if (userId == kAdminId) return {QStringLiteral("系统管理员"), QString()};
    const QRegularExpressionMatch match = userIdPattern().match(userId);
    if (!match.hasMatch()) return fallback;
    // The school is compared as an integer, the person id as text: "p_012_Some(40)_x" finds parent
    // 40 of school 12, while "Some(040)" does not match id 40.
    const qint64 school = integerValue(match.captured(1));
    const QString personId = match.captured(2);

    // This check is case-sensitive even though the pattern is not, so "P_..." matches the pattern
    // but falls back to the id itself.
    if (userId.startsWith(QLatin1String("p_"))) {
        const RelationshipList relationships = relationshipInfoList();
        auto parentMatches = [&](const WFRelationshipInfo& r) {
            const auto parent = r.parent();
            return parent && csDecimalText(parent->_id()) == personId && schoolValue(parent->school_id()) == school;
        };
        auto nameOf = [](const WFRelationshipInfo& r) {
            const QString nick = r.child() ? r.child()->displayNick() : QString();
            return nick + r.relationship();
        };
        // Within a group the first relationship of this parent whose child is in that class names
        // the user; a known parent with no child in the class gets the generic parent name and no
        // portrait.
        if (withGroup) {
            for (const auto& r : relationships) {
                if (!parentMatches(*r) || !r->child() || csDecimalText(r->child()->class_id()) != *classId) continue;
                return {nameOf(*r), r->parent()->portrait()};
            }
            return {QStringLiteral("家长"), QString()};
        }
        // Without a group: no match gives the generic parent name, one gives nick plus
        // relationship, several give every child's nick joined by "," with the relatives suffix
        // and the portrait of the last match.
        QList<std::shared_ptr<WFRelationshipInfo>> found;
        for (const auto& r : relationships)
            if (parentMatches(*r)) found << r;
        if (found.isEmpty()) return {QStringLiteral("家长"), QString()};
        if (found.size() == 1) return {nameOf(*found[0]), found[0]->parent()->portrait()};
        QStringList nicks;
        for (const auto& r : found) nicks << (r->child() ? r->child()->displayNick() : QString());
        return {QStringLiteral("%1的亲属").arg(nicks.join(QLatin1Char(','))), found.last()->parent()->portrait()};
    }
    if (userId.startsWith(QLatin1String("t_"))) {
        // The first teacher with this uid and school wins; a teacher of another school or an
        // unknown uid falls through to the id itself.
        for (const auto& t : teacherInfoList()) {
            if (csDecimalText(t->uid()) != personId || schoolValue(t->school_id()) != school) continue;
            return {QStringLiteral("%1老师").arg(t->name()), t->portrait()};
        }
    }
    return fallback;
}

void CSChatDataSource::getUserInfoWithUserId(const QString& userId, const QString& inGroup,
                                             const UserInfoCompletion& completion) {
    const Resolved resolved = resolveUser(userId, inGroup);
    // The completion is called once, synchronously, on the caller's thread; a missing completion
    // just skips it.
    if (completion) completion(qx::QXUserInfo(userId, resolved.name, optional(resolved.portrait)));
}

QString CSChatDataSource::groupPortraitUrl() const {
    // The picture comes from the bundle folder, or the application's folder when none is set, as a
    // file URL.
    const QString folder =
        services_.bundleFolder.isEmpty() ? QCoreApplication::applicationDirPath() : services_.bundleFolder;
    return QUrl::fromLocalFile(QDir(folder).absoluteFilePath(QStringLiteral("v2-im-group@2x.png"))).toString();
}

CSChatDataSource::Resolved CSChatDataSource::resolveGroup(const QString& groupId) const {
    const QStringList parts = groupId.split(QLatin1Char('_'));
    // Both parts are compared as decimal text, so "012_3" finds nothing while "12_3" does; the
    // first relationship whose child is in that school and class supplies the class name.
    if (parts.size() == 2) {
        for (const auto& r : relationshipInfoList()) {
            const auto child = r->child();
            if (!child || csDecimalText(child->class_id()) != parts[1] || csDecimalText(child->school_id()) != parts[0])
                continue;
            return {child->class_name(), groupPortraitUrl()};
        }
    }
    return {groupId, QString()};
}

void CSChatDataSource::getGroupInfoWithGroupId(const QString& groupId, const GroupInfoCompletion& completion) {
    const Resolved resolved = resolveGroup(groupId);
    // A known class without a name is named by an empty text, not left out.
    const bool known = !resolved.portrait.isEmpty();
    if (completion)
        completion(qx::QXGroup(groupId, known ? qx::OptString(resolved.name) : optional(resolved.name),
                               optional(resolved.portrait)));
}

void CSChatDataSource::onQXIMReceiveMessage(const std::shared_ptr<qx::QXMessage>& message, int left) {
    (void)left;
    // Only group messages with a target are handled; everything else, including a null message,
    // returns at once.
    if (!message || message->conversationType != kGroupConversation || !message->targetId) return;
    const QString targetId = *message->targetId;
    std::weak_ptr<CSChatDataSource> weak = weak_from_this();
    // Posted to the main queue because messages arrive on the messaging client's thread; the
    // group-chat setting is checked there when the task runs.
    pavo::MainQueue::post([weak, targetId] {
        auto self = weak.lock();
        if (!self) return;
        const auto& s = self->services_;
        // Without a group-chat callback the conversation is cleared as well.
        if (s.groupChatAllowed && s.groupChatAllowed()) return;
        auto facade = s.context ? s.context->messagingFacade() : nullptr;
        if (facade) facade->clearMessages(int(kGroupConversation), targetId);
    });
}

void CSChatDataSource::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    // Called with the lists' lock held (store()).
    coder.encodeObject(encodeList(classInfoList_), QStringLiteral("_classInfoList"));
    coder.encodeObject(encodeList(relationshipInfoList_), QStringLiteral("_relationshipInfoList"));
    coder.encodeObject(encodeList(teacherInfoList_), QStringLiteral("_teacherInfoList"));
}

bool CSChatDataSource::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    // Decoded into locals first and swapped in under the lock, so readers never see a half-filled
    // list; missing keys give empty lists and decoding still succeeds.
    auto classes = decodeList<WFClassInfo>(coder, QStringLiteral("_classInfoList"));
    auto relationships = decodeList<WFRelationshipInfo>(coder, QStringLiteral("_relationshipInfoList"));
    auto teachers = decodeList<WFTeacherInfo>(coder, QStringLiteral("_teacherInfoList"));
    std::lock_guard lock(mutex_);
    classInfoList_ = std::move(classes);
    relationshipInfoList_ = std::move(relationships);
    teacherInfoList_ = std::move(teachers);
    return true;
}
