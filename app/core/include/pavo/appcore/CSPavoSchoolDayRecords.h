// Records of the child's school day: notices (with their read-receipt state),
// recipes, schedules, assignments, assessments, card swipes, the bus position,
// topic messages and growth-history posts. Every timestamp is in seconds.
#pragma once

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/RecordProperty.h"
#include "pavo/appcore/ports/HttpTransportPort.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class CSPavoNewsInfo;
class CSPavoSessionContext;

// Observer of a notice's read-receipt state (the notice cell).
class CSPavoNewsInfoDelegate {
public:
    virtual ~CSPavoNewsInfoDelegate() = default;
    virtual void newsInfoDataUpdated(CSPavoNewsInfo* news) { (void)news; }
};

// One notice of the school or of the child's class.
//
// Read-receipt state (`status`): 0 nothing confirmed, 1 receipted by the
// current parent, 3 receipt being sent, 4 being asked about. Every set emits
// statusChanged (observe the key "status"); every change is followed by
// noticeUpdate(), which tells the delegate.
class CSPavoNewsInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 status READ status WRITE setStatus NOTIFY statusChanged)

    CS_PROPERTY(qint64, newsId, setNewsId)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(qint64, classId, setClassId)
    CS_PROPERTY(QString, title, setTitle)
    CS_PROPERTY(QString, content, setContent)
    CS_PROPERTY(QString, image, setImage)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(bool, published, setPublished)
    CS_PROPERTY(qint64, noticeType, setNoticeType)
    CS_PROPERTY(QString, publisherId, setPublisherId)
    CS_PROPERTY(bool, feedbackRequired, setFeedbackRequired)
    CS_PROPERTY(QStringList, tags, setTags)
    CS_PROPERTY(bool, hasTags, setHasTags)  // whether "tags" was given at all

public:
    enum Status : qint64 { StatusNone = 0, StatusRead = 1, StatusSending = 3, StatusQuerying = 4 };

    CSPavoNewsInfo() = default;
    ~CSPavoNewsInfo() override;

    qint64 status() const { return status_; }
    void setStatus(qint64 status);

    // Weak: a delegate that is a QObject is dropped when it is destroyed;
    // any other delegate must clear itself before it goes away.
    CSPavoNewsInfoDelegate* delegate() const;
    void setDelegate(CSPavoNewsInfoDelegate* delegate);

    // What the receipt requests go through: the REST client, the preferences
    // and the parent in charge (the engine; set by the screen that shows the
    // notice). Without one nothing is sent.
    CSPavoSessionContext* sessionContext() const { return context_; }
    void setSessionContext(CSPavoSessionContext* context) { context_ = context; }

    // The receipt request and the query in flight, or none.
    WFRequestOperationPtr opMark() const { return opMark_; }
    WFRequestOperationPtr opQuery() const { return opQuery_; }

    // NO for an empty text; otherwise whether `tags` holds an equal text.
    bool containsTag(const QString& tag) const;
    // "亲子作业" for the tag "作业", else "班级通知" for a class notice, else
    // "园内公告".
    QString tagTitle() const;
    bool isSendingMark() const { return status_ == StatusSending; }

    void reloadStatus();
    // Sends the receipt; cancels and forgets an earlier receipt and a query
    // still in flight, whose replies then change nothing.
    void markAsRead();
    void queryReadStatus();
    void noticeUpdate();

    QVariantMap propertyMap() const;
    // Keyed by the properties newsId to tags; the timestamp in milliseconds.
    QString description() const;

signals:
    void statusChanged(qint64 status);

private:
    qint64 status_ = StatusNone;
    CSPavoNewsInfoDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;
    WFRequestOperationPtr opMark_;
    WFRequestOperationPtr opQuery_;
    CSPavoSessionContext* context_ = nullptr;
};

// The meals of one day.
class CSPavoRecipeInfo {
    CS_PROPERTY(QString, breakfast, setBreakfast)
    CS_PROPERTY(QString, lunch, setLunch)
    CS_PROPERTY(QString, dinner, setDinner)
    CS_PROPERTY(QString, extra, setExtra)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

// The recipes of one school week.
class CSPavoCookbookInfo {
    CS_PROPERTY(qint64, errorCode, setErrorCode)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(qint64, cookbookId, setCookbookId)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(QString, extraTip, setExtraTip)
    CS_PROPERTY(std::shared_ptr<CSPavoRecipeInfo>, mon, setMon)
    CS_PROPERTY(std::shared_ptr<CSPavoRecipeInfo>, tue, setTue)
    CS_PROPERTY(std::shared_ptr<CSPavoRecipeInfo>, wed, setWed)
    CS_PROPERTY(std::shared_ptr<CSPavoRecipeInfo>, thu, setThu)
    CS_PROPERTY(std::shared_ptr<CSPavoRecipeInfo>, fri, setFri)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

class CSPavoDailyScheduleInfo {
    CS_PROPERTY(QString, am, setAm)
    CS_PROPERTY(QString, pm, setPm)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

class CSPavoWeekScheduleInfo {
    CS_PROPERTY(std::shared_ptr<CSPavoDailyScheduleInfo>, mon, setMon)
    CS_PROPERTY(std::shared_ptr<CSPavoDailyScheduleInfo>, tue, setTue)
    CS_PROPERTY(std::shared_ptr<CSPavoDailyScheduleInfo>, wed, setWed)
    CS_PROPERTY(std::shared_ptr<CSPavoDailyScheduleInfo>, thu, setThu)
    CS_PROPERTY(std::shared_ptr<CSPavoDailyScheduleInfo>, fri, setFri)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

// The class schedule of one week.
class CSPavoScheduleInfo {
    CS_PROPERTY(qint64, errorCode, setErrorCode)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(qint64, classId, setClassId)
    CS_PROPERTY(qint64, scheduleId, setScheduleId)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(std::shared_ptr<CSPavoWeekScheduleInfo>, week, setWeek)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

class CSPavoAssignmentInfo {
    CS_PROPERTY(qint64, assignmentId, setAssignmentId)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(QString, title, setTitle)
    CS_PROPERTY(QString, content, setContent)
    CS_PROPERTY(QString, publisher, setPublisher)
    CS_PROPERTY(QString, iconUrl, setIconUrl)
    CS_PROPERTY(qint64, classId, setClassId)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

class CSPavoAssessInfo {
    CS_PROPERTY(qint64, assessId, setAssessId)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(QString, publisher, setPublisher)
    CS_PROPERTY(QString, comments, setComments)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(QString, childId, setChildId)
    CS_PROPERTY(qint64, emotion, setEmotion)
    CS_PROPERTY(qint64, dining, setDining)
    CS_PROPERTY(qint64, rest, setRest)
    CS_PROPERTY(qint64, activity, setActivity)
    CS_PROPERTY(qint64, game, setGame)
    CS_PROPERTY(qint64, exercise, setExercise)
    CS_PROPERTY(qint64, selfcare, setSelfcare)
    CS_PROPERTY(qint64, manner, setManner)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

// One card swipe (0 leaving school, 1 entering, 10/12 boarding the bus,
// 11/13 leaving the bus).
class CSPavoCheckInOutLogInfo {
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(qint64, noticeType, setNoticeType)
    CS_PROPERTY(QString, childId, setChildId)
    CS_PROPERTY(QString, pushId, setPushId)
    CS_PROPERTY(QString, recordUrl, setRecordUrl)
    CS_PROPERTY(QString, parentName, setParentName)
    CS_PROPERTY(qint64, deviceType, setDeviceType)

public:
    bool isBoarding() const { return noticeType_ == 10 || noticeType_ == 12; }
    bool isLeavingBus() const { return noticeType_ == 11 || noticeType_ == 13; }
    QVariantMap propertyMap() const;
    // An absent pushId shows as an empty text.
    QString description() const;
};

// The last known position of the school bus (no description).
class CSPavoBusLocationInfo {
    CS_PROPERTY(QString, address, setAddress)
    CS_PROPERTY(QString, childId, setChildId)
    CS_PROPERTY(qint64, direction, setDirection)
    CS_PROPERTY(QString, driverId, setDriverId)
    CS_PROPERTY(double, latitude, setLatitude)
    CS_PROPERTY(double, longitude, setLongitude)
    CS_PROPERTY(qint64, onBoard, setOnBoard)
    CS_PROPERTY(qint64, radius, setRadius)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(qint64, status, setStatus)
    CS_PROPERTY(double, timestamp, setTimestamp)

public:
    QVariantMap propertyMap() const;
};

class CSPavoMediaInfo {
    CS_PROPERTY(QString, url, setUrl)
    CS_PROPERTY(QString, type, setType)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

class CSPavoTopicMsg {
    CS_PROPERTY(QString, topic, setTopic)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(qint64, msgId, setMsgId)
    CS_PROPERTY(QString, content, setContent)
    CS_PROPERTY(std::shared_ptr<CSPavoMediaInfo>, media, setMedia)
    CS_PROPERTY(std::shared_ptr<CSPavoSenderInfo>, sender, setSender)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

// One growth-history post in its service form (no description).
class CSPavoHistoryInfo {
    CS_PROPERTY(QString, content, setContent)
    CS_PROPERTY(qint64, uid, setUid)
    CS_PROPERTY(QList<std::shared_ptr<CSPavoMediaInfo>>, medium, setMedium)
    CS_PROPERTY(std::shared_ptr<CSPavoSenderInfo>, sender, setSender)
    CS_PROPERTY(QString, topic, setTopic)
    CS_PROPERTY(double, timestamp, setTimestamp)

public:
    QVariantMap propertyMap() const;
};
