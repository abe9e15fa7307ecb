// The look shared by every screen: the bar tint, bar title font and the
// logical size of the phone-sized window.
#pragma once

#include <QColor>
#include <QFont>
#include <QSize>

namespace ui {

struct Theme {
    static QColor barTintColor() { return QColor(0, 164, 217); }
    static QColor barTitleColor() { return Qt::white; }
    static QColor barItemTintColor() { return Qt::white; }
    // The system font at the given point size (CJK capable).
    static QFont systemFont(double pointSize, bool bold = false);
    static QFont barTitleFont() { return systemFont(20); }
    static QSize windowSize() { return QSize(375, 667); }
    static int navigationBarHeight() { return 44; }
};

}  // namespace ui
