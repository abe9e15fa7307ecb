// Test support: how an image view draws a portrait. The view is rendered
// with a plain red picture (its own picture is put back afterwards) onto a
// transparent image of its size, and read at a few points.
#pragma once

#include "pavo/ui/ImageView.h"

#include <QColor>
#include <QImage>
#include <QPixmap>

namespace ui::testing {

struct PortraitLook {
    bool round = false;       // the corners, well inside the square, are left empty
    bool centreShown = false;  // the picture fills the middle
    QColor topEdge;           // the colour just inside the middle of the top edge
};

inline PortraitLook lookOf(ImageView& view) {
    const QPixmap own = view.image();
    QPixmap red(view.size());
    red.fill(Qt::red);
    view.setImage(red);
    QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    view.setImage(own);
    const int w = img.width(), h = img.height();
    PortraitLook look;
    // A circle leaves a point at 12% of the side from each corner outside.
    const int dx = w * 12 / 100, dy = h * 12 / 100;
    look.round = qAlpha(img.pixel(dx, dy)) == 0 && qAlpha(img.pixel(w - 1 - dx, h - 1 - dy)) == 0;
    look.centreShown = QColor(img.pixel(w / 2, h / 2)) == QColor(Qt::red);
    look.topEdge = QColor(img.pixel(w / 2, 1));
    return look;
}

}  // namespace ui::testing
