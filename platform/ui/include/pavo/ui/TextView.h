// A multi-line text view with a placeholder over its empty text. The
// placeholder follows the text itself, however it changes (typed, pasted,
// set or cleared by code), not only the focus; it may also hide while the
// view is being edited.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>

namespace ui {

class TextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextView(QWidget* parent = nullptr);

    void setPlaceholder(const QString& text);
    QString placeholder() const { return placeholder_->text(); }
    // The label drawn over the empty text (grey, the view's font unless
    // given its own), for its look.
    QLabel* placeholderLabel() const { return placeholder_; }
    // Hides the placeholder while the view is being edited, empty or not
    // (default: shown whenever the text is empty).
    void setHidesPlaceholderWhileEditing(bool hides);
    // Between a focus-in and the next focus-out.
    bool isEditing() const { return editing_; }

signals:
    void editingBegan();
    void editingEnded();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updatePlaceholder();

    QLabel* placeholder_ = nullptr;
    bool hidesWhileEditing_ = false;
    bool editing_ = false;
};

}  // namespace ui
