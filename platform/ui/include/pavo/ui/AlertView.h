// Alerts and action sheets with callback buttons. They are laid over the
// key window and return at once (there is no modal loop); the callback runs
// when a button is tapped, then the view goes away. Tests read the one on
// top with current() and tap buttons by title.
#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "pavo/ui/TextField.h"

namespace ui {

// The look of alerts with a text field (set once by the application).
struct TextFieldAlertAppearance {
    QString backgroundImage;  // stretchable with backgroundCaps
    QMargins backgroundCaps;
    QColor titleColor = Qt::black;
    QColor messageColor = Qt::black;
    QString buttonBackground;        // other buttons, normal state
    QString cancelButtonBackground;  // the cancel button, normal state
    QMargins buttonCaps;
    QMargins contentInsets{8, 8, 8, 8};
};

class AlertView : public QWidget {
    Q_OBJECT
public:
    static void setTextFieldAppearance(const TextFieldAlertAppearance& appearance);
    static const TextFieldAlertAppearance& textFieldAppearance();

    enum class Style { Default, PlainTextInput };
    // The index of the tapped button: the cancel button is 0 when there is
    // one, the others follow in order.
    using Handler = std::function<void(AlertView* alert, int buttonIndex)>;

    AlertView(const QString& title, const QString& message, const QString& cancelButtonTitle,
              const QStringList& otherButtonTitles, Handler handler = {});
    ~AlertView() override;

    QString title() const { return title_; }
    QString message() const { return message_; }
    QStringList buttonTitles() const { return buttons_; }
    int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
    void setAlertViewStyle(Style style);
    // The text field of the PlainTextInput style, or none.
    // The input field of the plain-text style (after show()); a delegate
    // set on it filters what is typed.
    TextField* textField() const { return field_; }

    void show();
    // Closes without a callback.
    void dismiss();
    // Taps the button with that title (false when there is none).
    bool tapButtonWithTitle(const QString& title);
    void tapButtonAtIndex(int index);

    // The alert on top, or none.
    static AlertView* current();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    QString title_;
    QString message_;
    QStringList buttons_;
    bool hasCancel_ = false;
    Handler handler_;
    Style style_ = Style::Default;
    TextField* field_ = nullptr;
    QWidget* box_ = nullptr;
};

class ActionSheet : public QWidget {
    Q_OBJECT
public:
    // Indexes follow the displayed order: destructive first (when given),
    // then the others, then cancel last.
    using Handler = std::function<void(ActionSheet* sheet, int buttonIndex)>;

    ActionSheet(const QString& title, const QString& cancelButtonTitle, const QString& destructiveButtonTitle,
                const QStringList& otherButtonTitles, Handler handler = {});
    ~ActionSheet() override;

    QString title() const { return title_; }
    QStringList buttonTitles() const { return buttons_; }
    int cancelButtonIndex() const { return cancelIndex_; }

    void show();
    void dismiss();
    bool tapButtonWithTitle(const QString& title);
    void tapButtonAtIndex(int index);

    static ActionSheet* current();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QStringList buttons_;
    int cancelIndex_ = -1;
    Handler handler_;
};

}  // namespace ui
