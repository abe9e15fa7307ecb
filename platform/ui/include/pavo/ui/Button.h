// A button with a title and a background image per state. A state without
// its own title or image shows the normal one. Background images can be
// stretchable: the cap margins are drawn as they are and the centre is
// stretched.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMap>
#include <QMargins>
#include <QPixmap>

namespace ui {

class Button : public QAbstractButton {
    Q_OBJECT
public:
    enum State { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };

    explicit Button(QWidget* parent = nullptr);
    explicit Button(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title, State state = Normal);
    QString titleForState(State state) const;
    // The title shown now (Qt's text() is kept equal to it).
    QString currentTitle() const;
    void setTitleColor(const QColor& color, State state = Normal);
    QColor titleColorForState(State state) const;

    void setBackgroundImage(const QPixmap& image, State state = Normal, QMargins caps = {});
    // The same with an image resource name (see ImageResources); the name is
    // kept for tests.
    void setBackgroundImageNamed(const QString& name, State state = Normal, QMargins caps = {});
    QString backgroundImageName(State state = Normal) const { return imageNames_.value(state); }
    void setImage(const QPixmap& image, State state = Normal);

    State currentState() const;
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    // A tap as the user makes it (press and release inside); nothing when disabled.
    void tap();

    QSize sizeHint() const override;
    void sizeToFit();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshText();
    struct Background {
        QPixmap image;
        QMargins caps;
    };
    QMap<int, QString> titles_;
    QMap<int, QColor> colors_;
    QMap<int, Background> backgrounds_;
    QMap<int, QString> imageNames_;
    QMap<int, QPixmap> images_;
    bool selected_ = false;
};

// Draws `image` into `target`, keeping the cap margins and stretching the
// centre (a null caps stretches the whole image).
void drawStretchable(class QPainter& painter, const QRect& target, const QPixmap& image, QMargins caps);

}  // namespace ui
