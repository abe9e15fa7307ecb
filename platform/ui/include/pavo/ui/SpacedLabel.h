// A label whose lines are set apart by a fixed extra spacing (the attributed
// text of a paragraph style with line spacing). text() stays the plain text.
#pragma once

#include <QLabel>

namespace ui {

class SpacedLabel : public QLabel {
    Q_OBJECT
public:
    explicit SpacedLabel(QWidget* parent = nullptr) : QLabel(parent) {}

    // Extra points between two lines; 0 draws as a plain label.
    void setLineSpacing(double points);
    double lineSpacing() const { return spacing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lines of the text laid out in `width`, their total height in `height`.
    QList<QString> layoutLines(int width, int* height) const;
    double spacing_ = 0;
};

}  // namespace ui
