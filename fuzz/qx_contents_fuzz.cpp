// The messaging facade's readers of received data: message bodies by their object name (every
// content class, registered under its name as the client registers them), the JSON reader, user
// data, the voice conversions both ways, property lists, the navigation XML and Base64 text.
// The first byte picks the reader (and, for message bodies, the object name).
#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <vector>

#include "qx/configuration.h"
#include "qx/json.h"
#include "qx/location_share_contents.h"
#include "qx/media_contents.h"
#include "qx/message_content.h"
#include "qx/public_service.h"
#include "qx/text_contents.h"
#include "qx/typing_status.h"
#include "qx/user_data.h"
#include "qx/utilities.h"
#include "qx/voice_message.h"

namespace {

using namespace qx;

std::vector<QString> g_names;

template <class... T>
void register_all() {
    auto& mapper = QXMessageMapper::sharedMapper();
    (
        [&] {
            const QXContentClass& cls = QXContentClass::of<T>();
            mapper.registerMessageType(cls, cls.objectName);
            g_names.push_back(cls.objectName);
        }(),
        ...);
}

void decode_content(std::uint8_t pick, const QByteArray& bytes) {
    const QString& name = g_names[pick % g_names.size()];
    ContentPtr content = QXMessageMapper::sharedMapper().messageContentWithTypeIdentifier(name, bytes);
    if (!content) __builtin_trap();
    (void)content->conversationDigest();
    // What was read can be written again.
    (void)content->encode();
    (void)content->senderUserInfo();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    register_all<QXTextMessage, QXInformationNotificationMessage, QXCommandMessage, QXCommandNotificationMessage,
                 QXContactNotificationMessage, QXProfileNotificationMessage, QXGroupNotificationMessage,
                 QXDiscussionNotificationMessage, QXReadReceiptMessage, QXRecallMessage, QXHandShakeMessage,
                 QXSuspendMessage, QXImageMessage, QXLocationMessage, QXRichContentMessage, QXVoiceMessage,
                 QXPublicServiceRichContentMessage, QXPublicServiceMultiRichContentMessage,
                 QXPublicServiceCommandMessage, QXStatusMessage, QXUnknownMessage, QXTypingStatusMessage,
                 QXRealTimeLocationStartMessage, QXRealTimeLocationJoinMessage, QXRealTimeLocationQuitMessage,
                 QXRealTimeLocationStatusMessage, QXRealTimeLocationEndMessage>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (pick % 8) {
        case 0: decode_content(static_cast<std::uint8_t>(pick >> 3), bytes); break;
        case 1:
            if (auto json = parseJson(bytes)) (void)writeJson(*json);
            break;
        case 2: {
            auto user = QXUserData::decodeWithJsonString(text);
            if (!user) __builtin_trap();
            (void)user->encode();
            break;
        }
        case 3: (void)QXAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(bytes); break;
        case 4: {
            // Channels 0..3, bits 0/8/16/24 and the modes 0..7, from the high bits of the first byte.
            const int channel = (pick >> 3) & 3;
            const int bits = ((pick >> 5) & 3) * 8;
            (void)QXAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(bytes, channel, bits,
                                                                               (pick >> 3) & 7);
            break;
        }
        case 5: (void)readPropertyList(bytes); break;
        case 6: (void)QXNaviDataInfo::decodeWithXmlString(text); break;
        default: {
            auto decoded = QXUtilities::dataWithBase64EncodedString(text);
            if (decoded && decoded->size() > bytes.size()) __builtin_trap();
            (void)QXUtilities::dataWithBase64IgnoringUnknown(text);
            break;
        }
    }
    return 0;
}
