// Small pieces the chat screens share.
#pragma once

#include <pavo/ui/ViewController.h>

#include <QString>

#include <functional>

namespace chatsupport {

// A bordered bar button showing the chat views' picture `image` on the
// right of the navigation bar.
void setRightBarImage(ui::ViewController* screen, const QString& image, std::function<void()> action);

}  // namespace chatsupport
