// Stand-in pictures drawn in code for the names the sign-in screens use, so
// the screens look like themselves before the generated asset set exists.
#include "MainStoryboard.h"

#include <pavo/ui/ImageView.h>
#include <pavo/ui/Theme.h>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The rectangle is inset by half a pixel so a 1-pixel border lands on whole pixels. A default
// `QColor` is invalid, so passing `{}` as the border gives a fill with no outline.
QPixmap rounded(QSize size, QColor fill, QColor border, int radius) {
    QPixmap pix(size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
    p.fillPath(path, fill);
    if (border.isValid()) {
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
    return pix;
}

// The school-day pictures: assessment items, star rows and the bus pin.
QPixmap drawSchoolDay(const QString& name) {
    // `items` and `itemColors` are matched by index, with eight of each.
    static const QStringList items = {"情绪", "进餐", "睡觉", "集体活动", "游戏", "锻炼", "自我服务", "礼貌"};
    static const QColor itemColors[] = {QColor(0xF4, 0x8F, 0xB1), QColor(0xFF, 0xB7, 0x4D), QColor(0x90, 0xA4, 0xF4),
                                        QColor(0x4D, 0xB6, 0xAC), QColor(0xFF, 0x8A, 0x65), QColor(0x81, 0xC7, 0x84),
                                        QColor(0x64, 0xB5, 0xF6), QColor(0xBA, 0x68, 0xC8)};
    if (name.startsWith(QLatin1String("v2-")) && items.contains(name.mid(3))) {
        QPixmap pix = rounded({71, 71}, itemColors[items.indexOf(name.mid(3))], {}, 14);
        QPainter p(&pix);
        p.setPen(Qt::white);
        // The prefix is 3 characters, so a name longer than 5 means an item of three or more
        // characters. For example, a two-character item gives size 5 and 16 pt, while a
        // four-character one gives size 7 and 13 pt.
        p.setFont(ui::Theme::systemFont(name.size() > 5 ? 13 : 16, true));
        p.drawText(pix.rect(), Qt::AlignCenter, name.mid(3));
        return pix;
    }
    if (name == QLatin1String("v2-bg_1")) return rounded({71, 23}, QColor(0xEE, 0xEE, 0xEE), {}, 6);
    if (name.startsWith(QLatin1String("v2-btn_star_")) && name.endsWith(QLatin1String("_bg"))) {
        // The character right after "v2-btn_star_" gives the filled count, so "v2-btn_star_2_bg"
        // fills 2 of 3 stars. A non-digit converts to 0 and fills none.
        const int filled = name.mid(12, 1).toInt();
        QPixmap pix = rounded({71, 23}, QColor(0xEE, 0xEE, 0xEE), {}, 6);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 3; ++i) {
            QPolygonF star;
            // The 10 points alternate between radius 8 and radius 3.4, starting straight up and
            // stepping 36°. The three star centres sit at x 14, 35.5 and 57, with y 12.
            for (int k = 0; k < 10; ++k) {
                const double r = k % 2 ? 3.4 : 8.0, a = -M_PI / 2 + k * M_PI / 5;
                star << QPointF(14 + 21.5 * i + r * std::cos(a), 12 + r * std::sin(a));
            }
            p.setPen(QPen(QColor(0xF5, 0xA6, 0x23), 1));
            p.setBrush(i < filled ? QColor(0xFF, 0xC1, 0x07) : QColor(Qt::white));
            p.drawPolygon(star);
        }
        return pix;
    }
    if (name == QLatin1String("v2-bus-pin")) {
        QPixmap pix(30, 40);
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addEllipse(QRectF(1, 1, 28, 28));
        path.moveTo(8, 24);
        path.lineTo(15, 39);
        path.lineTo(22, 24);
        // The circle and the downward triangle are merged into one outline before filling, so
        // their overlap is painted once.
        p.fillPath(path.simplified(), QColor(0xFF, 0xA0, 0x00));
        p.setPen(Qt::white);
        p.setFont(ui::Theme::systemFont(13, true));
        p.drawText(QRectF(1, 1, 28, 28), Qt::AlignCenter, QStringLiteral("校"));
        return pix;
    }
    // A null pixmap tells `draw()` to try its own names.
    return {};
}

// School-day names are tried first. Unknown names return a null pixmap.
QPixmap draw(const QString& name) {
    if (QPixmap pix = drawSchoolDay(name); !pix.isNull()) return pix;
    if (name == QLatin1String("v2-btn_green")) return rounded({30, 30}, QColor(76, 175, 80), {}, 6);
    if (name == QLatin1String("v2-btn_blue")) return rounded({30, 30}, QColor(0, 164, 217), {}, 6);
    if (name == QLatin1String("v2-btn_gray")) return rounded({30, 30}, QColor(170, 170, 170), {}, 6);
    if (name == QLatin1String("v2-input_login_bg")) return rounded({30, 30}, Qt::white, QColor(214, 220, 226), 8);
    if (name == QLatin1String("v2-input_login")) return rounded({30, 30}, QColor(248, 250, 252), QColor(200, 208, 216), 5);
    if (name == QLatin1String("alert-bg")) return rounded({120, 120}, QColor(250, 250, 250), QColor(210, 210, 210), 10);
    if (name == QLatin1String("v2-btn_back")) {
        QPixmap pix(30, 30);
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(19, 6), QPointF(10, 15), QPointF(19, 24)}));
        return pix;
    }
    // The gradient fills the whole window size, and the two text lines are placed at fixed y
    // offsets of 220 and 285.
    if (name == QLatin1String("v2-root_bg")) {
        const QSize size = ui::Theme::windowSize();
        QPixmap pix(size);
        QPainter p(&pix);
        QLinearGradient g(0, 0, 0, size.height());
        g.setColorAt(0, QColor(0, 164, 217));
        g.setColorAt(1, QColor(120, 210, 240));
        p.fillRect(pix.rect(), g);
        p.setPen(Qt::white);
        p.setFont(ui::Theme::systemFont(34, true));
        p.drawText(QRect(0, 220, size.width(), 60), Qt::AlignCenter, QStringLiteral("Pavonest"));
        p.setFont(ui::Theme::systemFont(18));
        p.drawText(QRect(0, 285, size.width(), 30), Qt::AlignCenter, QStringLiteral("家园共育"));
        return pix;
    }
    return {};
}

}  // namespace

// Registers `draw` as the image resources' fallback.
void installStandInImages() {
    ui::ImageResources::setFallback(&draw);
}
