/*
 * Keeps one archived session object per account and tag in the documents folder, and tracks one
 * process-wide current session. session() reads the archive (or makes and stores a fresh object
 * when it cannot be read), invalidates the previously current object and makes the new one
 * current. store() writes the object back through the keyed archiver, with encodeWithCoder and
 * initWithCoder mapping the fields. The group tag set and the school configuration are written
 * only once they exist. updateSchoolConfig asks the REST client for the school configuration and,
 * when group chat is off, clears every group conversation through the messaging facade and marks
 * its notification status blocked.
 */
#include "pavo/appcore/WFSessionDataModel.h"

#include "pavo/appcore/CSPavoSessionContext.h"
#include "pavo/appcore/WFHttpClient.h"
#include "pavo/appcore/WFMessagingFacade.h"
#include "pavo/appcore/WFSchoolConfigData.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/Log.h>

#include <QDir>
#include <QPointer>

namespace {

const char* const kCategory = "session";
// The conversation type passed to the facade's list query; conversations of any other type are
// left alone by the refresh.
const int kGroupConversation = 3;

// A function-local static, so the holder exists from first use; session(), thisSession() and
// invalidate() all read and replace this one pointer.
std::shared_ptr<WFSessionDataModel>& current() {
    static std::shared_ptr<WFSessionDataModel> session;
    return session;
}

// The static initializer runs once, so repeated calls from session() register the class only the
// first time; the name matches the "class" written in the archive, which the unarchiver needs to
// build the object.
void ensureRegistered() {
    static const bool registered = pavo::KeyedClassRegistry::add<WFSessionDataModel>(QStringLiteral("WFSessionDataModel"));
    (void)registered;
}

// Keeps a name part inside one file name.
QString fileNamePart(const QString& part) {
    // Escapes '%' first, so "100%" becomes "100%25" and a name that already looks escaped cannot
    // produce the same file name as another name; other characters, including non-ASCII text, pass
    // unchanged.
    QString out;
    out.reserve(part.size());
    for (int i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (c == u'%') out += QStringLiteral("%25");
        else if (c == u'/') out += QStringLiteral("%2F");
        else if (c == u'\\') out += QStringLiteral("%5C");
        else if (c == QChar(0)) out += QStringLiteral("%00");
        else if (c == u'.' && i == 0) out += QStringLiteral("%2E");
        else out += c;
    }
    return out;
}

}  // namespace

// Keeps the account name as given; only the file name is lowercased, so a reopened session reports
// the stored case.
WFSessionDataModel::WFSessionDataModel(const QString& username, const QString& tag) : username_(username), tag_(tag) {}

WFSessionDataModel::~WFSessionDataModel() = default;

// Null tag or account counts as empty, and only the account is lowercased: ("Ab12", "prod") and
// ("AB12", "prod") both give "userSessionModelData_prod_ab12.wfar", while (null, null) gives
// "userSessionModelData__.wfar".
QString WFSessionDataModel::dataFileName(const QString& username, const QString& withTag) {
    const QString tag = withTag.isNull() ? QStringLiteral("") : withTag;
    const QString account = username.isNull() ? QStringLiteral("") : username.toLower();
    return QStringLiteral("userSessionModelData_%1_%2.wfar").arg(fileNamePart(tag), fileNamePart(account));
}

QString WFSessionDataModel::dataFilePath(const QString& username, const QString& withTag) {
    // The documents directory is asked for on every call, so a changed application home takes
    // effect for later paths.
    return QDir(pavo::AppPaths::documentsDirectory()).filePath(dataFileName(username, withTag));
}

// Each call reads the file again and returns a new object, even for the account already open, so
// changes not yet stored are not seen. A file that cannot be unarchived (not JSON, an unknown
// class, empty) gives a fresh object, which is stored at once and replaces that file.
std::shared_ptr<WFSessionDataModel> WFSessionDataModel::session(const QString& username, const QString& withTag) {
    ensureRegistered();
    const QString path = dataFilePath(username, withTag);
    std::shared_ptr<WFSessionDataModel> session = pavo::KeyedUnarchiver::unarchiveFile<WFSessionDataModel>(path);
    if (!session) {
        session = std::make_shared<WFSessionDataModel>(username, withTag);
        (void)session->store();  // a failure is logged; the session still works in memory
    }
    // Drops the old object from the current slot before the new one takes it; anyone still holding
    // the old pointer keeps a working object.
    if (auto previous = current()) previous->invalidate();
    current() = session;
    return session;
}

// Null before the first session() and after the current object has been invalidated.
std::shared_ptr<WFSessionDataModel> WFSessionDataModel::thisSession() { return current(); }

void WFSessionDataModel::invalidate() {
    // Does nothing when another object is current, and never touches the file.
    if (current().get() == this) current().reset();
}

bool WFSessionDataModel::store() const {
    // The path comes from the held fields, so an object opened as "AB12" with a stored name of
    // "Ab12" still writes to the lowercased file name.
    const QString path = dataFilePath(username_, tag_);
    const bool ok = pavo::KeyedArchiver::archiveRootObject(*this, path);
    if (!ok) pavo::Log::warning(kCategory, QStringLiteral("Could not write the session archive %1").arg(path));
    return ok;
}

QSet<QString>& WFSessionDataModel::imGroupTags() {
    // Any call, even one that only reads, marks the set as made, so the next store writes
    // "_imGroupTags" even when it is empty.
    hasImGroupTags_ = true;
    return imGroupTags_;
}

void WFSessionDataModel::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    // Null strings are written as empty; a fresh session writes only these two keys, because the
    // set and the configuration are skipped until they exist.
    coder.encodeString(username_.isNull() ? QStringLiteral("") : username_, QStringLiteral("_username"));
    coder.encodeString(tag_.isNull() ? QStringLiteral("") : tag_, QStringLiteral("_tag"));
    if (hasImGroupTags_) coder.encodeStringSet(imGroupTags_, QStringLiteral("_imGroupTags"));
    if (schoolConfig_) coder.encodeCodable(schoolConfig_.get(), QStringLiteral("_schoolConfig"));
}

bool WFSessionDataModel::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    username_ = coder.decodeString(QStringLiteral("_username"));
    tag_ = coder.decodeString(QStringLiteral("_tag"));
    // A set that was never made stays unmade until first used.
    hasImGroupTags_ = coder.containsValue(QStringLiteral("_imGroupTags"));
    imGroupTags_ = coder.decodeStringSet(QStringLiteral("_imGroupTags"));
    schoolConfig_ = coder.decodeCodable<WFSchoolConfigData>(QStringLiteral("_schoolConfig"));
    // Reports success for any archive content that reached this point.
    return true;
}

void WFSessionDataModel::updateSchoolConfig(qint64 schoolId, CSPavoSessionContext* context) {
    // With no context or no client, no request is made.
    WFHttpClient* client = context ? context->httpClient() : nullptr;
    if (!client) {
        pavo::Log::warning(kCategory, QStringLiteral("No REST client to ask for the school configuration"));
        return;
    }
    // Null when the context is not a QObject; then the liveness check in the reply is skipped, and
    // the QPointer only guards contexts that are QObjects.
    QObject* owner = dynamic_cast<QObject*>(context);
    QPointer<QObject> alive(owner);
    // The request holds the session until it answers.
    auto self = weak_from_this().lock();
    // Happens when the object is not owned by a shared_ptr, as for one made on the stack; no
    // request is sent.
    if (!self) {
        pavo::Log::warning(kCategory, QStringLiteral("Only a shared session can ask for its school configuration"));
        return;
    }
    // The failure callback only holds the session alive, so a failed request keeps the
    // configuration held so far.
    client->reqGetConfigOfKindergarten(
        schoolId,
        [self, context, owner, alive](const WFRequestOperationPtr&, const QVariant& reply) {
            // Gives null for a reply that is not an object, such as a list.
            auto config = WFSchoolConfigData::instanceWithDictionary(reply);
            if (!config) {
                // Not a configuration: keep the one held so far rather than
                // reading "group chat off" into it.
                pavo::Log::warning(kCategory, QStringLiteral("The school configuration reply is not an object"));
                return;
            }
            // Replaces the configuration in memory only; it reaches the archive with the next
            // store().
            self->schoolConfig_ = config;
            // With group chat on, conversations blocked by an earlier reply are not unblocked.
            if (config->schoolGroupChat()) return;  // blocked conversations stay blocked
            if (owner && !alive) return;  // the session's engine went away meanwhile
            auto facade = context->messagingFacade();
            if (!facade) return;
            // Each group conversation is cleared and then set to blocked, in the order the facade
            // lists them; the result callbacks ignore their status.
            const auto conversations = facade->getConversationList({kGroupConversation});
            for (const auto& conversation : conversations) {
                facade->clearMessages(conversation.conversationType, conversation.targetId);
                facade->setConversationNotificationStatus(conversation.conversationType, conversation.targetId, true,
                                                          [](int) {}, [](int) {});
            }
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) { (void)self; });
}
