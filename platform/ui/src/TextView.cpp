/*
 * Puts a grey placeholder label over a QPlainTextEdit's viewport. updatePlaceholder runs on every
 * text change, focus change and resize, and whenever the placeholder text or the hiding setting
 * changes. It places the label at the document margin and shows it only when the document is
 * empty, the placeholder has text, and it is not being hidden during editing.
 */
#include "pavo/ui/TextView.h"

#include <QFocusEvent>
#include <QResizeEvent>
#include <QTextDocument>

namespace ui {

TextView::TextView(QWidget* parent) : QPlainTextEdit(parent) {
    placeholder_ = new QLabel(viewport());
    placeholder_->setObjectName(QStringLiteral("placeholder"));
    // Clicks pass through the label to the editor underneath.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent;"));
    connect(this, &QPlainTextEdit::textChanged, this, &TextView::updatePlaceholder);
    updatePlaceholder();
}

void TextView::setPlaceholder(const QString& text) {
    placeholder_->setText(text);
    updatePlaceholder();
}

void TextView::setHidesPlaceholderWhileEditing(bool hides) {
    hidesWhileEditing_ = hides;
    updatePlaceholder();
}

void TextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    // editing_ is set here and cleared on focus out, which is what the hiding option checks.
    editing_ = true;
    updatePlaceholder();
    emit editingBegan();
}

void TextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    editing_ = false;
    updatePlaceholder();
    emit editingEnded();
}

void TextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    updatePlaceholder();
}

void TextView::updatePlaceholder() {
    // Where the first line of text starts.
    const int margin = static_cast<int>(document()->documentMargin());
    // The label spans the viewport width minus a margin on each side, clamped at 0, and is as tall
    // as its text.
    placeholder_->setGeometry(margin, margin, qMax(0, viewport()->width() - 2 * margin),
                              placeholder_->sizeHint().height());
    const bool empty = document()->isEmpty();
    placeholder_->setVisible(empty && !placeholder_->text().isEmpty() && !(hidesWhileEditing_ && editing_));
}

}  // namespace ui
