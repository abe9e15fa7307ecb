// A one-line text field with a delegate that can refuse or rewrite every
// change the user makes (typing, deleting, pasting), told as the range that
// changes in the old text and its replacement, in UTF-16 units.
#pragma once

#include <QLineEdit>
#include <QPointer>

namespace ui {

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // Answer false to refuse the change; the delegate may set the text itself.
    virtual bool textFieldShouldChangeCharactersInRange(TextField* field, int location, int length,
                                                        const QString& replacement) {
        Q_UNUSED(field); Q_UNUSED(location); Q_UNUSED(length); Q_UNUSED(replacement);
        return true;
    }
    virtual bool textFieldShouldReturn(TextField* field) { Q_UNUSED(field); return true; }
};

class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget* parent = nullptr);

    // Not owned; must outlive the field or be cleared.
    void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }
    TextFieldDelegate* delegate() const { return delegate_; }

    // Replaces [location, location+length) as a user edit would (through the
    // delegate). For tests and for input methods.
    void replaceAsUser(int location, int length, const QString& replacement);
    // Hides the keyboard: the field gives up the focus.
    void resignFirstResponder() { clearFocus(); }

private:
    void onTextEdited(const QString& text);
    void onTextChanged(const QString& text);

    TextFieldDelegate* delegate_ = nullptr;
    QString last_;
    bool inDelegate_ = false;
};

}  // namespace ui
