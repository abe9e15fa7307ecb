/*
 * Shows a full-cover overlay on a translucent black backdrop, with one button per offered target
 * stacked at the bottom and a cancel button last. A static QPointer tracks the sheet on screen:
 * show dismisses any earlier sheet and takes its place, and dismiss clears the pointer. Picking a
 * target appends a record to a process-wide list, then sends the text to the clipboard, to a
 * mailto: or sms: URL, or to the log for the WeChat targets. It then dismisses the sheet and
 * reports the target and the outcome to the completion. A dismissed sheet hides itself and is
 * deleted later by the event loop.
 */
#include "pavo/ui/ShareSheet.h"

#include "pavo/ui/Application.h"
#include "pavo/ui/Window.h"

#include <pavo/foundation/Log.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace ui {

namespace {
// The QPointer becomes null by itself when its sheet is destroyed, so current() cannot return a
// deleted sheet.
QPointer<ShareSheet>& currentSheet() {
    static QPointer<ShareSheet> s;
    return s;
}
}  // namespace

ShareSheet::ShareSheet(ShareContent content, QList<Target> targets, Completion completion)
    : content_(std::move(content)), targets_(std::move(targets)), completion_(std::move(completion)) {
    // Closing the widget also deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette p = palette();
    // An alpha of 120 out of 255 dims whatever lies beneath the sheet.
    p.setColor(QPalette::Window, QColor(0, 0, 0, 120));
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    // The stretch comes first, so it pushes all the buttons to the bottom of the overlay.
    column->addStretch(1);
    for (Target t : targets_) {
        auto* b = new QPushButton(targetTitle(t), this);
        // The object name holds the target's integer value after "share.", which gives each button
        // a distinct name.
        b->setObjectName(QStringLiteral("share.%1").arg(int(t)));
        connect(b, &QPushButton::clicked, this, [this, t] { shareTo(t); });
        column->addWidget(b);
    }
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { dismiss(); });
    column->addWidget(cancel);
}

ShareSheet::~ShareSheet() = default;

QString ShareSheet::targetTitle(Target target) {
    switch (target) {
    case WeChatSession: return QStringLiteral("微信好友");
    case WeChatTimeline: return QStringLiteral("微信朋友圈");
    case Mail: return QStringLiteral("邮件");
    case Sms: return QStringLiteral("短信");
    case Copy: return QStringLiteral("复制");
    }
    // This is reached only by a value outside the listed targets, and it gives an empty title.
    return {};
}

void ShareSheet::show(QWidget* over) {
    if (!over) {
        // With no widget given, the sheet covers the key window. If that is also null, the sheet
        // is shown unparented and keeps its own geometry.
        over = Window::keyWindow();
    }
    if (currentSheet()) currentSheet()->dismiss();
    currentSheet() = this;
    if (over) {
        // Reparenting hides a widget, so the show below has to follow it.
        setParent(over);
        setGeometry(over->rect());
    }
    QWidget::show();
    raise();
}

void ShareSheet::dismiss() {
    if (currentSheet() == this) currentSheet() = nullptr;
    hide();
    deleteLater();
}

void ShareSheet::shareTo(Target target) {
    // Targets that were not offered are ignored, with no record and no completion.
    if (!targets_.contains(target)) return;
    // The record is added before the share is attempted, so failed shares are recorded as well.
    shares().append({target, content_});
    const QString body = content_.text;
    // Copy and the two WeChat targets leave this true. Only the URL opens can report failure.
    bool ok = true;
    switch (target) {
    case Copy:
        if (auto* cb = QGuiApplication::clipboard()) cb->setText(body);
        break;
    case Mail: {
        QUrl mail(QStringLiteral("mailto:"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("subject"), content_.title);
        q.addQueryItem(QStringLiteral("body"), body);
        mail.setQuery(q);
        ok = Application::shared().openURL(mail);
        break;
    }
    case Sms: {
        QUrl sms(QStringLiteral("sms:"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("body"), body);
        sms.setQuery(q);
        ok = Application::shared().openURL(sms);
        break;
    }
    case WeChatSession:
    case WeChatTimeline:
        pavo::Log::info(QStringLiteral("share"), QStringLiteral("%1: %2").arg(targetTitle(target), content_.url.toString()));
        break;
    }
    // The callback is copied before dismiss, so calling it does not read members of a sheet that
    // is already on its way to deletion.
    auto done = completion_;
    dismiss();
    if (done) done(target, ok);
}

ShareSheet* ShareSheet::current() { return currentSheet(); }

// The list lives for the whole process and grows by one entry for each share. It is not cleared
// here.
QList<ShareSheet::Record>& ShareSheet::shares() {
    static QList<Record> r;
    return r;
}

}  // namespace ui
