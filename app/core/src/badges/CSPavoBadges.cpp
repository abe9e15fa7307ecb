/*
 * Checks each app module for content newer than the time last stored for the current child, and
 * raises that module's badge when it finds some. Each check reads the login and the current
 * relationship through the context's callbacks at send time and keeps them in a Sent snapshot, so
 * switching child during the request does not change whose time is compared or stored. The stored
 * time is read only when the reply arrives. A check adds to pending_ when it sends, and each reply
 * or failure calls done(). Replies that are not lists, fail to decode or hold nothing newer change
 * nothing.
 */
#include "pavo/appcore/CSPavoBadges.h"

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/WFHttpClient.h"

#include <pavo/foundation/Log.h>

#include <QVariantList>

namespace {

// Category of the debug line that settle writes.
const char* const kCategory = "badges";

// These are the module ids that callers pass to checkUpdates and that timestamps are stored under
// in the preferences; badgePropertyName and modulesOfTier use the same values.
enum Module : qint64 { News = 0, Recipe = 1, Checkin = 2, Schedule = 3, Assignment = 4, Chating = 5, Assess = 6 };

// The largest timestamp of the decoded items, starting at `start`.
template <class Decode>
double newestOf(const QVariant& reply, double start, Decode decode) {
    // A reply that is not a list returns start unchanged, so settle sees nothing newer. Items that
    // fail to decode are skipped. Example: start 100 with item times 90, 150 and 120 gives 150.
    double newest = start;
    if (reply.typeId() != QMetaType::QVariantList) return newest;
    for (const QVariant& item : reply.toList()) {
        auto record = decode(item);
        if (record && record->timestamp() > newest) newest = record->timestamp();
    }
    return newest;
}

}  // namespace

// Snapshot of who a check was sent for, copied into the reply handler.
struct CSPavoBadgeChecks::Sent {
    qint64 module = 0;
    qint64 schoolId = 0;
    QString childId;
    qint64 classId = 0;
    std::shared_ptr<CSPavoChildInfo> child;
    double stored = 0;  // S, read when the reply arrives
};

// Maps a module id to the property name on the badge owner; an unknown id such as 7 gives null,
// which raiseBadge ignores.
const char* CSPavoBadgeChecks::badgePropertyName(qint64 module) {
    switch (module) {
        case News: return "badgeOfNews";
        case Recipe: return "badgeOfRecipe";
        case Checkin: return "badgeOfCheckin";
        case Schedule: return "badgeOfSchedule";
        case Assignment: return "badgeOfAssignment";
        case Chating: return "badgeOfChating";
        case Assess: return "badgeOfAssess";
        default: return nullptr;
    }
}

// Builds a context whose raiseBadge sets the owner's matching property to 1. The owner is held by
// a QPointer, so a raise after the owner is destroyed does nothing.
CSPavoBadgeChecks::Context CSPavoBadgeChecks::contextFor(
    QObject* badgeOwner, std::function<CSPavoPreferences*()> preferences,
    std::function<std::shared_ptr<CSPavoLoginInfo>()> loginInfo,
    std::function<std::shared_ptr<CSPavoRelationshipInfo>()> currentRelationship) {
    Context c;
    c.preferences = std::move(preferences);
    c.loginInfo = std::move(loginInfo);
    c.currentRelationship = std::move(currentRelationship);
    QPointer<QObject> owner(badgeOwner);
    c.raiseBadge = [owner](qint64 module) {
        const char* name = badgePropertyName(module);
        if (owner && name) owner->setProperty(name, QVariant::fromValue<qint64>(1));
    };
    return c;
}

CSPavoBadgeChecks::CSPavoBadgeChecks(WFHttpClient* client, Context context, QObject* parent)
    : QObject(parent), client_(client), context_(std::move(context)) {}

// Fills schoolId, child, childId and classId from the context at send time. Returns false without
// a client or login info. With needsChild it also returns false when there is no child or the
// child id is empty, so no request is sent. Without a child, childId stays empty and classId stays
// 0.
bool CSPavoBadgeChecks::prepare(Sent& sent, bool needsChild) const {
    if (!client_) return false;
    const auto login = context_.loginInfo ? context_.loginInfo() : nullptr;
    if (!login) return false;
    sent.schoolId = login->schoolId();
    const auto rel = context_.currentRelationship ? context_.currentRelationship() : nullptr;
    sent.child = rel ? rel->child() : nullptr;
    if (sent.child) {
        sent.childId = sent.child->childId();
        sent.classId = sent.child->classId();
    }
    if (needsChild && sent.childId.isEmpty()) return false;
    return true;
}

void CSPavoBadgeChecks::settle(const Sent& sent, double newest) {
    // Only a strictly newer time counts; an equal, older or NaN time leaves both the stored time
    // and the badge alone. Example: stored 1000 and newest 1200 stores 1200 and raises the badge,
    // while newest 1000 does nothing.
    if (!(newest > sent.stored)) return;
    // The time is stored under the snapshot's module and child before the badge is raised.
    if (CSPavoPreferences* prefs = context_.preferences ? context_.preferences() : nullptr)
        prefs->setTimestamp(newest, sent.module, sent.childId);
    if (context_.raiseBadge) context_.raiseBadge(sent.module);
    pavo::Log::debug(kCategory, QStringLiteral("module %1 has news").arg(sent.module));
}

namespace {
double storedTime(const CSPavoBadgeChecks::Context& c, qint64 module, const QString& childId) {
    CSPavoPreferences* prefs = c.preferences ? c.preferences() : nullptr;
    // Gives 0 when there are no preferences, so any positive time then counts as new.
    return prefs ? prefs->timestampOfModule(module, childId) : 0.0;
}
}  // namespace

void CSPavoBadgeChecks::checkUpdatesOfNews() {
    Sent sent;
    sent.module = News;
    if (!prepare(sent, true)) return;
    // Replies that arrive after the checks object is destroyed return at once without touching it.
    QPointer<CSPavoBadgeChecks> self(this);
    // Counted before sending, so the count is above zero for as long as the reply is awaited.
    ++pending_;
    client_->reqGetNewsOfKindergarten(
        sent.schoolId, sent.classId, -1, -1, 1,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            // done() comes first, so the pending count drops even when the reply holds nothing
            // new.
            self->done();
            // Reading the stored time at reply time compares against any time stored while the
            // request was out.
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            self->settle(sent, newestOf(reply, sent.stored, CSPavoInterpreter::decodeNewsInfo));
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
}

void CSPavoBadgeChecks::checkUpdatesOfRecipe() {
    Sent sent;
    sent.module = Recipe;
    // Recipes are checked per school and need no child, so childId may be empty here.
    if (!prepare(sent, false)) return;
    QPointer<CSPavoBadgeChecks> self(this);
    ++pending_;
    client_->reqGetCookbooksOfKindergarten(
        sent.schoolId,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            self->done();
            const QVariantList items = reply.toList();
            // Only the first list item counts, and only when it decodes with error code 0. Its
            // timestamp is used as it is, even if other items are newer.
            if (reply.typeId() != QMetaType::QVariantList || items.isEmpty()) return;
            auto first = CSPavoInterpreter::decodeCookbookInfo(items.first());
            if (!first || first->errorCode() != 0) return;
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            self->settle(sent, first->timestamp());
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
}

void CSPavoBadgeChecks::checkUpdatesOfCheckin() {
    Sent sent;
    sent.module = Checkin;
    if (!prepare(sent, true)) return;
    QPointer<CSPavoBadgeChecks> self(this);
    ++pending_;
    // The child is dereferenced here because prepare with needsChild set only succeeds when a
    // child with a non-empty id is present.
    client_->reqGetCheckInOutLogOfChild(
        *sent.child, sent.schoolId, -1.0, -1.0, 1,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            self->done();
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            self->settle(sent, newestOf(reply, sent.stored, CSPavoInterpreter::decodeCheckInOutLogInfo));
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
}

void CSPavoBadgeChecks::checkUpdatesOfSchedule() {
    Sent sent;
    sent.module = Schedule;
    if (!prepare(sent, true)) return;
    QPointer<CSPavoBadgeChecks> self(this);
    ++pending_;
    client_->reqGetSchedulesOfKindergarten(
        sent.schoolId, sent.classId,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            self->done();
            const QVariantList items = reply.toList();
            // As with recipes, only the first item's time is used, but no error code is checked.
            if (reply.typeId() != QMetaType::QVariantList || items.isEmpty()) return;
            auto first = CSPavoInterpreter::decodeScheduleInfo(items.first());
            if (!first) return;
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            self->settle(sent, first->timestamp());
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
}

void CSPavoBadgeChecks::checkUpdatesOfAssignment() {
    Sent sent;
    sent.module = Assignment;
    if (!prepare(sent, true)) return;
    QPointer<CSPavoBadgeChecks> self(this);
    ++pending_;
    client_->reqGetAssignmentsOfKindergarten(
        sent.schoolId, sent.classId, -1, -1, 1,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            self->done();
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            self->settle(sent, newestOf(reply, sent.stored, CSPavoInterpreter::decodeAssignmentInfo));
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
}

void CSPavoBadgeChecks::checkUpdatesOfChating() {
    Sent sent;
    sent.module = Chating;
    if (!prepare(sent, true)) return;
    QPointer<CSPavoBadgeChecks> self(this);
    // Unlike the other checks, pending_ is raised after the call and only when an operation comes
    // back.
    auto op = client_->reqGetTopicMsgsOfKindergarten(
        sent.schoolId, -1, -1, 1,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            self->done();
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            double newest = sent.stored;
            // A list reply uses its newest item. A single map is decoded as one message and its
            // time is taken as it is, with settle then deciding whether it is newer. Any other
            // reply type ends the check without settling.
            if (reply.typeId() == QMetaType::QVariantList) {
                newest = newestOf(reply, sent.stored, CSPavoInterpreter::decodeTopicMsg);
            } else if (reply.typeId() == QMetaType::QVariantMap) {
                if (auto msg = CSPavoInterpreter::decodeTopicMsg(reply)) newest = msg->timestamp();
            } else {
                return;
            }
            self->settle(sent, newest);
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
    if (op) ++pending_;
}

void CSPavoBadgeChecks::checkUpdatesOfAssess() {
    Sent sent;
    sent.module = Assess;
    if (!prepare(sent, true)) return;
    QPointer<CSPavoBadgeChecks> self(this);
    ++pending_;
    client_->reqGetAssessesOfChild(
        *sent.child, sent.schoolId, -1, -1, 1,
        [self, sent](const WFRequestOperationPtr&, const QVariant& reply) mutable {
            if (!self) return;
            self->done();
            sent.stored = storedTime(self->context_, sent.module, sent.childId);
            self->settle(sent, newestOf(reply, sent.stored, CSPavoInterpreter::decodeAssessInfo));
        },
        [self](const WFRequestOperationPtr&, const WFHttpError&) {
            if (self) self->done();
        });
}

void CSPavoBadgeChecks::checkUpdates(qint64 module) {
    // Unknown module ids send nothing.
    switch (module) {
        case News: checkUpdatesOfNews(); break;
        case Recipe: checkUpdatesOfRecipe(); break;
        case Checkin: checkUpdatesOfCheckin(); break;
        case Schedule: checkUpdatesOfSchedule(); break;
        case Assignment: checkUpdatesOfAssignment(); break;
        case Chating: checkUpdatesOfChating(); break;
        case Assess: checkUpdatesOfAssess(); break;
        default: break;
    }
}

QList<qint64> CSPavoBadgeChecks::modulesOfTier(const QString& memberStatus, bool becomeActive) {
    // The status must match exactly, case included. "free" checks News and Checkin. "paid" checks
    // all seven modules, or leaves out Assignment and Chating when becoming active. Any other
    // status, such as "Paid" or empty, checks none.
    if (memberStatus == QLatin1String("free")) return {News, Checkin};
    if (memberStatus != QLatin1String("paid")) return {};
    if (becomeActive) return {News, Recipe, Checkin, Schedule, Assess};
    return {News, Recipe, Checkin, Schedule, Assignment, Chating, Assess};
}
