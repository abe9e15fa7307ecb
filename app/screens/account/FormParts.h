// Building blocks of the sign-in forms: a light page, a panel with the form
// background, text fields on their own backgrounds, and buttons.
#pragma once

#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/TextField.h>
#include <pavo/ui/Theme.h>

#include <QLabel>

namespace account_form {

// Returns a page with no parent and a light blue-gray window colour; the screens here pass it to
// setView.
inline QWidget* page() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, QColor(238, 242, 245));
    v->setPalette(p);
    return v;
}

// The image view is placed at an absolute frame inside parent, and outlet becomes its object name.
inline ui::ImageView* image(QWidget* parent, const char* outlet, const QRect& frame) {
    auto* v = new ui::ImageView(parent);
    v->setObjectName(QString::fromLatin1(outlet));
    v->setGeometry(frame);
    return v;
}

// Labels wrap and align to the top left, so a tall frame leaves space below short text. size is
// the system font's point size, 14 by default, and the text is dark gray.
inline QLabel* label(QWidget* parent, const char* outlet, const QRect& frame, double size = 14) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(outlet));
    l->setGeometry(frame);
    l->setWordWrap(true);
    l->setFont(ui::Theme::systemFont(size));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(60, 60, 60));
    l->setPalette(p);
    return l;
}

inline ui::TextField* field(QWidget* parent, const char* outlet, const QRect& frame, const QString& placeholder,
                            bool secret = false) {
    auto* f = new ui::TextField(parent);
    f->setObjectName(QString::fromLatin1(outlet));
    // The field is inset 10 points left and right and 2 points top and bottom, so it sits inside a
    // background image given the same frame.
    f->setGeometry(frame.adjusted(10, 2, -10, -2));
    f->setPlaceholderText(placeholder);
    // With a transparent, borderless line edit, the background image placed behind the field is
    // what shows.
    f->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    if (secret) f->setEchoMode(QLineEdit::Password);
    return f;
}

inline ui::Button* button(QWidget* parent, const char* outlet, const QRect& frame, const QString& title) {
    auto* b = new ui::Button(title, parent);
    b->setObjectName(QString::fromLatin1(outlet));
    b->setGeometry(frame);
    b->setFont(ui::Theme::systemFont(16));
    b->setTitleColor(Qt::white);
    // Disabled buttons keep a light gray title; callers set the background images for each state.
    b->setTitleColor(QColor(230, 230, 230), ui::Button::Disabled);
    return b;
}

inline ui::Button* linkButton(QWidget* parent, const char* outlet, const QRect& frame, const QString& title) {
    auto* b = new ui::Button(title, parent);
    b->setObjectName(QString::fromLatin1(outlet));
    b->setGeometry(frame);
    b->setFont(ui::Theme::systemFont(14));
    // The blue is the same as the blue run in activity prices.
    b->setTitleColor(QColor(0, 164, 217));
    return b;
}

// These margins go with every background image set on these screens, through both setImageNamed
// and setBackgroundImageNamed.
inline const QMargins kCaps10(10, 10, 10, 10);
inline const QMargins kCaps8(8, 8, 8, 8);

}  // namespace account_form
