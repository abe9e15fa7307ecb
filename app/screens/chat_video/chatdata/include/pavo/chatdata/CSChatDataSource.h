// The chat data source: turns the messaging service's user and group ids into
// names and portraits from the kindergarten service's own records (the
// school's parent-child relationships and its employees), kept in memory and
// in the keyed archive "WFIMDataSource.wfar" in the store folder, so names are
// there at once after a restart. It is the chat views' user-info, group-info
// and group-user-info data source and their receive-message delegate.
//
// Ids it reads:
//   class group     "<school id>_<class id>"               (12_3)
//   parent user     "p_<school id>_Some(<parent id>)_<phone>"
//   teacher user    "t_<school id>_Some(<teacher uid>)_<login name>"
//   administrator   "im_system_admin"
//
// Threads: reloads, their REST replies and store() run on the main thread.
// The lookups may be called from any thread: they read a snapshot of the
// lists taken under a lock, and call their completion on the calling thread
// before returning. The receive delegate may be called on the messaging
// client's thread; it hands its work to the main thread.
#pragma once

#include <pavo/appcore/WFChatDirectoryRecords.h>
#include <pavo/appcore/ports/HttpTransportPort.h>
#include <pavo/appcore/ports/MessagingPort.h>

#include <pavo/foundation/KeyedArchive.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CSPavoSessionContext;
class WFHttpClient;

// What the chat data source works with. Every member may be left empty: no
// context sends nothing and clears nothing, no chat kit drops the cache
// notices, no group-chat judge counts class group chat as off, an empty
// store folder keeps nothing on disk.
struct CSChatServices {
    // The REST client, the current relationship (its parent's school is the
    // school reloaded) and the messaging facade stored messages are cleared
    // through. Not owned; it outlives the data source (the engine).
    CSPavoSessionContext* context = nullptr;
    // The chat views' facade, told to forget cached names after a reload.
    std::shared_ptr<CSChatKitPort> chatKit;
    // Whether the current session's school allows class group chat (the
    // session's schoolConfig().schoolGroupChat()). Called on the main thread.
    std::function<bool()> groupChatAllowed;
    // The folder of the archive (the application's documents folder).
    QString storeFolder;
    // The folder of the application's pictures, where the class group's
    // picture "v2-im-group@2x.png" lives (empty: the executable's folder).
    QString bundleFolder;
};

// The current session's school configuration allows class group chat
// (false with no session or no configuration). Main thread.
bool csSessionAllowsGroupChat();

// The class id of a class group id ("<school>_<class>"); none unless the id
// splits at "_" into exactly two parts.
std::optional<QString> csClassIdOfGroup(const QString& groupId);

class CSChatDataSource : public WFIMDataSource,
                         public pavo::KeyedCodable,
                         public std::enable_shared_from_this<CSChatDataSource> {
public:
    using RelationshipList = QList<std::shared_ptr<WFRelationshipInfo>>;
    using TeacherList = QList<std::shared_ptr<WFTeacherInfo>>;
    using ClassList = QList<std::shared_ptr<WFClassInfo>>;

    // init: three empty lists.
    explicit CSChatDataSource(CSChatServices services = {});
    ~CSChatDataSource() override;

    // sharedInstance, with the services handed in: the archive in the store
    // folder, or a new empty data source when there is none or it cannot be
    // read. The application makes one and keeps it (CSAppServices).
    static std::shared_ptr<CSChatDataSource> open(CSChatServices services);
    // loadFromLocalData: the archive in `storeFolder`; none when the file is
    // missing, holds no root object or cannot be decoded.
    static std::shared_ptr<CSChatDataSource> loadFromLocalData(const QString& storeFolder);

    // "WFIMDataSource.wfar".
    static QString dataFileName();
    // The archive's path in the store folder (empty without one).
    QString dataFilePath() const;
    // Writes the archive atomically with mode 0600; false when it could not
    // (the lists in memory stay as they are).
    bool store() const;

    // Snapshots of the lists (getters).
    ClassList classInfoList() const;
    RelationshipList relationshipInfoList() const;
    TeacherList teacherInfoList() const;

    const CSChatServices& services() const { return services_; }
    // Hands the services to a data source read from the archive.
    void setServices(CSChatServices services) { services_ = std::move(services); }

    // Refresh the lists from the kindergarten service (all employees, or all
    // relationships, of the current parent's school): each reply object is
    // merged into the record with the same uid (or id), or appended; then the
    // archive is written and the chat views forget their cached names (and,
    // after relationships, groups). A failed request changes nothing.
    void reloadTeachers() override;
    void reloadRelationships() override;

    // The lookups (see WFIMDataSource). Names:
    //   "im_system_admin"            "系统管理员"
    //   parent, in a class group     child's display nick + relationship, the parent's portrait;
    //                                "家长" when no relationship of that class matches
    //   parent, no group             one relationship: as above; several: "<nick>,<nick>的亲属"
    //                                with the last one's portrait; none: "家长"
    //   teacher                      "<name>老师" and portrait, when uid and school match
    //   anything else                the id itself, no portrait
    using WFIMDataSource::getUserInfoWithUserId;
    void getUserInfoWithUserId(const QString& userId, const QString& inGroup,
                               const UserInfoCompletion& completion) override;
    // A known class (school and class of a relationship's child): the class
    // name and the group picture's file URL; otherwise the id as name.
    void getGroupInfoWithGroupId(const QString& groupId, const GroupInfoCompletion& completion) override;
    // While class group chat is off, a received group message (conversation
    // type 3) deletes that conversation's stored messages (on the main thread).
    void onQXIMReceiveMessage(const std::shared_ptr<qx::QXMessage>& message, int left) override;

    // The name and portrait a user id resolves to (what the lookup hands on).
    struct Resolved {
        QString name;
        QString portrait;  // empty: none
    };
    Resolved resolveUser(const QString& userId, const QString& inGroup = QString()) const;
    Resolved resolveGroup(const QString& groupId) const;

    // The file URL of the class group picture ("v2-im-group@2x.png").
    QString groupPortraitUrl() const;

    // Keyed coding: "_classInfoList", "_relationshipInfoList",
    // "_teacherInfoList", each a list of records by their JSON dictionary.
    QString archiveClassName() const override { return QStringLiteral("WFIMDataSource"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

    // Merges reply objects as a reload does, without storing (for tests and
    // the reload itself). Elements that are not objects are skipped.
    void mergeTeachers(const QVariantList& reply);
    void mergeRelationships(const QVariantList& reply);

private:
    using Request = std::function<void(WFHttpClient& client, qint64 schoolId, WFHttpSuccess success,
                                       WFHttpFailure failure)>;
    // Sends one directory request for the current school; a list reply is
    // merged, then the archive and the views' caches follow.
    void reload(const Request& request, void (CSChatDataSource::*merge)(const QVariantList&), bool groups);
    void reloadFinished(bool groups);
    qint64 currentSchoolId() const;

    CSChatServices services_;
    mutable std::mutex mutex_;  // guards the three lists
    ClassList classInfoList_;
    RelationshipList relationshipInfoList_;
    TeacherList teacherInfoList_;
};
