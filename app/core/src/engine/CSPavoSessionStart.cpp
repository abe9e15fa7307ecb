/*
 * Runs the requests that follow sign-in through the engine's WFHttpClient: school details, family
 * relationships (choosing the current one and joining class groups), video membership, and the
 * partner and activity lists that can turn commercial offers on. Results go back through handlers
 * the caller supplies, or straight into the engine and its preferences. Callbacks that touch this
 * object hold a weak_ptr and do nothing once it is gone, so the object must be owned by a
 * shared_ptr, as the engine's constructor arranges. The destructor cancels any delayed retry still
 * queued on the main run loop.
 */
#include "pavo/appcore/CSPavoSessionStart.h"

#include "pavo/appcore/CSPavoEngine.h"
#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoReplyFields.h"
#include "pavo/appcore/WFHttpClient.h"
#include "pavo/appcore/WFSchoolConfigData.h"
#include "pavo/appcore/WFSessionDataModel.h"
#include "pavo/appcore/ports/MessagingPort.h"

#include <pavo/foundation/RunLoop.h>

namespace {

// Lists of at least this many entries switch the partner offers on.
constexpr qsizetype kOffersThreshold = 5;

// Groups are joined only when the current session's school config turns group chat on; if any link
// in that chain is missing, it counts as off.
bool groupChatOn() {
    auto session = WFSessionDataModel::thisSession();
    return session && session->schoolConfig() && session->schoolConfig()->schoolGroupChat();
}

}  // namespace

CSPavoSessionStart::CSPavoSessionStart(CSPavoEngine& engine) : engine_(engine) {}

CSPavoSessionStart::~CSPavoSessionStart() { pavo::RunLoop::main().cancelPerforms(this); }

qint64 CSPavoSessionStart::schoolId() const {
    auto login = engine_.loginInfo();
    // 0 means there is no login, and it is still sent as the school id in requests.
    return login ? login->schoolId() : 0;
}

bool CSPavoSessionStart::hasChild() const {
    auto relationship = engine_.currentRelationship();
    return relationship && relationship->child();
}

// Returns false when there is no client or the client gives back no operation; the results
// themselves arrive through the callbacks.
bool CSPavoSessionStart::getSchoolInfo(std::function<void(std::shared_ptr<CSPavoSchoolInfo>)> loaded, Failed failed) {
    WFHttpClient* client = engine_.httpClient();
    if (!client) return false;
    auto operation = client->reqGetSchoolInfoOfKindergarten(
        schoolId(),
        [loaded](const WFRequestOperationPtr&, const QVariant& reply) {
            if (loaded) loaded(CSPavoReplyFields::schoolDetail(reply));
        },
        [failed](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (failed) failed(error);
        });
    return operation != nullptr;
}

bool CSPavoSessionStart::getRelationshipInfos(RelationshipHandlers handlers) {
    WFHttpClient* client = engine_.httpClient();
    if (!client) return false;
    auto login = engine_.loginInfo();
    std::weak_ptr<CSPavoSessionStart> weak = weak_from_this();
    auto operation = client->reqGetFamilyRelationship(
        login ? login->accountName() : QString(), schoolId(),
        [weak, handlers](const WFRequestOperationPtr&, const QVariant& reply) {
            auto self = weak.lock();
            if (!self) return;
            CSPavoEngine& engine = self->engine_;
            const bool groupChat = groupChatOn();
            QList<std::shared_ptr<CSPavoRelationshipInfo>> kept;
            for (const QVariant& item : reply.toList()) {
                auto relationship = CSPavoInterpreter::decodeRelationshipInfo(item);
                // Entries without a parent or a child are dropped and never reach the engine.
                if (!relationship || !relationship->parent() || !relationship->child()) continue;
                kept.append(relationship);
                // Every kept relationship asks to join its class group; joinGroup skips any tag
                // the session already holds.
                if (groupChat) self->joinGroup(relationship->parent()->schoolId(), relationship->child()->classId());
            }
            engine.setRelationships(kept);
            // The first kept relationship is the default, and a saved uid above 0 that matches a
            // kept entry overrides it. With kept uids 4 and 9, a saved uid of 9 picks 9, while a
            // saved uid of 7 falls back to 4.
            std::shared_ptr<CSPavoRelationshipInfo> chosen = kept.isEmpty() ? nullptr : kept.first();
            const qint64 uid = engine.preferences() ? engine.preferences()->currentRelationshipUid() : 0;
            if (uid > 0) {
                for (const auto& r : kept) {
                    if (r->uid() == uid) {
                        chosen = r;
                        break;
                    }
                }
            }
            // An empty list calls handlers.none and leaves the engine's current relationship as it
            // was.
            if (!chosen) {
                if (handlers.none) handlers.none();
                return;
            }
            // setCurrentRelationship also saves the uid, so the next load prefers the same
            // relationship.
            engine.setCurrentRelationship(chosen);
            if (handlers.chosen) handlers.chosen(chosen);
            if (auto source = engine.services().imDataSource) {
                source->reloadRelationships();
                source->reloadTeachers();
            }
        },
        [failed = handlers.failed](const WFRequestOperationPtr&, const WFHttpError& error) {
            if (failed) failed(error);
        });
    return operation != nullptr;
}

void CSPavoSessionStart::joinGroup(qint64 schoolId, qint64 classId) {
    // The tag joins school and class ids; school 3 and class 12 give 3:12.
    const QString tag = QStringLiteral("%1:%2").arg(schoolId).arg(classId);
    auto session = WFSessionDataModel::thisSession();
    if (session && session->imGroupTags().contains(tag)) return;
    WFHttpClient* client = engine_.httpClient();
    if (!client) return;
    client->reqIMJoinGroupOfKindergarten(
        schoolId, classId,
        [tag](const WFRequestOperationPtr&, const QVariant&) {
            // The session current when the reply arrives keeps the tag.
            if (auto s = WFSessionDataModel::thisSession()) s->imGroupTags().insert(tag);
        },
        [](const WFRequestOperationPtr&, const WFHttpError&) {});
}

void CSPavoSessionStart::reloadVideoMember(VideoMemberHandlers handlers) { askVideoMember(false, std::move(handlers)); }

void CSPavoSessionStart::reloadDefaultVideoMember(VideoMemberHandlers handlers) {
    askVideoMember(true, std::move(handlers));
}

// With demonstration false, the parent's own membership is requested. If that fails, the school
// default is requested on a later main-loop turn, and a failure of that request ends the chain.
void CSPavoSessionStart::askVideoMember(bool demonstration, VideoMemberHandlers handlers) {
    if (handlers.asking) handlers.asking(demonstration);
    std::weak_ptr<CSPavoSessionStart> weak = weak_from_this();
    auto success = [handlers, demonstration](const WFRequestOperationPtr&, const QVariant& reply) {
        if (handlers.loaded) handlers.loaded(demonstration, CSPavoInterpreter::decodeVideoMember(reply));
    };
    auto failure = [weak, handlers, demonstration](const WFRequestOperationPtr&, const WFHttpError&) {
        if (handlers.failed) handlers.failed(demonstration);
        if (demonstration) return;
        auto self = weak.lock();
        if (!self) return;
        // The retry is deferred rather than called inline, and it is tied to this object so that
        // cancelPerforms in the destructor drops it.
        pavo::RunLoop::main().performAfterDelay(0.0, self.get(), [weak, handlers] {
            if (auto s = weak.lock()) s->askVideoMember(true, handlers);
        });
    };
    WFHttpClient* client = engine_.httpClient();
    if (!client) {
        // Nothing can be asked: reported as the lookup's failure.
        failure(nullptr, WFHttpError{});
        return;
    }
    if (demonstration) {
        client->reqGetDefaultVideoMemberOfKindergarten(schoolId(), success, failure);
        return;
    }
    auto relationship = engine_.currentRelationship();
    // Without a relationship or a parent, the request goes out with an empty parent id.
    const QString parentId = relationship && relationship->parent() ? relationship->parent()->parentId() : QString();
    client->reqGetVideoMemberOfKindergarten(schoolId(), parentId, success, failure);
}

void CSPavoSessionStart::reloadContractorItemDataList(std::function<void()> enabled) {
    WFHttpClient* client = engine_.httpClient();
    // Needs a current child; otherwise it is skipped silently, as failed requests are too.
    if (!hasChild() || !client) return;
    std::weak_ptr<CSPavoSessionStart> weak = weak_from_this();
    client->reqGetContractorListOfKindergarten(
        schoolId(), -1, -1, -1, -1,
        [weak, enabled](const WFRequestOperationPtr&, const QVariant& reply) {
            auto self = weak.lock();
            // Five or more contractors lead on to the activity list; fewer end the chain.
            if (self && reply.toList().size() >= kOffersThreshold) self->reloadActivityItemDataList(enabled);
        },
        [](const WFRequestOperationPtr&, const WFHttpError&) {});
}

void CSPavoSessionStart::reloadActivityItemDataList(std::function<void()> enabled) {
    WFHttpClient* client = engine_.httpClient();
    if (!hasChild() || !client) return;
    std::weak_ptr<CSPavoSessionStart> weak = weak_from_this();
    client->reqGetActivityListOfKindergarten(
        schoolId(), -1, -1, -1,
        [weak, enabled](const WFRequestOperationPtr&, const QVariant& reply) {
            auto self = weak.lock();
            // Both lists must reach five entries before commercial content is turned on and
            // enabled is called. For example, 6 contractors and 4 activities turn nothing on.
            if (!self || reply.toList().size() < kOffersThreshold) return;
            if (CSPavoPreferences* prefs = self->engine_.preferences()) prefs->setEnabledCommercial(true);
            if (enabled) enabled();
        },
        [](const WFRequestOperationPtr&, const WFHttpError&) {});
}
