/*
 * Builds the app's font. The family is the first installed one from a fixed list of CJK-capable
 * families, found once. The size is given in pixels, and the font can optionally be bold.
 */
#include "pavo/ui/Theme.h"

#include <QFontDatabase>

namespace ui {

QFont Theme::systemFont(double pointSize, bool bold) {
    // The lambda runs only on the first call, so fonts installed later are not considered. If none
    // of the families is found, QFont's default family is used.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* name : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"}) {
            if (families.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
        }
        return QString();
    }();
    QFont f;
    if (!family.isEmpty()) f.setFamily(family);
    // Points on the phone are logical pixels here.
    f.setPixelSize(qMax(1, qRound(pointSize)));
    f.setBold(bold);
    return f;
}

}  // namespace ui
