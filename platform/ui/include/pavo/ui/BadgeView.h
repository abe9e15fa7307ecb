// A small red badge attached to a widget: centred on the widget's top-right
// corner, moved by an offset, showing a short text; hidden while the text
// is empty.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QPointer>

namespace ui {

class BadgeView : public QLabel {
    Q_OBJECT
public:
    // Attaches to `target` (a child of the target's parent, so it may stick
    // out of the target's bounds); `offset` moves it from the corner.
    BadgeView(QWidget* target, QPoint offset);

    QString badgeText() const { return text(); }
    void setBadgeText(const QString& text);
    QWidget* target() const { return target_; }
    qint64 tag() const { return tag_; }
    void setTag(qint64 tag) { tag_ = tag; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QPointer<QWidget> target_;
    QPoint offset_;
    qint64 tag_ = 0;
};

}  // namespace ui
