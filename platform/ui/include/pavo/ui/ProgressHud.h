// The progress overlay laid over a window: a rounded box with a label and a
// detail text, in text mode or with a spinner. It covers the whole window
// (input under it is swallowed) while shown. Delayed hides run on the
// platform run loop with the overlay as target, so RunLoop::cancelPerforms
// on the overlay cancels them.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace ui {

class ActivityIndicator;

class ProgressHud : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Indeterminate, Text };

    explicit ProgressHud(QWidget* window);
    ~ProgressHud() override;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    QString labelText() const;
    void setLabelText(const QString& text);
    QString detailsLabelText() const;
    void setDetailsLabelText(const QString& text);
    void setBoxColor(const QColor& color) { boxColor_ = color; update(); }
    QColor boxColor() const { return boxColor_; }

    void show(bool animated);
    void hide(bool animated);
    // Hides after `delay` seconds on the run loop.
    void hide(bool animated, double afterDelay);
    bool isShown() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    Mode mode_ = Mode::Indeterminate;
    QLabel* label_ = nullptr;
    QLabel* details_ = nullptr;
    ActivityIndicator* spinner_ = nullptr;
    QColor boxColor_ = QColor(0, 0, 0, 178);
    bool shown_ = false;
};

}  // namespace ui
