// Sending messages and media, local insertion, downloads and read receipts.
#include "listeners.h"

#include "qx/text_contents.h"
#include "qx/utilities.h"
#include "qx/voice_message.h"

#include <pavo/foundation/Log.h>

#include <QDir>
#include <QFile>
#include <QUrl>

namespace qx {

namespace {

const QString kLog = QStringLiteral("qx");

// A user id from the server names a folder: it must stay one path component.
QString pathComponent(const QString& id) {
    // Percent-encodes everything except unreserved characters, and encodes '.' as well. So
    // "parent" stays as it is, while "../x" becomes "%2E%2E%2Fx", which cannot climb out of the
    // cache folder.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArray(), QByteArrayLiteral(".")));
}

// The customer-service signals have no body by design; they still go out under their own name.
bool isBodilessSignal(const QXContentClass& cls) {
    // Compares by the address of the class object that of<T>() returns, so only these two exact
    // classes match.
    return &cls == &QXContentClass::of<QXHandShakeMessage>() || &cls == &QXContentClass::of<QXSuspendMessage>();
}

}  // namespace

// Bundles what both image-send paths need: the stored message, the bytes to upload, and the
// context the upload listener takes over.
struct QXIMClient::ImageUpload {
    std::shared_ptr<QXMessage> message;
    QByteArray data;
    UploadContext context;
};

// Builds an outgoing message with id 0. The sender is the given id, or the current user's id if
// none is given. json receives the encoded body, and objectName is set only when there is a body
// or the content is one of the bodiless signals.
std::shared_ptr<QXMessage> QXIMClient::newMessage(unsigned conversationType, const QString& targetId,
                                                  const ContentPtr& content, const OptString& senderUserId,
                                                  unsigned sentStatus, std::string& json) {
    auto message = std::make_shared<QXMessage>(conversationType, targetId, MessageDirection_SEND, 0, content);
    if (senderUserId) {
        message->senderUserId = senderUserId;
    } else if (auto user = currentUserInfo()) {
        message->senderUserId = user->userId();
    }
    message->sentStatus = sentStatus;
    // Cleared first, so content with no body leaves json empty rather than holding whatever the
    // caller passed in.
    json.clear();
    if (const OptData body = content->encode()) {
        json = body->toStdString();
        message->objectName = content->contentClass().objectName;
    } else if (isBodilessSignal(content->contentClass())) {
        message->objectName = content->contentClass().objectName;
    }
    return message;
}

void QXIMClient::afterSend(const std::shared_ptr<QXMessage>& message) {
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitSendMessage(message);
}

std::shared_ptr<QXMessage> QXIMClient::sendMessage(unsigned conversationType, const OptString& targetId,
                                                   ContentPtr content, const OptString& pushContent,
                                                   SendSuccessBlock success, SendErrorBlock error) {
    // Without pushData, an empty string is used.
    return sendMessage(conversationType, targetId, std::move(content), pushContent, QString(), std::move(success),
                       std::move(error));
}

std::shared_ptr<QXMessage> QXIMClient::sendMessage(unsigned conversationType, const OptString& targetId,
                                                   ContentPtr content, const OptString& pushContent,
                                                   const OptString& pushData, SendSuccessBlock success,
                                                   SendErrorBlock error) {
    // Ordinary sends use transfer type 3.
    return sendMessage(conversationType, targetId, std::move(content), pushContent, pushData, 3, std::move(success),
                       std::move(error));
}

std::shared_ptr<QXMessage> QXIMClient::sendStatusMessage(unsigned conversationType, const OptString& targetId,
                                                         ContentPtr content, SendSuccessBlock success,
                                                         SendErrorBlock error) {
    // Status sends use transfer type 1 and no push texts.
    return sendMessage(conversationType, targetId, std::move(content), QString(), QString(), 1, std::move(success),
                       std::move(error));
}

std::shared_ptr<QXMessage> QXIMClient::sendMessage(unsigned conversationType, const OptString& targetId,
                                                   ContentPtr content, const OptString& pushContent,
                                                   const OptString& pushData, int transferType,
                                                   SendSuccessBlock success, SendErrorBlock error) {
    // An empty or missing target, or a null content, returns nullptr without calling either
    // callback.
    if (!targetId || targetId->isEmpty() || !content) return nullptr;
    unsigned flag = content->contentClass().persistentFlag;
    // Status content always goes with transfer type 1. Any other bit in the flag makes it larger
    // than STATUS alone; that is logged, and the flag is reduced to STATUS.
    if (flag & MessagePersistent_STATUS) {
        transferType = 1;
        if (flag > MessagePersistent_STATUS) pavo::Log::error(kLog, QStringLiteral("错误，使用非法的persistentFlag！！！"));
        flag = MessagePersistent_STATUS;
    } else if (transferType == 1 && (flag & MessagePersistent_STORED)) {
        pavo::Log::error(kLog, QStringLiteral("错误，sendStatusMessage不能发送存储类型消息，请设置persistentFlag为MessagePersistent_NONE!!!"));
        return nullptr;
    }
    std::string json;
    auto message = newMessage(conversationType, *targetId, content, std::nullopt, SentStatus_SENDING, json);
    // Owned copies are captured by value in the queued lambda, so their c_str pointers stay valid
    // until the send runs.
    const std::string target = targetId->toStdString();
    const std::string objectName = utf8(message->objectName);
    const std::string sender = utf8(message->senderUserId);
    const std::string push = utf8(pushContent);
    const std::string data = utf8(pushData);
    std::int64_t id = 0;
    // Only stored content gets a local id. Other content is sent with id 0.
    if (flag & MessagePersistent_STORED)
        id = im_save_message(target.c_str(), static_cast<int>(conversationType), objectName.c_str(), sender.c_str(),
                             json.c_str(), push.c_str(), data.c_str(), 0, 0);
    message->messageId = id;
    auto* listener = new QXSendMessageListener(weak_from_this(), message, std::move(success), std::move(error));
    // The send runs later on sendQueue_. The message returned below already has its id and the
    // SENDING status.
    sendQueue_->async([=] {
        im_send_message(target.c_str(), static_cast<int>(conversationType), transferType, objectName.c_str(),
                        json.c_str(), push.c_str(), data.c_str(), id, listener);
    });
    // The watch delegate is told at once, not when the send succeeds.
    afterSend(message);
    typingStatusService()->updateForSendOutMessage(conversationType, targetId, content);
    return message;
}

// Saves the message whatever its persistence flag. For image content, it writes the picture to a
// cache file and stores the message with that path. It then picks the bytes to upload. Other
// content leaves data empty.
std::optional<QXIMClient::ImageUpload> QXIMClient::prepareImage(unsigned conversationType, const OptString& targetId,
                                                                const ContentPtr& content,
                                                                const OptString& pushContent,
                                                                const OptString& pushData, ProgressBlock progress,
                                                                SendSuccessBlock success, SendErrorBlock error) {
    if (!targetId || targetId->isEmpty() || !content) return std::nullopt;
    std::string json;
    auto message = newMessage(conversationType, *targetId, content, std::nullopt, SentStatus_SENDING, json);
    const std::string target = targetId->toStdString();
    const std::int64_t id =
        im_save_message(target.c_str(), static_cast<int>(conversationType), utf8(message->objectName).c_str(),
                        utf8(message->senderUserId).c_str(), json.c_str(), utf8(pushContent).c_str(),
                        utf8(pushData).c_str(), 0, 0);
    message->messageId = id;

    ImageUpload upload;
    upload.message = message;
    if (auto image = std::dynamic_pointer_cast<QXImageMessage>(content)) {
        // The picture is kept under the local id before the upload starts, so
        // the stored message shows it while it uploads.
        const OptString userId = message->senderUserId;
        const QString folder = QXUtilities::corvImageCacheDirectory() + QLatin1Char('/') +
                               pathComponent(userId.value_or(QString())) + QStringLiteral("/QXImageCache/");
        QDir().mkpath(folder);
        // For example, user parent and id 42 give <cache>/parent/QXImageCache/Image_42.
        const QString path = folder + QStringLiteral("Image_%1").arg(id);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QXUtilities::jpegData(image->originalImage(), 1.0f));
            file.close();
        } else {
            // A failed write is only logged, and the path is still recorded below.
            pavo::Log::warning(kLog, QStringLiteral("cannot write the image of message %1").arg(id));
        }
        image->setImageUrl(path);
        const OptData body = image->encode();
        // The content is stored again, so the saved message now points at the local file.
        im_set_message_content(id, body ? body->toStdString().c_str() : "");
        const QXLocalConfiguration& config = localConfiguration();
        // A full image is compressed at its own size. Otherwise it is scaled to the configured
        // width and height at the configured quality, and a failure there leaves data empty.
        if (image->isFull()) {
            upload.data = QXUtilities::compressedImage(image->originalImage(), 1.0f);
        } else {
            upload.data = QXUtilities::compressedImageAndScalingSize(
                              image->originalImage(), QSizeF(config.imageWidth, config.imageHeight),
                              config.imageQuality)
                              .value_or(QByteArray());
        }
    }
    // Carries everything the upload listener needs to finish the send once the upload reports
    // back.
    upload.context = UploadContext{weak_from_this(), message,         *targetId,          pushContent,
                                   pushData,         conversationType, std::move(progress), std::move(success),
                                   std::move(error)};
    return upload;
}

std::shared_ptr<QXMessage> QXIMClient::sendImageMessage(unsigned conversationType, const OptString& targetId,
                                                        ContentPtr content, const OptString& pushContent,
                                                        ProgressBlock progress, SendSuccessBlock success,
                                                        SendErrorBlock error) {
    return sendImageMessage(conversationType, targetId, std::move(content), pushContent, QString(),
                            std::move(progress), std::move(success), std::move(error));
}

std::shared_ptr<QXMessage> QXIMClient::sendImageMessage(unsigned conversationType, const OptString& targetId,
                                                        ContentPtr content, const OptString& pushContent,
                                                        const OptString& pushData, ProgressBlock progress,
                                                        SendSuccessBlock success, SendErrorBlock error) {
    auto upload = prepareImage(conversationType, targetId, content, pushContent, pushData, std::move(progress),
                               std::move(success), std::move(error));
    // prepareImage returns nullopt only for a missing target or content, so targetId is known to
    // be set below.
    if (!upload) return nullptr;
    auto* listener = new QXUploadFileListener(std::move(upload->context));
    const std::string target = targetId->toStdString();
    // The bytes are copied into the queued lambda, so the upload does not depend on upload
    // outliving this call.
    sendQueue_->async([target, conversationType, data = upload->data, listener] {
        // Type 1 is the image upload, matching the only media type downloadMediaFile accepts.
        im_send_file(target.c_str(), static_cast<int>(conversationType), 1, data.constData(), data.size(), listener);
    });
    afterSend(upload->message);
    return upload->message;
}

std::shared_ptr<QXMessage> QXIMClient::sendImageMessage(
    unsigned conversationType, const OptString& targetId, ContentPtr content, const OptString& pushContent,
    const OptString& pushData, std::function<void(std::shared_ptr<QXUploadImageStatusListener>)> uploadPrepare,
    ProgressBlock progress, SendSuccessBlock success, SendErrorBlock error) {
    auto upload = prepareImage(conversationType, targetId, content, pushContent, pushData, std::move(progress),
                               std::move(success), std::move(error));
    if (!upload) return nullptr;
    afterSend(upload->message);
    // The caller reports through the status listener; the upload listener
    // ends itself with the first result, after which reports are ignored.
    struct Pending {
        std::mutex mutex;
        QXUploadFileListener* listener = nullptr;
    };
    // Shared by the progress, success and error callbacks, so that one listener pointer can be
    // handed over exactly once.
    auto pending = std::make_shared<Pending>();
    pending->listener = new QXUploadFileListener(std::move(upload->context));
    auto complete = [pending](int status, const QString& url) {
        QXUploadFileListener* listener;
        {
            std::lock_guard lock(pending->mutex);
            // Whichever completion comes first takes the listener and leaves null behind, so later
            // results are dropped.
            listener = std::exchange(pending->listener, nullptr);
        }
        // OnComplete is called outside the lock, so progress calls are not held up while it runs.
        if (listener) listener->OnComplete(status, url.toStdString().c_str());
    };
    auto status = std::make_shared<QXUploadImageStatusListener>(
        upload->message,
        [pending](int percent) {
            std::lock_guard lock(pending->mutex);
            // Progress is forwarded only while no completion has taken the listener.
            if (pending->listener) pending->listener->OnProgress(percent);
        },
        [complete](const QString& url) { complete(0, url); },
        [complete](int code) { complete(code != 0 ? code : -1, QString()); });
    // The upload listener keeps the status listener that reports to it.
    pending->listener->statusListener = status;
    // The caller gets the status listener and carries out the upload itself.
    if (uploadPrepare) uploadPrepare(status);
    return upload->message;
}

std::shared_ptr<QXMessage> QXIMClient::insertMessage(unsigned conversationType, const OptString& targetId,
                                                     const OptString& senderUserId, unsigned sendStatus,
                                                     ContentPtr content) {
    // A null content returns nullptr and stores nothing.
    if (!content) return nullptr;
    const unsigned flag = content->contentClass().persistentFlag;
    // Status content cannot be stored, so it is refused and logged.
    if (flag & MessagePersistent_STATUS) {
        pavo::Log::error(kLog, QStringLiteral("错误，MessagePersistent_STATUS消息不能存储！！！"));
        return nullptr;
    }
    std::string json;
    auto message = newMessage(conversationType, targetId.value_or(QString()), content, senderUserId, sendStatus, json);
    // newMessage was given an empty target when none was passed. The field is set back to the
    // caller's value, even if that is missing.
    message->targetId = targetId;
    std::int64_t id = 0;
    if (flag & MessagePersistent_STORED) {
        id = im_save_message(utf8(targetId).c_str(), static_cast<int>(conversationType),
                             utf8(message->objectName).c_str(), utf8(message->senderUserId).c_str(), json.c_str(),
                             "", "", 0, 0);
        // A message that is not sent keeps the status it was given (the
        // store would mark it sending, then failed, with a resend offer).
        if (id > 0) im_set_message_sent_status(id, static_cast<int>(sendStatus));
    }
    message->messageId = id;
    return message;
}

void QXIMClient::downloadMediaFile(unsigned conversationType, const OptString& targetId, int mediaType,
                                   const OptString& mediaUrl, std::function<void(int)> progress,
                                   std::function<void(const QString&)> success, ErrorCodeBlock error) {
    // Only media type 1 is handled. Any other type returns without calling any callback.
    if (mediaType != 1) return;
    im_download_media_file(utf8(targetId).c_str(), static_cast<int>(conversationType), 1, utf8(mediaUrl).c_str(),
                           new QXDownFileListener(std::move(progress), std::move(success), std::move(error)));
}

void QXIMClient::sendReadReceiptMessage(unsigned conversationType, const OptString& targetId,
                                        std::int64_t timestamp) {
    sendReadReceiptMessage(conversationType, targetId, timestamp, 1, QString());
}

void QXIMClient::sendReadReceiptMessage(unsigned conversationType, const OptString& targetId, std::int64_t timestamp,
                                        std::uint64_t type, const OptString& messageUId) {
    // Receipts go only to private conversations; other types return without sending.
    if (conversationType != ConversationType_PRIVATE) return;
    auto content = QXReadReceiptMessage::notificationWithLastMessageSendTime(timestamp);
    content->setType(type);
    content->setMessageUId(messageUId);
    const std::string target = utf8(targetId);
    // On success, the receipt is also applied locally. On failure, it is saved as pending with the
    // value "1".
    sendMessage(ConversationType_PRIVATE, targetId, content, QString(), QString(),
                [target, timestamp](std::int64_t) {
                    im_set_messages_read_receipt(target.c_str(), ConversationType_PRIVATE, timestamp);
                },
                [target, timestamp](int, std::int64_t) {
                    im_save_pending_read_receipt(target.c_str(), ConversationType_PRIVATE, timestamp, "1");
                });
}

bool QXIMClient::getConversationMessageReceiptStatus(unsigned conversationType) const {
    // Receipts are on only for private conversations, and only when the local configuration turns
    // them on.
    return conversationType == ConversationType_PRIVATE && localConfiguration().isOpenMessageReceipt;
}

OptData QXIMClient::decodeAMRToWAVE(const OptData& data) {
    // Both conversions go through the shared converter.
    return QXAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(data);
}

OptData QXIMClient::encodeWAVEToAMR(const OptData& data, int channel, int nBitsPerSample) {
    return QXAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(data, channel, nBitsPerSample);
}

}  // namespace qx
