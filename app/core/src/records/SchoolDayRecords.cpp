/*
 * Keeps the read-receipt state of a notice and prints the school-day records as property maps. A
 * notice that needs feedback moves between StatusNone, StatusSending, StatusQuerying and
 * StatusRead. markAsRead sends a receipt for the session's current parent, queryReadStatus asks
 * whether that parent has read the notice, and reloadStatus first trusts the marks kept in the
 * preferences. Each request's operation is held in opMark_ or opQuery_, and a reply is acted on
 * only while its operation is still the held one, so a replaced, cancelled or destroyed request is
 * cleared from its slot before any callback can match it. Status changes are followed by a
 * delegate call, and the other records only build maps for printDescription.
 */
#include "pavo/appcore/CSPavoSchoolDayRecords.h"

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoSessionContext.h"
#include "pavo/appcore/WFHttpClient.h"

using pavo::records::nestedProperties;
using pavo::records::orEmpty;
using pavo::records::printDescription;

#include <pavo/foundation/Log.h>

namespace {

const QString kCategory = QStringLiteral("news");

// A null QString becomes an invalid QVariant, so an unset text differs from an empty one in the
// printed map.
QVariant text(const QString& s) { return s.isNull() ? QVariant() : QVariant(s); }

std::shared_ptr<CSPavoParentInfo> currentParent(const CSPavoSessionContext* context) {
    if (!context) return nullptr;
    auto relationship = context->currentRelationship();
    // Null when there is no context or no current relationship; callers then send nothing.
    return relationship ? relationship->parent() : nullptr;
}

}  // namespace

// ---- notice --------------------------------------------------------------

CSPavoNewsInfo::~CSPavoNewsInfo() {
    // Replies that arrive later find no notice; stop the traffic as well.
    if (auto op = std::exchange(opMark_, nullptr)) op->cancel();
    // Each slot is emptied before cancel, so a failure reported while cancelling fails the
    // operation check in the callbacks. That check is needed because the QPointer they hold still
    // reads non-null while this destructor body runs.
    if (auto op = std::exchange(opQuery_, nullptr)) op->cancel();
}

void CSPavoNewsInfo::setStatus(qint64 status) {
    status_ = status;
    emit statusChanged(status_);  // on every set, not only on a change
}

CSPavoNewsInfoDelegate* CSPavoNewsInfo::delegate() const {
    // A QObject delegate is watched through delegateObject_, so once it is deleted this returns
    // nullptr. A plain delegate is returned as stored and must outlive the notice.
    if (delegateIsObject_ && delegateObject_.isNull()) return nullptr;
    return delegate_;
}

void CSPavoNewsInfo::setDelegate(CSPavoNewsInfoDelegate* delegate) {
    delegate_ = delegate;
    // dynamic_cast gives null for nullptr or for a delegate that is no QObject, which leaves
    // delegateIsObject_ false.
    QObject* object = dynamic_cast<QObject*>(delegate);
    delegateObject_ = object;
    delegateIsObject_ = object != nullptr;
}

bool CSPavoNewsInfo::containsTag(const QString& tag) const {
    // An empty tag never matches, even when the tag list holds an empty string.
    if (tag.isEmpty()) return false;
    return tags().contains(tag);
}

QString CSPavoNewsInfo::tagTitle() const {
    // The tag test comes first, so a tagged notice gets this title whatever its classId. Untagged
    // notices with a classId below 1, including a missing class, fall through to the last title.
    if (containsTag(QStringLiteral("作业"))) return QStringLiteral("亲子作业");
    if (classId() >= 1) return QStringLiteral("班级通知");
    return QStringLiteral("园内公告");
}

void CSPavoNewsInfo::noticeUpdate() {
    if (CSPavoNewsInfoDelegate* d = delegate()) d->newsInfoDataUpdated(this);
}

void CSPavoNewsInfo::reloadStatus() {
    // Notices without feedback keep their status and send nothing.
    if (!feedbackRequired()) return;
    CSPavoPreferences* preferences = context_ ? context_->preferences() : nullptr;
    // A mark stored by an earlier confirmed query settles the status without a request.
    if (preferences && preferences->hasMarkedNews(this)) {
        setStatus(StatusRead);
        noticeUpdate();
        return;
    }
    // Only StatusNone asks, so sending, querying and read notices are left alone and repeated
    // reloads do not pile up queries.
    if (status_ == StatusNone) queryReadStatus();
}

void CSPavoNewsInfo::markAsRead() {
    if (!feedbackRequired()) return;
    // This is set before anything else, so the delegate's first call on every path sees
    // StatusSending.
    setStatus(StatusSending);
    // Forget the earlier request before cancelling it, so that a failure it
    // reports while being cancelled is taken for the stale reply it is.
    if (auto earlier = std::exchange(opMark_, nullptr)) earlier->cancel();
    // A question still asking whether the receipt was sent is answered by
    // this receipt: its "not yet" would show the receipt on its way as failed.
    if (auto asked = std::exchange(opQuery_, nullptr)) asked->cancel();

    WFHttpClient* client = context_ ? context_->httpClient() : nullptr;
    const auto parent = currentParent(context_);
    if (!client || !parent) {
        // Nobody to send the receipt for: nothing goes out.
        pavo::Log::warning(kCategory, QStringLiteral("No parent to send the receipt of notice %1 for").arg(newsId()));
        // The delegate is told twice, first with StatusSending and then with StatusNone, the same
        // sequence a failed request produces.
        noticeUpdate();
        setStatus(StatusNone);
        noticeUpdate();
        return;
    }
    // The callbacks may run after the notice is destroyed; the QPointer then reads null and they
    // return.
    QPointer<CSPavoNewsInfo> self(this);
    opMark_ = client->reqMarkAsRead(
        *this, *parent,
        [self](const WFRequestOperationPtr& operation, const QVariant& reply) {
            // A reply from a replaced or cancelled request no longer matches opMark_ and changes
            // nothing. The slot is cleared before the status is set.
            if (!self || !operation || operation != self->opMark_) return;
            self->opMark_.reset();
            // A refusal in the body is no receipt: the notice stays unread.
            const auto outcome = CSPavoInterpreter::decodeReplyStatus(reply);
            if (!outcome->succeeded())
                pavo::Log::warning(kCategory, QStringLiteral("The receipt of notice %1 was refused: %2 %3")
                                                  .arg(self->newsId())
                                                  .arg(outcome->errorCode())
                                                  .arg(outcome->errorMsg()));
            // Only a confirmed receipt reads as StatusRead. Unlike a confirmed query, it stores no
            // mark in the preferences.
            self->setStatus(outcome->succeeded() ? StatusRead : StatusNone);
            self->noticeUpdate();
        },
        [self](const WFRequestOperationPtr& operation, const WFHttpError&) {
            if (!self || !operation || operation != self->opMark_) return;
            self->opMark_.reset();
            self->setStatus(StatusNone);
            self->noticeUpdate();
        });
    // A request that did not start leaves opMark_ null. The delegate then sees StatusSending here
    // and StatusNone from the call below.
    if (!opMark_) {
        // The request could not be started.
        noticeUpdate();
        setStatus(StatusNone);
    }
    // On the started path, this is the single delegate call made while the receipt is on its way.
    noticeUpdate();
}

void CSPavoNewsInfo::queryReadStatus() {
    // Unlike markAsRead and reloadStatus, this is not limited to notices that need feedback, and
    // it leaves a pending receipt in opMark_ alone.
    setStatus(StatusQuerying);
    if (auto earlier = std::exchange(opQuery_, nullptr)) earlier->cancel();

    WFHttpClient* client = context_ ? context_->httpClient() : nullptr;
    const auto parent = currentParent(context_);
    if (!client || !parent) {
        pavo::Log::warning(kCategory, QStringLiteral("No parent to ask the receipt of notice %1 for").arg(newsId()));
        noticeUpdate();
        setStatus(StatusNone);
        noticeUpdate();
        return;
    }
    QPointer<CSPavoNewsInfo> self(this);
    opQuery_ = client->reqQueryReadStatusOf(
        *this, *parent,
        [self](const WFRequestOperationPtr& operation, const QVariant& reply) {
            if (!self || !operation || operation != self->opQuery_) return;
            self->opQuery_.reset();
            const auto reader = CSPavoInterpreter::decodeParentInfo(reply);
            // The parent in charge when the reply arrives, not when it was asked.
            const auto parentNow = currentParent(self->context_);
            // Both ids must be set and equal. A reply for another parent, a reply without
            // parent_id, or a switch of parent while the question was out all give StatusNone. For
            // example, asked for P1, switched to P2, then answered with P1: not mine.
            const bool mine = parentNow && !reader->parentId().isNull() && !parentNow->parentId().isNull() &&
                              reader->parentId() == parentNow->parentId();
            if (mine) {
                self->setStatus(StatusRead);
                // Only this path stores the mark that later lets reloadStatus skip the request.
                if (CSPavoPreferences* preferences = self->context_ ? self->context_->preferences() : nullptr)
                    preferences->markNews(self.data());
            } else {
                self->setStatus(StatusNone);
            }
            self->noticeUpdate();
        },
        [self](const WFRequestOperationPtr& operation, const WFHttpError&) {
            if (!self || !operation || operation != self->opQuery_) return;
            self->opQuery_.reset();
            self->setStatus(StatusNone);
            self->noticeUpdate();
        });
    // As in markAsRead, a request that did not start ends in StatusNone, and the delegate is told
    // of the querying state first.
    if (!opQuery_) {
        noticeUpdate();
        setStatus(StatusNone);
    }
    noticeUpdate();
}

// The status is not part of the map, and tags are left invalid when the notice has none.
QVariantMap CSPavoNewsInfo::propertyMap() const {
    return {
        {"newsId", newsId()},
        {"schoolId", schoolId()},
        {"classId", classId()},
        {"title", text(title())},
        {"content", text(content())},
        {"image", text(image())},
        {"timestamp", timestamp()},
        {"published", published()},
        {"noticeType", noticeType()},
        {"publisherId", text(publisherId())},
        {"feedbackRequired", feedbackRequired()},
        {"tags", hasTags() ? QVariant(tags()) : QVariant()},
    };
}

QString CSPavoNewsInfo::description() const {
    QVariantMap map = propertyMap();
    // The timestamp is held in seconds and printed in milliseconds, so 1400000000.123 prints as
    // 1400000000123.
    map.insert(QStringLiteral("timestamp"), timestamp() * 1000.0);
    return printDescription(map);
}

// ---- other school-day records --------------------------------------------

QVariantMap CSPavoRecipeInfo::propertyMap() const {
    return {{"breakfast", text(breakfast())}, {"lunch", text(lunch())}, {"dinner", text(dinner())},
            {"extra", text(extra())}};
}
QString CSPavoRecipeInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoCookbookInfo::propertyMap() const {
    // Each weekday is a nested record, turned into its own map by nestedProperties.
    return {
        {"errorCode", errorCode()},       {"schoolId", schoolId()},     {"cookbookId", cookbookId()},
        {"timestamp", timestamp()},       {"extraTip", text(extraTip())}, {"mon", nestedProperties(mon())},
        {"tue", nestedProperties(tue())}, {"wed", nestedProperties(wed())}, {"thu", nestedProperties(thu())},
        {"fri", nestedProperties(fri())},
    };
}
QString CSPavoCookbookInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoDailyScheduleInfo::propertyMap() const { return {{"am", text(am())}, {"pm", text(pm())}}; }
QString CSPavoDailyScheduleInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoWeekScheduleInfo::propertyMap() const {
    return {{"mon", nestedProperties(mon())}, {"tue", nestedProperties(tue())}, {"wed", nestedProperties(wed())},
            {"thu", nestedProperties(thu())}, {"fri", nestedProperties(fri())}};
}
QString CSPavoWeekScheduleInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoScheduleInfo::propertyMap() const {
    return {{"errorCode", errorCode()},   {"schoolId", schoolId()},   {"classId", classId()},
            {"scheduleId", scheduleId()}, {"timestamp", timestamp()}, {"week", nestedProperties(week())}};
}
QString CSPavoScheduleInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoAssignmentInfo::propertyMap() const {
    return {{"assignmentId", assignmentId()}, {"timestamp", timestamp()},         {"title", text(title())},
            {"content", text(content())},     {"publisher", text(publisher())}, {"iconUrl", text(iconUrl())},
            {"classId", classId()}};
}
QString CSPavoAssignmentInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoAssessInfo::propertyMap() const {
    return {{"assessId", assessId()}, {"timestamp", timestamp()}, {"publisher", text(publisher())},
            {"comments", text(comments())}, {"schoolId", schoolId()}, {"childId", text(childId())},
            {"emotion", emotion()},   {"dining", dining()},       {"rest", rest()},
            {"activity", activity()}, {"game", game()},           {"exercise", exercise()},
            {"selfcare", selfcare()}, {"manner", manner()}};
}
QString CSPavoAssessInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoCheckInOutLogInfo::propertyMap() const {
    return {{"timestamp", timestamp()},         {"noticeType", noticeType()},     {"childId", text(childId())},
            {"pushId", text(pushId())},         {"recordUrl", text(recordUrl())}, {"parentName", text(parentName())},
            {"deviceType", deviceType()}};
}
QString CSPavoCheckInOutLogInfo::description() const {
    QVariantMap map = propertyMap();
    // The printed pushId goes through orEmpty instead of the text form the map carries.
    map.insert(QStringLiteral("pushId"), orEmpty(pushId()));
    return printDescription(map);
}

QVariantMap CSPavoBusLocationInfo::propertyMap() const {
    return {{"address", text(address())}, {"childId", text(childId())}, {"direction", direction()},
            {"driverId", text(driverId())}, {"latitude", latitude()}, {"longitude", longitude()},
            {"onBoard", onBoard()},       {"radius", radius()},         {"schoolId", schoolId()},
            {"status", status()},         {"timestamp", timestamp()}};
}

QVariantMap CSPavoMediaInfo::propertyMap() const { return {{"url", text(url())}, {"type", text(type())}}; }
QString CSPavoMediaInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoTopicMsg::propertyMap() const {
    return {{"topic", text(topic())},           {"timestamp", timestamp()}, {"msgId", msgId()},
            {"content", text(content())},       {"media", nestedProperties(media())},
            {"sender", nestedProperties(sender())}};
}
QString CSPavoTopicMsg::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoHistoryInfo::propertyMap() const {
    QVariantList media;
    // Media keep the order of medium(), and each nested record is turned into its own map.
    for (const auto& m : medium()) media << nestedProperties(m);
    return {{"content", text(content())},           {"uid", uid()},       {"medium", media},
            {"sender", nestedProperties(sender())}, {"topic", text(topic())}, {"timestamp", timestamp()}};
}
