// Stand-in pictures drawn in code for the names the sign-in screens use, so
// the screens look like themselves before the generated asset set exists.
#include "MainStoryboard.h"

#include <ui/ImageView.h>
#include <ui/Theme.h>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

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

QPixmap draw(const QString& name) {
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

void installStandInImages() {
    ui::ImageResources::setFallback(&draw);
}
