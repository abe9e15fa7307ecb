// Fields read from replies that have no record of their own: the school
// detail's wrapped school record and the stored name of a media upload.
#pragma once

#include "pavo/appcore/CSPavoSchoolInfo.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace CSPavoReplyFields {

// The "school_info" dictionary of a school-detail reply, decoded with
// CSPavoInterpreter::decodeSchoolInfo; none when the reply is no dictionary
// or its "school_info" is missing, null or no dictionary.
[[nodiscard]] std::shared_ptr<CSPavoSchoolInfo> schoolDetail(const QVariant& reply);

// The "name" under which the media storage keeps an upload, as text; empty
// when the reply has none.
[[nodiscard]] QString uploadedName(const QVariant& reply);

}  // namespace CSPavoReplyFields
