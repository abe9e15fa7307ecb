/*
 * Pulls single values out of replies that wrap a record. schoolDetail reads the school record
 * under "school_info", and uploadedName returns the name from an uploaded-file reply.
 */
#include "pavo/appcore/CSPavoReplyFields.h"

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/JsonFields.h"

namespace {

// The school-detail reply: the school record under "school_info", only from
// a dictionary.
struct SchoolDetail {
    std::shared_ptr<CSPavoSchoolInfo> info;
};

}  // namespace

namespace CSPavoReplyFields {

std::shared_ptr<CSPavoSchoolInfo> schoolDetail(const QVariant& reply) {
    using namespace pavo::fields;
    static const Table<SchoolDetail> table = {
        {"school_info",
         [](SchoolDetail& d, const QVariant& v) {
             QVariantMap map;
             // When "school_info" is not an object, info stays nullptr, so schoolDetail returns
             // null rather than an empty school.
             if (objectMap(v, &map)) d.info = CSPavoInterpreter::decodeSchoolInfo(map);
         }},
    };
    return decodeWith(reply, table)->info;
}

QString uploadedName(const QVariant& reply) { return CSPavoInterpreter::decodeUploadedFile(reply)->name(); }

}  // namespace CSPavoReplyFields
