/*
 * Puts a bordered 40 by 30 picture button at the right of a screen's navigation bar, and the
 * button runs the given action when clicked.
 */
#include "ChatSupport.h"

#include <pavo/chatviews/CSChatViewsKit.h>

#include <QPushButton>

namespace chatsupport {

void setRightBarImage(ui::ViewController* screen, const QString& image, std::function<void()> action) {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("btnRightBar"));
    button->setIcon(QIcon(CSChatViewsKit::picture(image)));
    button->setIconSize(QSize(26, 26));
    button->setFixedSize(40, 30);
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid rgba(255,255,255,160); border-radius: 5px; }"));
    // The button is the connection's context, so the action is dropped together with the button,
    // and an empty action makes clicks do nothing.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    screen->navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
}

}  // namespace chatsupport
