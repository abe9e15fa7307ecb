#include "pavo/ui/TextField.h"

#include "pavo/ui/Theme.h"

namespace ui {

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    setFont(Theme::systemFont(15));
    setFrame(false);
    connect(this, &QLineEdit::textEdited, this, &TextField::onTextEdited);
    connect(this, &QLineEdit::textChanged, this, &TextField::onTextChanged);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (delegate_) delegate_->textFieldShouldReturn(this);
    });
}

void TextField::onTextChanged(const QString& text) {
    // Programmatic changes (setText, the delegate's own rewrite) become the
    // base of the next user edit.
    // A change notice that arrives after the delegate refused or rewrote the
    // edit carries a text the field no longer holds; it is ignored.
    if (!inDelegate_ && text == QLineEdit::text()) last_ = text;
}

void TextField::onTextEdited(const QString& text) {
    const QString old = last_;
    // The changed range: strip the common prefix and suffix.
    int prefix = 0;
    const int maxPrefix = qMin(old.size(), text.size());
    while (prefix < maxPrefix && old[prefix] == text[prefix]) ++prefix;
    int suffix = 0;
    while (suffix < old.size() - prefix && suffix < text.size() - prefix &&
           old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
        ++suffix;
    }
    const int length = old.size() - prefix - suffix;
    const QString replacement = text.mid(prefix, text.size() - prefix - suffix);
    bool allow = true;
    if (delegate_) {
        const int cursor = cursorPosition();
        // The field shows the old text while the delegate decides, as it
        // would before the change.
        inDelegate_ = true;
        blockSignals(true);
        QLineEdit::setText(old);
        blockSignals(false);
        inDelegate_ = false;
        const QString before = QLineEdit::text();
        allow = delegate_->textFieldShouldChangeCharactersInRange(this, prefix, length, replacement);
        if (allow) {
            blockSignals(true);
            QLineEdit::setText(text);
            setCursorPosition(cursor);
            blockSignals(false);
            last_ = text;
            emit textChanged(text);
        } else if (QLineEdit::text() == before) {
            setCursorPosition(qMin(prefix + length, old.size()));
        }
        return;
    }
    last_ = text;
}

void TextField::replaceAsUser(int location, int length, const QString& replacement) {
    const QString current = QLineEdit::text();
    location = qBound(0, location, static_cast<int>(current.size()));
    length = qBound(0, length, static_cast<int>(current.size()) - location);
    QString next = current;
    next.replace(location, length, replacement);
    if (!delegate_) {
        QLineEdit::setText(next);
        setCursorPosition(location + replacement.size());
        emit textEdited(next);
        return;
    }
    // As the widget reports typing: the text has changed, then the edit is told.
    blockSignals(true);
    QLineEdit::setText(next);
    setCursorPosition(location + replacement.size());
    blockSignals(false);
    emit textEdited(next);
}

}  // namespace ui
