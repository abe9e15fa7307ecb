// The conversation screen of the chat views: the messages of one
// conversation (text, image, voice, location and information notices, each
// with the sender's portrait and, in groups, name) above an input bar that
// sends text and pictures. Received messages of the conversation are shown
// as they arrive and marked read while the screen is in view; sent messages
// show "发送中" until the service acknowledges them, and "发送失败" when it
// refuses them. Screens derive from it and react to portrait taps in
// didTapCellPortrait.
#pragma once

#include "pavo/chatviews/CSChatViewsKit.h"
#include "pavo/chatviews/CSVoiceClip.h"

#include <pavo/ui/ImagePicker.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

class CSMessageCell : public ui::TableViewCell {
    Q_OBJECT
public:
    enum class Kind { Text, Image, Voice, Location, Notice, Unknown };
    explicit CSMessageCell(const QString& reuseIdentifier);

    // Shows `message`; `name` above the bubble when not empty. The portrait
    // is loaded from `portraitUri` (the default portrait until then and when
    // there is none); avatar style 1 makes it round.
    void setMessage(const std::shared_ptr<qx::QXMessage>& message, const QString& name, const QString& portraitUri,
                    int avatarStyle);
    const std::shared_ptr<qx::QXMessage>& message() const { return message_; }
    Kind kind() const { return kind_; }

    QPushButton* portraitButton() const { return portrait_; }
    // The picture inside the portrait button.
    ui::ImageView* portraitImageView() const { return portraitImage_; }
    QLabel* nicknameLabel() const { return name_; }
    // The text, location name, voice length or notice shown.
    QLabel* contentLabel() const { return content_; }
    ui::ImageView* pictureView() const { return picture_; }
    // "发送中", "发送失败" or hidden.
    QLabel* statusLabel() const { return status_; }
    // The bubble around the content, in the cell's coordinates (empty for notices).
    QRect bubbleRect() const { return bubble_; }

    static Kind kindOf(const qx::ContentPtr& content);
    // The row height a message needs at the given table width.
    static int heightFor(const std::shared_ptr<qx::QXMessage>& message, bool withName, int width);

signals:
    void portraitTapped(const QString& userId);
    void contentTapped(const std::shared_ptr<qx::QXMessage>& message);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutContent();

    std::shared_ptr<qx::QXMessage> message_;
    Kind kind_ = Kind::Unknown;
    QPushButton* portrait_;
    ui::ImageView* portraitImage_;
    QLabel* name_;
    bool showsName_ = false;
    QLabel* content_;
    ui::ImageView* picture_;
    QLabel* status_;
    QRect bubble_;
};

class CSConversationScreen : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate,
                             public ui::ImagePickerControllerDelegate {
    Q_OBJECT
public:
    CSConversationScreen(std::shared_ptr<CSChatViewsKit> kit, int conversationType, const QString& targetId);
    ~CSConversationScreen() override;

    const std::shared_ptr<CSChatViewsKit>& kit() const { return kit_; }
    int conversationType() const { return conversationType_; }
    void setConversationType(int type) { conversationType_ = type; }
    QString targetId() const { return targetId_; }
    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    // Portraits: 0 square, 1 round.
    void setMessageAvatarStyle(int style) { avatarStyle_ = style; }
    int messageAvatarStyle() const { return avatarStyle_; }

    // The messages shown, oldest first.
    std::vector<std::shared_ptr<qx::QXMessage>>& conversationDataRepository() { return messages_; }
    ui::TableView* conversationMessageCollectionView() const { return table_; }
    QLineEdit* inputTextView() const { return input_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* pictureButton() const { return pictureButton_; }
    // Held to record a voice message, released to send it.
    QPushButton* voiceButton() const { return voiceButton_; }
    // "对方正在输入…" while the other side types (typing indicator hook).
    QLabel* typingIndicator() const { return typing_; }

    // Sends the typed text (nothing for blank text) / a picture.
    void sendTextMessage(const QString& text);
    void sendImageMessage(const QImage& image);
    // Opens the picture picker.
    void pickImage();
    // Voice: recording starts when the voice button is pressed and is sent
    // when it is released (clips under one second are dropped, "说话时间太短").
    bool startVoiceRecording();
    void finishVoiceRecording(bool send);
    void sendVoiceMessage(const QByteArray& wave, qint64 seconds);
    // Sets where voice is recorded from (tests); null: the microphone.
    void setVoiceRecorder(std::unique_ptr<CSVoiceRecorder> recorder) { recorder_ = std::move(recorder); }
    // Plays a voice message (a tap on its bubble).
    void playVoiceMessage(const std::shared_ptr<qx::QXMessage>& message);

    // A portrait was tapped; the chat views do nothing by default.
    virtual void didTapCellPortrait(const QString& userId) { Q_UNUSED(userId); }

    // Table data source and delegate.
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                            const QVariantMap& info) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The screen's column (messages, then the input bar) and the input bar,
    // for variants that add a bar of their own; null before the view loads.
    QVBoxLayout* screenLayout() const { return layout_; }
    QWidget* inputBar() const { return inputBar_; }

private:
    bool isGroupLike() const;
    void loadLatestMessages();
    void onMessageReceived(const std::shared_ptr<qx::QXMessage>& message);
    void appendMessage(const std::shared_ptr<qx::QXMessage>& message);
    void updateSentStatus(qint64 messageId, unsigned status);
    void reloadAndScroll();
    // Sends a content and follows its acknowledgement.
    void sendContent(const qx::ContentPtr& content, const QString& pushContent, bool image);

    std::shared_ptr<CSChatViewsKit> kit_;
    int conversationType_ = 0;
    QString targetId_;
    int avatarStyle_ = 0;
    bool inView_ = false;
    std::vector<std::shared_ptr<qx::QXMessage>> messages_;
    ui::TableView* table_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* inputBar_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* pictureButton_ = nullptr;
    QPushButton* voiceButton_ = nullptr;
    QLabel* typing_ = nullptr;
    std::unique_ptr<CSVoiceRecorder> recorder_;
    std::unique_ptr<CSVoicePlayer> voicePlayer_;
    std::unique_ptr<ui::ImagePickerController> picker_;
};
