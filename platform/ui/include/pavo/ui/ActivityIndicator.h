// A spinner. Its turning is decoration only: a paint-time angle advanced by
// a Qt timer while it is shown; nothing depends on it.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace ui {

class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    void setColor(const QColor& color) { color_ = color; update(); }

    QSize sizeHint() const override { return QSize(37, 37); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    int step_ = 0;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    QColor color_ = Qt::white;
};

}  // namespace ui
