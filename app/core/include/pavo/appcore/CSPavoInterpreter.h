// Turns one JSON object of the kindergarten service into one service record.
// Stateless. Every operation takes the object (as QVariant: a QVariantMap or a
// wrapped QJsonObject; anything else reads as an empty object) and returns a
// new record;
// decodeMediaInfo and decodeSenderInfo return none for a missing value.
#pragma once

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoReplyRecords.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/CSPavoSchoolInfo.h"

#include <QJsonObject>
#include <QVariant>

#include <memory>

class CSPavoInterpreter {
public:
    CSPavoInterpreter() = delete;

    [[nodiscard]] static std::shared_ptr<CSPavoLoginInfo> decodeLoginInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoBindInfo> decodeBindInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoRelationshipInfo> decodeRelationshipInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoChildInfo> decodeChildInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoParentInfo> decodeParentInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoNewsInfo> decodeNewsInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoCookbookInfo> decodeCookbookInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoRecipeInfo> decodeRecipeInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoAssignmentInfo> decodeAssignmentInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoScheduleInfo> decodeScheduleInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoWeekScheduleInfo> decodeWeekScheduleInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoDailyScheduleInfo> decodeDailyScheduleInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoSchoolInfo> decodeSchoolInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoCheckInOutLogInfo> decodeCheckInOutLogInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoMediaInfo> decodeMediaInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoSenderInfo> decodeSenderInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoTopicMsg> decodeTopicMsg(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoHistoryInfo> decodeHistoryInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoAssessInfo> decodeAssessInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoEmployeeInfo> decodeEmployeeInfo(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoVideoMember> decodeVideoMember(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoBusLocationInfo> decodeBusLocation(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoReplyStatus> decodeReplyStatus(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoPhoneCheck> decodePhoneCheck(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoStoreLookup> decodeStoreLookup(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoStoreRelease> decodeStoreRelease(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoShareToken> decodeShareToken(const QVariant& json);
    [[nodiscard]] static std::shared_ptr<CSPavoUploadedFile> decodeUploadedFile(const QVariant& json);

    // Whether `json` is an object at all. The decoders read anything else as
    // an empty object, so a reply that must be a record is checked first.
    [[nodiscard]] static bool isObject(const QVariant& json);

    // A parsed JSON object as the decoders take it (integers stay 64-bit).
    static QVariant fromJson(const QJsonObject& object) { return object.toVariantMap(); }
};
