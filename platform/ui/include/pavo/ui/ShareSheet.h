// The share sheet: a panel over the window listing share targets for one
// piece of content. Copy puts the text and link on the clipboard, e-mail
// and SMS open "mailto:" / "sms:" addresses through the application, and
// the chat-app targets (which nothing on this machine can reach) are only
// recorded. Every share is recorded in shares() for tests; the outcome is
// reported to the optional completion, never shown.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace ui {

struct ShareContent {
    QString title;
    QString text;        // content, default content and description
    QUrl url;
    QPixmap image;
};

class ShareSheet : public QWidget {
    Q_OBJECT
public:
    enum Target { WeChatSession, WeChatTimeline, Mail, Sms, Copy };
    // Done with the target and whether it went through.
    using Completion = std::function<void(Target target, bool ok)>;

    ShareSheet(ShareContent content, QList<Target> targets, Completion completion = {});
    ~ShareSheet() override;

    static QString targetTitle(Target target);
    QList<Target> targets() const { return targets_; }
    const ShareContent& content() const { return content_; }
    // Lays the sheet over the key window (or the given widget) and returns.
    void show(QWidget* over = nullptr);
    void dismiss();
    // Picks a target as a tap does.
    void shareTo(Target target);

    static ShareSheet* current();
    struct Record {
        Target target;
        ShareContent content;
    };
    static QList<Record>& shares();

private:
    ShareContent content_;
    QList<Target> targets_;
    Completion completion_;
};

}  // namespace ui
