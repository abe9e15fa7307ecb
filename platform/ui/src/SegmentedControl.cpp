/*
 * Lays out one checkable push button per item in a row with no margins or spacing, and keeps a
 * single selected index, where -1 means none. A click goes through tapSegment, which changes the
 * selection and runs the action only when the index actually changes. setSelectedSegmentIndex
 * changes the selection without running the action. After every change restyle redraws all buttons
 * from selected_ and tint_, so each button's checked look always follows selected_ and not the
 * button's own toggling.
 */
#include "pavo/ui/SegmentedControl.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace ui {

SegmentedControl::SegmentedControl(const QStringList& items, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QPushButton(items.at(i), this);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        // Each lambda captures its own index i, so a click reports the position of its button.
        connect(b, &QPushButton::clicked, this, [this, i] { tapSegment(i); });
        row->addWidget(b);
        buttons_.push_back(b);
    }
    restyle();
}

QString SegmentedControl::titleForSegmentAtIndex(int index) const {
    return index >= 0 && index < numberOfSegments() ? buttons_[static_cast<size_t>(index)]->text() : QString();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // An out-of-range index clears the selection; for example, 5 with three segments gives -1.
    selected_ = index >= 0 && index < numberOfSegments() ? index : -1;
    restyle();
}

void SegmentedControl::setTintColor(const QColor& color) {
    tint_ = color;
    restyle();
}

void SegmentedControl::tapSegment(int index) {
    if (index < 0 || index >= numberOfSegments()) return;
    // This is computed before the selection is set, so tapping the segment that is already
    // selected does not run the action.
    const bool changed = index != selected_;
    setSelectedSegmentIndex(index);
    if (changed && action_) action_();
}

void SegmentedControl::restyle() {
    const QString tint = tint_.name();
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const bool on = static_cast<int>(i) == selected_;
        // A checkable button toggles itself when clicked, so this resets every button to match
        // selected_.
        buttons_[i]->setChecked(on);
        // The border is always the tint. The selected segment is filled with the tint and has
        // white text, and the others are white with tinted text.
        buttons_[i]->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; padding: 4px; background: %2; color: %3; }")
                .arg(tint, on ? tint : QStringLiteral("white"), on ? QStringLiteral("white") : tint));
    }
}

}  // namespace ui
