/*
 * Shows one conversation as a table of message rows and an input bar for sending text, pictures
 * and voice. Rows hold CSMessageCell widgets: heightFor sizes a row from the message alone, and
 * layoutContent places the widgets using the same fonts, widths and paddings, so the two must
 * change together. The screen keeps messages_ in table order. loadLatestMessages fills it sorted
 * by id, and appendMessage adds received and just-sent messages. Send acknowledgements come back
 * through the main queue into updateSentStatus, which redraws the rows with the new status.
 */
#include "pavo/chatviews/CSConversationScreen.h"

#include <pavo/foundation/MainQueue.h>
#include <qx/media_contents.h>
#include <qx/text_contents.h>
#include <qx/voice_message.h>

#include <pavo/ui/Theme.h>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The one reuse identifier, used both to dequeue cells and to create new ones.
const QString kCellIdentifier = QStringLiteral("CSMessageCell");
constexpr int kPortrait = 40;
constexpr int kMargin = 10;
constexpr int kNameHeight = 16;
constexpr int kNameGap = 4;  // between a sender's name and the bubble below it
constexpr int kBubblePadding = 10;
// How many of the newest messages loadLatestMessages asks the client for.
constexpr int kLatestCount = 20;

QFont contentFont() { return ui::Theme::systemFont(15); }
QFont nameFont() { return ui::Theme::systemFont(11); }
// The height of a sender's name line above its bubble (the gap comes below it).
int nameLineHeight() { return std::max(kNameHeight, QFontMetrics(nameFont()).height()); }

// Width available to wrapped bubble text: both portrait columns, the bubble padding and a further
// 30 come off the row width. For example, 375 gives 375 − 116 − 20 − 30 = 209, while 200 would
// give 34 and is raised to 80.
int bubbleTextWidth(int width) { return std::max(80, width - 2 * (kMargin + kPortrait + 8) - 2 * kBubblePadding - 30); }

// Voice messages show a play mark and their duration with a trailing quote mark; every other kind
// uses the kit's summary text. Row height and cell text both come from here, so they measure the
// same string.
QString contentText(const qx::ContentPtr& content) {
    if (auto voice = std::dynamic_pointer_cast<qx::QXVoiceMessage>(content))
        return QStringLiteral("▶ %1\"").arg(voice->duration());
    return csContentSummary(content);
}

// Pictures are sized by their thumbnail scaled to fit 140×140 with the aspect kept: a 400×200
// thumbnail gives 140×70. Without a thumbnail the size is 120×90.
QSize pictureSize(const qx::ContentPtr& content) {
    auto image = std::dynamic_pointer_cast<qx::QXImageMessage>(content);
    QImage thumb = image ? image->thumbnailImage() : QImage();
    if (thumb.isNull()) return {120, 90};
    return thumb.size().scaled(QSize(140, 140), Qt::KeepAspectRatio);
}

}  // namespace

// The first matching content class wins. Null content matches nothing and is Unknown, which the
// cell draws like a notice.
CSMessageCell::Kind CSMessageCell::kindOf(const qx::ContentPtr& content) {
    if (std::dynamic_pointer_cast<qx::QXTextMessage>(content)) return Kind::Text;
    if (std::dynamic_pointer_cast<qx::QXImageMessage>(content)) return Kind::Image;
    if (std::dynamic_pointer_cast<qx::QXVoiceMessage>(content)) return Kind::Voice;
    if (std::dynamic_pointer_cast<qx::QXLocationMessage>(content)) return Kind::Location;
    if (std::dynamic_pointer_cast<qx::QXInformationNotificationMessage>(content)) return Kind::Notice;
    return Kind::Unknown;
}

// Must agree with layoutContent. Notices and unknown kinds get a fixed 36. Otherwise the bubble is
// the picture plus 4 on each side, or the wrapped text plus padding. If the text measures 18 high,
// body = 38, which is raised to 40, giving 10 + 40 + 10 = 60 without a name line.
int CSMessageCell::heightFor(const std::shared_ptr<qx::QXMessage>& message, bool withName, int width) {
    if (!message) return 0;
    const Kind kind = kindOf(message->content);
    if (kind == Kind::Notice || kind == Kind::Unknown) return 36;
    int body;
    if (kind == Kind::Image) {
        body = pictureSize(message->content).height() + 2 * 4;
    } else {
        const QRect r = QFontMetrics(contentFont())
                            .boundingRect(QRect(0, 0, bubbleTextWidth(width), 10000), Qt::TextWordWrap,
                                          contentText(message->content));
        body = r.height() + 2 * kBubblePadding;
    }
    // Keeps a short bubble at least as tall as the portrait beside it.
    body = std::max(body, kPortrait);
    return kMargin + (withName ? nameLineHeight() + kNameGap : 0) + body + kMargin;
}

// Creates all child widgets once. setMessage then shows, hides and refills them for each message,
// because cells are reused.
CSMessageCell::CSMessageCell(const QString& reuseIdentifier) : ui::TableViewCell(reuseIdentifier) {
    portrait_ = new QPushButton(this);
    portrait_->setObjectName(QStringLiteral("btnPortrait"));
    portrait_->setFlat(true);
    portrait_->setStyleSheet(QStringLiteral("border: none;"));
    connect(portrait_, &QPushButton::clicked, this, [this] {
        // Sends an empty id when the message has no sender. The screen writes a resolved sender
        // into the message before the cell gets it.
        if (message_) emit portraitTapped(message_->senderUserId.value_or(QString()));
    });
    // The picture fills the button; taps go to the button.
    portraitImage_ = new ui::ImageView(portrait_);
    portraitImage_->setObjectName(QStringLiteral("imgPortrait"));
    portraitImage_->setContentMode(ui::ImageView::ContentMode::AspectFill);
    portraitImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
    portraitImage_->setGeometry(0, 0, kPortrait, kPortrait);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("labName"));
    name_->setFont(nameFont());
    name_->setStyleSheet(QStringLiteral("color: rgb(130,130,130);"));
    content_ = new QLabel(this);
    content_->setObjectName(QStringLiteral("labContent"));
    content_->setFont(contentFont());
    content_->setWordWrap(true);
    content_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    picture_ = new ui::ImageView(this);
    picture_->setObjectName(QStringLiteral("imgPicture"));
    picture_->setContentMode(ui::ImageView::ContentMode::AspectFit);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("labStatus"));
    status_->setFont(ui::Theme::systemFont(10));
    status_->setStyleSheet(QStringLiteral("color: rgb(200,60,50);"));
    // Hidden until setMessage finds an outgoing message that is still sending or has failed.
    status_->hide();
}

// Resets every part of the cell, since a reused cell still holds the previous row's state. A null
// message counts as Unknown and is laid out like a notice.
void CSMessageCell::setMessage(const std::shared_ptr<qx::QXMessage>& message, const QString& name,
                               const QString& portraitUri, int avatarStyle) {
    message_ = message;
    kind_ = message ? kindOf(message->content) : Kind::Unknown;
    const bool notice = kind_ == Kind::Notice || kind_ == Kind::Unknown;
    portrait_->setVisible(!notice);
    // Style 1 gives a radius of half the 40-pixel portrait, which makes a circle. Any other value
    // gives square corners.
    portraitImage_->setCornerRadius(avatarStyle == 1 ? kPortrait / 2.0 : 0);
    const QPixmap placeholder = CSChatViewsKit::defaultPortrait();
    if (portraitUri.isEmpty()) portraitImage_->setImage(placeholder);
    // A reused cell showing (or loading) the same address keeps it.
    else if (const QUrl url(portraitUri); portraitImage_->imageSource() != url.toString())
        portraitImage_->setImageWithURL(url, placeholder);
    name_->setText(name);
    // Not isVisible(): a cell that is not on screen yet lays out all the same.
    showsName_ = !name.isEmpty() && !notice;
    name_->setVisible(showsName_);
    picture_->setVisible(kind_ == Kind::Image);
    content_->setVisible(kind_ != Kind::Image);
    if (kind_ == Kind::Image) {
        // message is non-null here, because an Image kind comes only from an existing message's
        // content.
        auto image = std::dynamic_pointer_cast<qx::QXImageMessage>(message->content);
        const QImage thumb = image ? image->thumbnailImage() : QImage();
        if (!thumb.isNull()) picture_->setImage(QPixmap::fromImage(thumb));
        else picture_->setImage(CSChatViewsKit::picture(QStringLiteral("v2-im-picture")));
    } else {
        content_->setText(message ? contentText(message->content) : QString());
    }
    content_->setAlignment(notice ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    content_->setStyleSheet(notice ? QStringLiteral("color: rgb(150,150,150); font-size: 12px;") : QString());
    // Hidden first, so a reused cell drops a status left over from its previous message.
    status_->hide();
    // Only outgoing, non-notice messages show a status, and only for the sending and failed
    // states. A sent message shows none.
    if (message && message->messageDirection == qx::MessageDirection_SEND && !notice) {
        if (message->sentStatus == qx::SentStatus_SENDING) {
            status_->setText(QStringLiteral("发送中"));
            status_->show();
        } else if (message->sentStatus == qx::SentStatus_FAILED) {
            status_->setText(QStringLiteral("发送失败"));
            status_->show();
        }
    }
    // Laid out now, because a reused cell keeping its size gets no resizeEvent.
    layoutContent();
    update();
}

void CSMessageCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    // Row width changes move the portrait and rewrap the bubble.
    layoutContent();
}

// Places the portrait on the sender's side (right for own messages), then the optional name line,
// then a bubble sized to its content. For w = 375 and an own message, portraitX = 325, and a
// bubble 100 wide starts at x = 217.
void CSMessageCell::layoutContent() {
    const int w = width();
    // With no message the widgets keep whatever geometry they had.
    if (!message_) return;
    if (kind_ == Kind::Notice || kind_ == Kind::Unknown) {
        // A null bubble means paintEvent draws nothing, and the mouse handlers never match the
        // rectangle, so clicks go to the base cell.
        bubble_ = QRect();
        content_->setGeometry(kMargin, 4, w - 2 * kMargin, height() - 8);
        return;
    }
    const bool mine = message_->messageDirection == qx::MessageDirection_SEND;
    const int portraitX = mine ? w - kMargin - kPortrait : kMargin;
    portrait_->setGeometry(portraitX, kMargin, kPortrait, kPortrait);
    int top = kMargin;
    if (showsName_) {
        // Over the bubble, beside the portrait.
        const int inset = kMargin + kPortrait + 8;
        name_->setGeometry(inset, top, std::max(0, w - 2 * inset), nameLineHeight());
        name_->setAlignment((mine ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        top += nameLineHeight() + kNameGap;
    }
    QSize body;
    if (kind_ == Kind::Image) {
        body = pictureSize(message_->content) + QSize(8, 8);
    } else {
        const QRect r = QFontMetrics(contentFont())
                            .boundingRect(QRect(0, 0, bubbleTextWidth(w), 10000), Qt::TextWordWrap, content_->text());
        // The extra 2 here and the +2 on the label's right edge make the label r.width() + 4 wide,
        // a little more than the measured text.
        body = QSize(r.width() + 2 * kBubblePadding + 2, r.height() + 2 * kBubblePadding);
    }
    const int x = mine ? portraitX - 8 - body.width() : kMargin + kPortrait + 8;
    bubble_ = QRect(QPoint(x, top), body);
    if (kind_ == Kind::Image) picture_->setGeometry(bubble_.adjusted(4, 4, -4, -4));
    else content_->setGeometry(bubble_.adjusted(kBubblePadding, kBubblePadding, -kBubblePadding + 2, -kBubblePadding));
    status_->adjustSize();
    // The status sits at the bubble's inner side, left of an own bubble and right of another's,
    // aligned to the bubble's bottom.
    status_->move(mine ? bubble_.left() - status_->width() - 4 : bubble_.right() + 4,
                  bubble_.bottom() - status_->height());
}

// The bubble is painted on the cell itself, so the child label and picture draw over it. Outgoing
// bubbles are green with no outline; incoming ones are white with a grey outline. The half-pixel
// inset keeps the antialiased edge inside bubble_.
void CSMessageCell::paintEvent(QPaintEvent* event) {
    ui::TableViewCell::paintEvent(event);
    if (bubble_.isNull() || !message_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool mine = message_->messageDirection == qx::MessageDirection_SEND;
    p.setPen(mine ? Qt::NoPen : QPen(QColor(220, 220, 225)));
    p.setBrush(mine ? QColor(162, 229, 99) : QColor(Qt::white));
    p.drawRoundedRect(QRectF(bubble_).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void CSMessageCell::mousePressEvent(QMouseEvent* event) {
    // A press inside the bubble is accepted here instead of going to the base cell; the matching
    // release emits contentTapped.
    if (message_ && bubble_.contains(event->position().toPoint())) return event->accept();
    ui::TableViewCell::mousePressEvent(event);
}

void CSMessageCell::mouseReleaseEvent(QMouseEvent* event) {
    if (message_ && bubble_.contains(event->position().toPoint())) {
        event->accept();
        // Emitted for every kind. The screen's handler plays voice messages and ignores the rest.
        emit contentTapped(message_);
        return;
    }
    ui::TableViewCell::mouseReleaseEvent(event);
}

// Only stores the arguments; widgets are built in loadView.
CSConversationScreen::CSConversationScreen(std::shared_ptr<CSChatViewsKit> kit, int conversationType,
                                           const QString& targetId)
    : kit_(std::move(kit)), conversationType_(conversationType), targetId_(targetId) {}

CSConversationScreen::~CSConversationScreen() = default;

// Group, discussion and chatroom conversations show sender names for others' messages and look up
// user info scoped to the target.
bool CSConversationScreen::isGroupLike() const {
    return conversationType_ == CSConversationType_GROUP || conversationType_ == CSConversationType_DISCUSSION ||
           conversationType_ == CSConversationType_CHATROOM;
}

// Builds a column of the typing label, the table (taking the spare height) and the input bar. The
// column layout and the bar are kept in layout_ and inputBar_.
void CSConversationScreen::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette pal = v->palette();
    pal.setColor(QPalette::Window, QColor(235, 235, 240));
    v->setPalette(pal);
    auto* layout = new QVBoxLayout(v);
    layout_ = layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    typing_ = new QLabel(v);
    typing_->setObjectName(QStringLiteral("labTyping"));
    typing_->setAlignment(Qt::AlignCenter);
    typing_->setFont(ui::Theme::systemFont(11));
    typing_->setStyleSheet(QStringLiteral("color: rgb(120,120,120);"));
    typing_->hide();
    layout->addWidget(typing_);
    table_ = new ui::TableView(v);
    table_->setObjectName(QStringLiteral("conversationMessageCollectionView"));
    table_->setDataSource(this);
    table_->setDelegate(this);
    layout->addWidget(table_, 1);

    auto* bar = new QWidget(v);
    inputBar_ = bar;
    bar->setObjectName(QStringLiteral("inputBar"));
    bar->setAutoFillBackground(true);
    QPalette barPal = bar->palette();
    barPal.setColor(QPalette::Window, QColor(246, 246, 248));
    bar->setPalette(barPal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    pictureButton_ = new QPushButton(QStringLiteral("＋"), bar);
    pictureButton_->setObjectName(QStringLiteral("btnPicture"));
    pictureButton_->setFixedSize(34, 34);
    input_ = new QLineEdit(bar);
    input_->setObjectName(QStringLiteral("inputTextView"));
    input_->setFont(ui::Theme::systemFont(15));
    input_->setMinimumHeight(34);
    send_ = new QPushButton(QStringLiteral("发送"), bar);
    send_->setObjectName(QStringLiteral("btnSend"));
    send_->setFixedHeight(34);
    voiceButton_ = new QPushButton(QStringLiteral("按住 说话"), bar);
    voiceButton_->setObjectName(QStringLiteral("btnVoice"));
    voiceButton_->setFixedHeight(34);
    row->addWidget(pictureButton_);
    row->addWidget(voiceButton_);
    row->addWidget(input_, 1);
    row->addWidget(send_);
    layout->addWidget(bar);
    setView(v);

    // Button and Return both send the current text; sendTextMessage ignores blank text and clears
    // the field.
    connect(send_, &QPushButton::clicked, this, [this] { sendTextMessage(input_->text()); });
    connect(input_, &QLineEdit::returnPressed, this, [this] { sendTextMessage(input_->text()); });
    // Tell the other side while the parent types (the client spaces the statuses out).
    connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Sent on each non-empty edit. Clearing the field sends nothing.
        if (!text.isEmpty() && kit_ && kit_->client())
            kit_->client()->sendTypingStatus(static_cast<unsigned>(conversationType_), targetId_,
                                             QStringLiteral("QX:TxtMsg"));
    });
    connect(pictureButton_, &QPushButton::clicked, this, [this] { pickImage(); });
    // Pressing the voice button records, and releasing sends. finishVoiceRecording drops
    // recordings shorter than a second.
    connect(voiceButton_, &QPushButton::pressed, this, [this] { startVoiceRecording(); });
    connect(voiceButton_, &QPushButton::released, this, [this] { finishVoiceRecording(true); });
}

void CSConversationScreen::viewDidLoad() {
    if (kit_) {
        // The message handler checks a weak pointer before use. The other handlers capture this,
        // with the screen as the connection context.
        std::weak_ptr<ViewController> weak = weak_from_this();
        connect(kit_.get(), &CSChatViewsKit::messageReceived, this,
                [weak](std::shared_ptr<qx::QXMessage> message, int) {
                    if (auto self = weak.lock()) static_cast<CSConversationScreen*>(self.get())->onMessageReceived(message);
                });
        connect(kit_.get(), &CSChatViewsKit::namesChanged, this, [this] {
            if (table_) table_->reloadData();
        });
        connect(kit_.get(), &CSChatViewsKit::typingStatusChanged, this,
                [this](int type, const QString& target, const QString& userId, bool typing) {
                    // Ignores other conversations and the current user's own typing.
                    if (type != conversationType_ || target != targetId_ || userId == kit_->currentUserId()) return;
                    typing_->setText(typing ? QStringLiteral("对方正在输入…") : QString());
                    typing_->setVisible(typing);
                });
    }
    loadLatestMessages();
}

void CSConversationScreen::viewWillAppear(bool) {
    inView_ = true;
    if (kit_ && kit_->client() && kit_->client()->clearMessagesUnreadStatus(conversationType_, targetId_))
        kit_->notifyConversationsChanged();
    if (table_) reloadAndScroll();
}

void CSConversationScreen::viewDidDisappear(bool) { inView_ = false; }

// Replaces the whole list. If the client returns nothing, the list stays empty.
void CSConversationScreen::loadLatestMessages() {
    messages_.clear();
    if (kit_ && kit_->client()) {
        if (auto latest = kit_->client()->getLatestMessages(conversationType_, targetId_, kLatestCount)) messages_ = *latest;
    }
    // Ascending id order puts the newest message in the last row.
    std::sort(messages_.begin(), messages_.end(), [](const auto& a, const auto& b) { return a->messageId < b->messageId; });
    reloadAndScroll();
}

void CSConversationScreen::reloadAndScroll() {
    if (!table_) return;
    table_->reloadData();
    // Scrolls to the newest message, which is the last row of section 0.
    if (!messages_.empty()) table_->scrollToRowAtIndexPath({0, static_cast<int>(messages_.size()) - 1});
}

// Skips a message whose id is positive and already listed. Messages with ids of 0 or less are
// always appended. The check scans the whole list.
void CSConversationScreen::appendMessage(const std::shared_ptr<qx::QXMessage>& message) {
    if (!message) return;
    for (const auto& m : messages_)
        if (m->messageId == message->messageId && message->messageId > 0) return;
    messages_.push_back(message);
    reloadAndScroll();
}

void CSConversationScreen::onMessageReceived(const std::shared_ptr<qx::QXMessage>& message) {
    // Only messages for this conversation's type and target are kept; a missing target counts as
    // empty.
    if (!message || static_cast<int>(message->conversationType) != conversationType_ ||
        message->targetId.value_or(QString()) != targetId_)
        return;
    appendMessage(message);
    // Unread status is cleared only while the screen is on view.
    if (inView_ && kit_ && kit_->client() && kit_->client()->clearMessagesUnreadStatus(conversationType_, targetId_))
        kit_->notifyConversationsChanged();
}

// Updates the first message with this id, if any, and redraws. The conversation list is notified
// even when no message matched.
void CSConversationScreen::updateSentStatus(qint64 messageId, unsigned status) {
    for (size_t i = 0; i < messages_.size(); ++i) {
        if (messages_[i]->messageId != messageId) continue;
        messages_[i]->sentStatus = status;
        if (table_) table_->reloadData();
        break;
    }
    if (kit_) kit_->notifyConversationsChanged();
}

// The client returns the outgoing message at once, and it is appended right away in its current
// sending state. Success or failure later updates it by id through updateSentStatus.
void CSConversationScreen::sendContent(const qx::ContentPtr& content, const QString& pushContent, bool image) {
    if (!kit_ || !kit_->client()) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Acknowledgements come on the messaging client's thread.
    auto done = [weak](qint64 messageId, unsigned status) {
        // Posting to the main queue moves the update onto the UI thread. The weak pointer drops it
        // if the screen is gone by then.
        pavo::MainQueue::post([weak, messageId, status] {
            if (auto self = weak.lock()) static_cast<CSConversationScreen*>(self.get())->updateSentStatus(messageId, status);
        });
    };
    auto sent = [done](std::int64_t id) { done(id, qx::SentStatus_SENT); };
    auto failed = [done](int, std::int64_t id) { done(id, qx::SentStatus_FAILED); };
    // Image sends also take a progress callback, which does nothing here.
    auto message = image ? kit_->client()->sendImageMessage(conversationType_, targetId_, content, pushContent,
                                                            [](int, std::int64_t) {}, sent, failed)
                         : kit_->client()->sendMessage(conversationType_, targetId_, content, pushContent, sent, failed);
    if (message) {
        appendMessage(message);
        kit_->notifyConversationsChanged();
    }
}

void CSConversationScreen::sendTextMessage(const QString& text) {
    if (text.trimmed().isEmpty() || !kit_ || !kit_->client()) return;
    // The field is cleared before the send, whatever the client then returns.
    if (input_) input_->clear();
    // The push text is the first 100 characters of the message.
    sendContent(qx::QXTextMessage::messageWithContent(text), text.left(100), false);
}

void CSConversationScreen::sendImageMessage(const QImage& image) {
    if (image.isNull()) return;
    sendContent(qx::QXImageMessage::messageWithImage(image), QStringLiteral("[图片]"), true);
}

void CSConversationScreen::sendVoiceMessage(const QByteArray& wave, qint64 seconds) {
    // Empty audio or recordings under one second are not sent.
    if (wave.isEmpty() || seconds < 1) return;
    sendContent(qx::QXVoiceMessage::messageWithAudio(wave, seconds), QStringLiteral("[语音]"), false);
}

bool CSConversationScreen::startVoiceRecording() {
    // The recorder is created on first use and then reused.
    if (!recorder_) recorder_ = std::make_unique<CSVoiceRecorder>();
    const bool started = recorder_->start();
    if (voiceButton_) voiceButton_->setText(started ? QStringLiteral("松开 发送") : QStringLiteral("按住 说话"));
    return started;
}

void CSConversationScreen::finishVoiceRecording(bool send) {
    // The button label is reset first, so it returns to its idle text even when nothing was
    // recording.
    if (voiceButton_) voiceButton_->setText(QStringLiteral("按住 说话"));
    if (!recorder_ || !recorder_->isRecording()) return;
    qint64 seconds = 0;
    const QByteArray wave = recorder_->stop(&seconds);
    if (!send) return;
    // A recording under a second is stopped and discarded, with a short notice in the typing
    // label.
    if (seconds < 1) {
        if (typing_) {
            typing_->setText(QStringLiteral("说话时间太短"));
            typing_->show();
        }
        return;
    }
    sendVoiceMessage(wave, seconds);
}

void CSConversationScreen::playVoiceMessage(const std::shared_ptr<qx::QXMessage>& message) {
    // Taps on non-voice messages do nothing.
    auto voice = message ? std::dynamic_pointer_cast<qx::QXVoiceMessage>(message->content) : nullptr;
    if (!voice) return;
    if (!voicePlayer_) voicePlayer_ = std::make_unique<CSVoicePlayer>();
    // A message with no audio data plays an empty byte array.
    voicePlayer_->play(voice->wavAudioData().value_or(QByteArray()));
}

void CSConversationScreen::pickImage() {
    // Each pick creates a new picker, replacing any previous one.
    picker_ = std::make_unique<ui::ImagePickerController>();
    picker_->setSourceType(ui::ImagePickerController::SourceType::PhotoLibrary);
    picker_->setDelegate(this);
    picker_->present(view());
}

void CSConversationScreen::imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                                              const QVariantMap& info) {
    // A missing or non-image entry gives a null QImage, which sendImageMessage ignores.
    const QImage image = info.value(QStringLiteral("UIImagePickerControllerOriginalImage")).value<QImage>();
    if (picker) picker->dismiss();
    sendImageMessage(image);
}

int CSConversationScreen::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    // Every section reports the full message count.
    return static_cast<int>(messages_.size());
}

ui::TableViewCell* CSConversationScreen::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                       ui::IndexPath indexPath) {
    // Signals are connected only when a cell is first created, so a reused cell is never connected
    // twice.
    auto* cell = static_cast<CSMessageCell*>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) {
        cell = new CSMessageCell(kCellIdentifier);
        std::weak_ptr<ViewController> weak = weak_from_this();
        connect(cell, &CSMessageCell::portraitTapped, this, [weak](const QString& userId) {
            if (auto self = weak.lock()) static_cast<CSConversationScreen*>(self.get())->didTapCellPortrait(userId);
        });
        connect(cell, &CSMessageCell::contentTapped, this, [weak](const std::shared_ptr<qx::QXMessage>& message) {
            if (auto self = weak.lock()) static_cast<CSConversationScreen*>(self.get())->playVoiceMessage(message);
        });
    }
    const auto& message = messages_.at(static_cast<size_t>(indexPath.row));
    QString name, portrait;
    if (kit_) {
        // An outgoing message without a sender is attributed to the current user.
        const QString sender = message->messageDirection == qx::MessageDirection_SEND && message->senderUserId.value_or(QString()).isEmpty()
                                   ? kit_->currentUserId()
                                   : message->senderUserId.value_or(QString());
        // The resolved sender is written back into the message, so later portrait taps and lookups
        // see it.
        if (!message->senderUserId || message->senderUserId->isEmpty()) message->senderUserId = sender;
        auto user = kit_->userInfo(sender, isGroupLike() ? targetId_ : QString());
        // Names are shown only for other people's messages in group-like conversations, matching
        // withName in the height callback.
        if (isGroupLike() && message->messageDirection != qx::MessageDirection_SEND) name = user->name();
        portrait = user->portraitUri().value_or(QString());
    }
    cell->setMessage(message, name, portrait, avatarStyle_);
    return cell;
}

double CSConversationScreen::tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) {
    const auto& message = messages_.at(static_cast<size_t>(indexPath.row));
    const bool withName = isGroupLike() && message->messageDirection != qx::MessageDirection_SEND;
    // Before the viewport has a width, rows are sized for a 375-pixel width.
    const int width = tableView->viewport()->width() > 0 ? tableView->viewport()->width() : 375;
    return CSMessageCell::heightFor(message, withName, width);
}
