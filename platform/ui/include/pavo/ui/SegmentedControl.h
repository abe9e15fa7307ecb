// A row of mutually exclusive segments (a group of checkable buttons). The
// selected index changes by a tap or by setSelectedSegmentIndex; only a tap
// runs the value-changed action, as the phone's control does.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

namespace ui {

class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& items, QWidget* parent = nullptr);

    int numberOfSegments() const { return static_cast<int>(buttons_.size()); }
    QString titleForSegmentAtIndex(int index) const;
    // -1 when nothing is selected.
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int index);
    void setTintColor(const QColor& color);
    // Runs after a tap changed the selection.
    void setValueChangedAction(std::function<void()> action) { action_ = std::move(action); }
    // Taps a segment as the user does.
    void tapSegment(int index);

private:
    void restyle();
    std::vector<QPushButton*> buttons_;
    int selected_ = -1;
    QColor tint_{0, 164, 217};
    std::function<void()> action_;
};

}  // namespace ui
