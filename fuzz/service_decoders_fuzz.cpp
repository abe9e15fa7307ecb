// The kindergarten service's records: a reply body goes through the REST client's JSON judging
// (nulls dropped), then every object in it, at any depth, is handed to every record decoder.
#include <QCoreApplication>
#include <QVariant>

#include "pavo/appcore/CSLatestBuildApi.h"
#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/WFChatDirectoryRecords.h"
#include "pavo/appcore/WFIMTokenData.h"
#include "pavo/appcore/WFOfferRecords.h"
#include "pavo/appcore/WFSchoolConfigData.h"
#include "pavo/appcore/ports/MessagingPort.h"
#include "rest/WFHttpReply.h"

namespace {

// Each decoder gets the same map, and every result is thrown away, so a run only shows whether a
// decoder can cope with any map it is handed.
void decodeAll(const QVariant& v) {
    using I = CSPavoInterpreter;
    (void)I::decodeLoginInfo(v);
    (void)I::decodeBindInfo(v);
    (void)I::decodeRelationshipInfo(v);
    (void)I::decodeChildInfo(v);
    (void)I::decodeParentInfo(v);
    (void)I::decodeNewsInfo(v);
    (void)I::decodeCookbookInfo(v);
    (void)I::decodeRecipeInfo(v);
    (void)I::decodeAssignmentInfo(v);
    (void)I::decodeScheduleInfo(v);
    (void)I::decodeWeekScheduleInfo(v);
    (void)I::decodeDailyScheduleInfo(v);
    (void)I::decodeSchoolInfo(v);
    (void)I::decodeCheckInOutLogInfo(v);
    (void)I::decodeMediaInfo(v);
    (void)I::decodeSenderInfo(v);
    (void)I::decodeTopicMsg(v);
    (void)I::decodeHistoryInfo(v);
    (void)I::decodeAssessInfo(v);
    (void)I::decodeEmployeeInfo(v);
    (void)I::decodeVideoMember(v);
    (void)I::decodeBusLocation(v);
    (void)I::decodeReplyStatus(v);
    (void)I::decodePhoneCheck(v);
    (void)I::decodeStoreLookup(v);
    (void)I::decodeShareToken(v);
    (void)I::decodeUploadedFile(v);

    (void)WFLogoData::instanceWithDictionary(v);
    (void)WFPublishData::instanceWithDictionary(v);
    (void)WFPriceData::instanceWithDictionary(v);
    (void)WFLocationData::instanceWithDictionary(v);
    (void)WFContractorData::instanceWithDictionary(v);
    (void)WFActivityData::instanceWithDictionary(v);
    (void)WFChildInfo::instanceWithDictionary(v);
    (void)WFParentInfo::instanceWithDictionary(v);
    (void)WFRelationshipInfo::instanceWithDictionary(v);
    (void)WFTeacherInfo::instanceWithDictionary(v);
    (void)WFClassInfo::instanceWithDictionary(v);
    (void)WFIMTokenData::instanceWithDictionary(v);
    (void)WFConfigData::instanceWithDictionary(v);
    (void)WFSchoolConfigData::instanceWithDictionary(v);
    (void)WFIMNotificationUserInfo::instanceWithDictionary(v);
    (void)LatestBuildBinaryInfoData::instanceWithDictionary(v);
    (void)LatestBuildInfoData::instanceWithDictionary(v);
}

// Every map and list element, the reply's top level included, down to a bounded depth.
void visit(const QVariant& v, int depth, int& budget) {
    // The depth test comes first, so a node deeper than level 8 returns without spending budget.
    // The budget counts every node reached, scalars included. Starting from 64, the call that
    // brings it to 0 returns, so at most 63 nodes are visited.
    if (depth > 8 || --budget <= 0) return;
    // Only maps reach the decoders. Lists are walked for the maps inside them but are never
    // decoded themselves.
    if (v.typeId() == QMetaType::QVariantMap) {
        decodeAll(v);
        const QVariantMap m = v.toMap();
        // Each value goes one level deeper, whatever its type, so nesting through maps counts
        // against the depth cap.
        for (auto it = m.cbegin(); it != m.cend(); ++it) visit(it.value(), depth + 1, budget);
    } else if (v.typeId() == QMetaType::QVariantList) {
        // List elements also go one level deeper, so a list between two maps uses up a level of
        // the cap as well.
        for (const QVariant& item : v.toList()) visit(item, depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A single application object is built on the first call and kept for every later run of the
    // process.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The body is judged on its own, with no status or content type. A body it rejects ends the
    // run here.
    const pavo::rest::JudgedReply reply = pavo::rest::parseJsonBody(body);
    if (!reply.ok) return 0;
    // The budget is passed by reference and shared by the whole walk, so it caps all nodes
    // together rather than each branch.
    int budget = 64;
    visit(reply.value, 0, budget);
    return 0;
}
