// A button with a title, a background colour and a background image per
// state. A state without its own title, colour or image shows the normal
// one. The colour fills the button's face (rounded by the corner radius)
// under the image; background images can be stretchable: the cap margins
// are drawn as they are and the centre is stretched. Style sheets are not
// painted: the colour and the image are the button's background.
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

    // An invalid colour removes the state's own colour. Pressed without a
    // colour of its own, the face is drawn a little darker.
    void setBackgroundColor(const QColor& color, State state = Normal);
    QColor backgroundColorForState(State state) const;
    // Rounds the face's corners (0: square).
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }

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
    QMap<int, QColor> faces_;
    qreal radius_ = 0;
    bool selected_ = false;
};

// Draws `image` into `target`, keeping the cap margins and stretching the
// centre (a null caps stretches the whole image).
void drawStretchable(class QPainter& painter, const QRect& target, const QPixmap& image, QMargins caps);

}  // namespace ui
