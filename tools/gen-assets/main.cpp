// gen-assets OUTDIR ABOUT_TEXT
//
// Draws the app's own pictures under the names the screens look up, writes a
// short WAV for the "new message" system sound, and writes OUTDIR/assets.qrc
// listing them (images under ":/images", sounds under ":/sounds", the about
// text under ":/text"), and copies the pictures the app opens by file address
// into OUTDIR/bundle under their own names. Files get ASCII names on disk;
// the resource alias is the name the screens use, Chinese names included. The output depends only
// on this program and the installed fonts, so repeated builds give the same
// bytes.
#include "AssetTable.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

// The family is chosen once per process: the first installed font from a fixed list that covers
// Chinese glyphs. If none is installed, the family is left at the default, so the captions and the
// output bytes depend on the machine's fonts.
QFont captionFont(int pixelSize, bool bold = true) {
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* name : {"Noto Sans CJK SC", "Noto Sans SC", "Noto Serif CJK SC", "WenQuanYi Micro Hei",
                                 "Droid Sans Fallback"}) {
            if (families.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
        }
        return QString();
    }();
    QFont f;
    if (!family.isEmpty()) f.setFamily(family);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// Every drawing starts from this premultiplied ARGB image, which is fully transparent unless a
// fill colour is given.
QImage blank(QSize size, QColor fill = Qt::transparent) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

void setUp(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// A rounded rectangle with a plain centre (stretchable with caps >= radius).
QImage roundedRect(QSize size, QColor fill, QColor border, qreal radius) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    QPainterPath path;
    // The rectangle is inset by half a pixel so that a 1-pixel pen centred on the path stays
    // inside the image; the fill still reaches within half a pixel of each edge.
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
    p.fillPath(path, fill);
    // A default-constructed QColor is invalid, so callers pass {} for no border: the Plain kind
    // does this, while Field passes a grey.
    if (border.isValid()) {
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
    return img;
}

// A square tile: colour, a light disc and a caption underneath.
QImage tile(QSize size, QColor colour, const QString& caption) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    QPainterPath path;
    // The corner radius is 16% of the width, so a 90-pixel tile gets a radius of 14.4 and a
    // 71-pixel tile one of about 11.4.
    path.addRoundedRect(QRectF(1, 1, w - 2, h - 2), w * 0.16, w * 0.16);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, colour.lighter(118));
    g.setColorAt(1, colour);
    p.fillPath(path, g);
    // A symbol: the first character of the caption on a light disc.
    const qreal d = w * 0.42;
    // The disc's diameter is 42% of the width, centred horizontally with its top at 12% of the
    // height; a 90x90 tile gets a 37.8-pixel disc starting at x 26.1, y 10.8.
    const QRectF disc((w - d) / 2, h * 0.12, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawEllipse(disc);
    p.setPen(colour.darker(130));
    p.setFont(captionFont(qRound(d * 0.55)));
    p.drawText(disc, Qt::AlignCenter, caption.left(1));
    p.setPen(Qt::white);
    // The caption size is the smaller of 17% of the width and the width minus 8 shared among the
    // characters (counted as at least 2), never below 9. For a 90-wide tile with "校园公告" this is
    // min(15.3, 20.5), giving 15; for a 71-wide tile with "情绪" it is min(12.07, 31.5), giving 12.
    const int px = qMax(9, qRound(std::min(w * 0.17, (w - 8) / qMax<qsizetype>(2, caption.size()))));
    p.setFont(captionFont(px));
    // The caption band starts at 60% of the height, is 34% tall, and keeps a 2-pixel margin on
    // each side.
    p.drawText(QRectF(2, h * 0.60, w - 4, h * 0.34), Qt::AlignCenter, caption);
    return img;
}

QImage portrait(QSize size, QColor bg, QColor fg) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, w, h));
    // The circular clip leaves everything outside the circle transparent, which is how the
    // portrait gets its round crop.
    p.setClipPath(circle);
    p.fillRect(QRectF(0, 0, w, h), bg);
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    // The head is drawn here. The shoulders ellipse below runs to 122% of the height, and the clip
    // cuts it off at the circle.
    p.drawEllipse(QRectF(w * 0.32, h * 0.18, w * 0.36, h * 0.36));
    p.drawEllipse(QRectF(w * 0.14, h * 0.60, w * 0.72, h * 0.62));
    return img;
}

// A class group: three people on a rounded square of the colour.
QImage groupPicture(QSize size, QColor colour) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w, h), w * 0.12, w * 0.12);
    p.fillPath(path, colour);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        // The middle one in front and larger.
        const bool middle = i == 1;
        const qreal scale = middle ? 1.0 : 0.8;
        // The figures are centred at 25%, 50% and 75% of the width. The middle one is at full
        // scale with its top at 24%; the outer two are at 0.8 scale with their tops at 30%. On an
        // 80-pixel picture the middle head is 14.4 pixels and its body is 24 wide.
        const qreal cx = w * (0.25 + 0.25 * i), top = h * (middle ? 0.24 : 0.30);
        const qreal head = w * 0.18 * scale, body = w * 0.30 * scale;
        // The outer figures use alpha 200, so they read as lighter against the square's colour.
        p.setBrush(QColor(255, 255, 255, middle ? 255 : 200));
        p.drawEllipse(QRectF(cx - head / 2, top, head, head));
        p.drawRoundedRect(QRectF(cx - body / 2, top + head + h * 0.03, body, h * 0.30 * scale), body * 0.4, body * 0.4);
    }
    return img;
}

QImage picturePlaceholder(QSize size) {
    // The grey fill is opaque, so every pixel stays opaque and withoutUnusedAlpha later stores
    // this picture without an alpha channel.
    QImage img = blank(size, QColor(232, 235, 238));
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(198, 204, 210));
    p.drawEllipse(QRectF(w * 0.62, h * 0.20, w * 0.16, h * 0.16));
    QPolygonF hills({QPointF(w * 0.12, h * 0.78), QPointF(w * 0.38, h * 0.42), QPointF(w * 0.56, h * 0.64),
                     QPointF(w * 0.68, h * 0.52), QPointF(w * 0.88, h * 0.78)});
    p.drawPolygon(hills);
    p.setPen(QPen(QColor(210, 214, 218), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    return img;
}

QImage busPin(QSize size) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    QPainterPath pin;
    pin.moveTo(w / 2, h - 1);
    pin.cubicTo(w * 0.15, h * 0.62, 1, h * 0.48, 1, w / 2 - 1 + 1);
    // The head circle spans the width less 2 pixels (28 pixels on a 30x40 pin). The arc starts at
    // its left point and sweeps -180°, clockwise over the top. The two cubic curves join its left
    // and right points down to the tip at the bottom centre.
    pin.arcTo(QRectF(1, 1, w - 2, w - 2), 180, -180);
    pin.cubicTo(w - 1, h * 0.48, w * 0.85, h * 0.62, w / 2, h - 1);
    p.fillPath(pin, QColor(242, 153, 0));
    p.setPen(QPen(QColor(190, 110, 0), 1));
    p.drawPath(pin);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The bus body is sized from the width only, so it stays inside the head circle whatever the
    // pin's height. A band over its top 38% is refilled in orange to form the windows.
    const QRectF body(w * 0.24, w * 0.26, w * 0.52, w * 0.40);
    p.drawRoundedRect(body, 2, 2);
    p.setBrush(QColor(242, 153, 0));
    p.drawRect(QRectF(body.left() + 2, body.top() + 2, body.width() - 4, body.height() * 0.38));
    return img;
}

QImage starRow(QSize size, int filled, bool withStars) {
    // The background is drawn the same way as the StarBackground kind, so a star row is that
    // background with three stars on top.
    QImage img = roundedRect(size, QColor(255, 248, 230), QColor(236, 214, 170), 4);
    if (!withStars) return img;
    QPainter p(&img);
    setUp(p);
    // The outer radius of a star is 36% of the height: about 8.3 pixels on a 23-pixel row. The
    // inner points sit at 45% of that.
    const qreal r = size.height() * 0.36;
    for (int i = 0; i < 3; ++i) {
        // The star centres are at 1/6, 3/6 and 5/6 of the width.
        const QPointF c(size.width() * (i + 0.5) / 3.0, size.height() / 2.0 + 0.5);
        QPolygonF star;
        // Ten points alternate between the outer and inner radius, 36° apart, starting straight up
        // at -π/2.
        for (int k = 0; k < 10; ++k) {
            const qreal rr = (k % 2 == 0) ? r : r * 0.45;
            const qreal a = -M_PI / 2 + k * M_PI / 5;
            star << QPointF(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        }
        p.setPen(QPen(QColor(230, 160, 20), 1));
        // The first "filled" stars are gold and the rest are white, so param 0 still draws three
        // white stars and differs from StarBackground, which has none.
        p.setBrush(i < filled ? QColor(255, 190, 30) : QColor(255, 255, 255));
        p.drawPolygon(star);
    }
    return img;
}

QImage arrow(QSize size, QColor colour) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    // The stroke is 18% of the width (4.68 pixels on the 26-wide arrow), with round caps and
    // joins.
    p.setPen(QPen(colour, w * 0.18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(w / 2, h * 0.08), QPointF(w / 2, h * 0.9));
    // The head shares the shaft's bottom end at 90% of the height, so the arrow points down.
    p.drawPolyline(QPolygonF({QPointF(w * 0.15, h * 0.62), QPointF(w / 2, h * 0.9), QPointF(w * 0.85, h * 0.62)}));
    return img;
}

QImage assignmentIcon(QSize size) {
    QImage img = roundedRect(size, QColor(0, 164, 217), {}, 6);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(w * 0.25, h * 0.2, w * 0.5, h * 0.62), 2, 2);
    p.setPen(QPen(QColor(0, 164, 217), 2));
    // The three lines are drawn at 36%, 50% and 64% of the height, in the background blue over the
    // white sheet.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(w * 0.33, h * (0.36 + i * 0.14)), QPointF(w * 0.67, h * (0.36 + i * 0.14)));
    return img;
}

QImage closeBadge(QSize size) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width();
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor(220, 50, 47));
    p.drawEllipse(QRectF(1, 1, w - 2, w - 2));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(w * 0.32, w * 0.32), QPointF(w * 0.68, w * 0.68));
    p.drawLine(QPointF(w * 0.68, w * 0.32), QPointF(w * 0.32, w * 0.68));
    return img;
}

QImage shareLogo(QSize size) {
    QImage img = roundedRect(size, QColor(9, 187, 7), {}, size.width() * 0.2);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(w * 0.14, h * 0.22, w * 0.48, h * 0.40));
    p.drawEllipse(QRectF(w * 0.40, h * 0.40, w * 0.46, h * 0.36));
    p.setBrush(QColor(9, 187, 7));
    // Four dots, two on each bubble, are painted in the background green so they look cut out.
    for (QPointF c : {QPointF(w * 0.30, h * 0.40), QPointF(w * 0.46, h * 0.40), QPointF(w * 0.56, h * 0.58),
                      QPointF(w * 0.70, h * 0.58)})
        p.drawEllipse(c, w * 0.035, w * 0.035);
    return img;
}

QImage appLogo(QSize size, QColor colour, const QString& caption) {
    QImage img = roundedRect(size, colour, {}, size.width() * 0.22);
    QPainter p(&img);
    setUp(p);
    p.setPen(Qt::white);
    // The arithmetic is integer: an 80-pixel logo gets a 36-pixel caption font and a 40-pixel logo
    // gets 18.
    p.setFont(captionFont(size.height() * 45 / 100));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, caption);
    return img;
}

QImage backChevron(QSize size) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(w * 0.63, h * 0.2), QPointF(w * 0.33, h * 0.5), QPointF(w * 0.63, h * 0.8)}));
    return img;
}

// A round control of the live-video player: a dark disc with a coloured
// ring, a white symbol and a caption; greyed when disabled.
QImage videoButton(QSize size, QColor colour, int symbol, bool disabled, const QString& caption) {
    QImage img = blank(size);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    // Disabled changes the ring and the ink to grey and lowers the disc's alpha from 150 to 90.
    const QColor ring = disabled ? QColor(150, 150, 150) : colour;
    const QColor ink = disabled ? QColor(170, 170, 170) : QColor(Qt::white);
    p.setPen(QPen(ring, 2.5));
    p.setBrush(QColor(0, 0, 0, disabled ? 90 : 150));
    p.drawEllipse(QRectF(1.5, 1.5, w - 3, h - 3));
    // The symbol in the upper part, the caption under it.
    const QRectF box(w * 0.30, h * 0.16, w * 0.40, h * 0.40);
    const qreal cx = box.center().x();
    p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The symbol comes from param / 2 in draw: 0 talk, 1 stop talking, 2 sound, 3 mute. Any other
    // value, such as 4 for snapshot, falls to the camera.
    switch (symbol) {
    case 0:    // microphone
    case 1: {  // microphone, struck through
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(cx - w * 0.07, box.top(), w * 0.14, box.height() * 0.62), w * 0.07, w * 0.07);
        p.setBrush(Qt::NoBrush);
        // Arc angles are in sixteenths of a degree. The arc starts at 180° and sweeps 180°
        // counter-clockwise, which draws the lower half: the cradle under the capsule.
        p.drawArc(QRectF(cx - w * 0.12, box.top() + box.height() * 0.22, w * 0.24, box.height() * 0.56), 180 * 16,
                  180 * 16);
        p.drawLine(QPointF(cx, box.top() + box.height() * 0.78), QPointF(cx, box.bottom()));
        if (symbol == 1) {
            // The strike is drawn in the ring colour, diagonally across the whole symbol box.
            p.setPen(QPen(ring, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(box.topLeft(), box.bottomRight());
        }
        break;
    }
    case 2:    // loudspeaker with waves
    case 3: {  // loudspeaker with a cross
        QPolygonF speaker({QPointF(box.left(), box.top() + box.height() * 0.35),
                           QPointF(box.left() + box.width() * 0.22, box.top() + box.height() * 0.35),
                           QPointF(box.left() + box.width() * 0.50, box.top() + box.height() * 0.08),
                           QPointF(box.left() + box.width() * 0.50, box.top() + box.height() * 0.92),
                           QPointF(box.left() + box.width() * 0.22, box.top() + box.height() * 0.65),
                           QPointF(box.left(), box.top() + box.height() * 0.65)});
        p.setBrush(ink);
        p.drawPolygon(speaker);
        p.setBrush(Qt::NoBrush);
        const qreal x = box.left() + box.width() * 0.64;
        if (symbol == 2) {
            // Both waves are 100° arcs centred on 0° (from -50° to +50°), so they open to the
            // right of the speaker.
            p.drawArc(QRectF(x - box.width() * 0.2, box.top() + box.height() * 0.28, box.width() * 0.36,
                             box.height() * 0.44), -50 * 16, 100 * 16);
            p.drawArc(QRectF(x - box.width() * 0.32, box.top() + box.height() * 0.10, box.width() * 0.64,
                             box.height() * 0.80), -50 * 16, 100 * 16);
        } else {
            // The two crossing lines sit to the right of the speaker and stand in for the waves.
            p.drawLine(QPointF(x, box.top() + box.height() * 0.32), QPointF(box.right(), box.top() + box.height() * 0.68));
            p.drawLine(QPointF(x, box.top() + box.height() * 0.68), QPointF(box.right(), box.top() + box.height() * 0.32));
        }
        break;
    }
    default: {  // camera
        const QRectF body(box.left(), box.top() + box.height() * 0.22, box.width(), box.height() * 0.70);
        p.drawRoundedRect(body, 3, 3);
        p.drawRect(QRectF(cx - box.width() * 0.16, box.top() + box.height() * 0.06, box.width() * 0.32,
                          box.height() * 0.16));
        p.drawEllipse(QPointF(cx, body.center().y()), body.height() * 0.28, body.height() * 0.28);
        break;
    }
    }
    p.setPen(ink);
    p.setFont(captionFont(11));
    // The caption uses a fixed 11-pixel font in a band from 60% to 84% of the height.
    p.drawText(QRectF(0, h * 0.60, w, h * 0.24), Qt::AlignCenter, caption);
    return img;
}

QImage fullScreen(QSize size, QColor top, QColor bottom, const QString& title, const QString& subtitle,
                  int page, int pages) {
    // The white base and the gradient over the full rectangle make every page opaque, so
    // withoutUnusedAlpha can drop the alpha channel, which the PPM path in main requires.
    QImage img = blank(size, Qt::white);
    QPainter p(&img);
    setUp(p);
    const qreal w = size.width(), h = size.height();
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(QRectF(0, 0, w, h), g);
    // Soft circles as decoration.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    // The circles extend past the edges and are cut off by the image bounds.
    p.drawEllipse(QPointF(w * 0.15, h * 0.12), w * 0.30, w * 0.30);
    p.drawEllipse(QPointF(w * 0.92, h * 0.80), w * 0.40, w * 0.40);
    p.setPen(Qt::white);
    p.setFont(captionFont(32));
    p.drawText(QRectF(0, h * 0.32, w, 50), Qt::AlignCenter, title);
    p.setFont(captionFont(17, false));
    p.drawText(QRectF(24, h * 0.32 + 56, w - 48, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, subtitle);
    // Dots are drawn only when pages is above 1. The two guide pages carry param 0*16+2 and
    // 1*16+2, so they get two dots with the first or second one bright; v2-root_bg and
    // v2_8-guide-home carry 0 and get none.
    if (pages > 1) {
        const qreal gap = 16, y = h - 48;
        // x0 centres the row of dots: on a 375-wide page with 2 pages, x0 = 187.5 - 8 = 179.5, so
        // the dots sit at 179.5 and 195.5, 48 pixels above the bottom.
        const qreal x0 = w / 2 - gap * (pages - 1) / 2;
        for (int i = 0; i < pages; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(i == page ? QColor(255, 255, 255) : QColor(255, 255, 255, 110));
            p.drawEllipse(QPointF(x0 + i * gap, y), 4, 4);
        }
    }
    return img;
}

QByteArray beepWav() {
    // 16-bit mono PCM, 22050 Hz, 0.18 s of 880 Hz with a short fade in and out.
    const int rate = 22050;
    // Integer arithmetic gives 22050 * 18 / 100 = 3969 samples.
    const int samples = rate * 18 / 100;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // The fade ramps from 0 over the first 400 samples (about 18 ms), stays at 1, then falls
        // over the last 1200 samples (about 54 ms). This keeps the tone free of clicks at both
        // ends.
        const double fade = std::min({1.0, i / 400.0, (samples - i) / 1200.0});
        // The peak amplitude of 9000 stays well inside the 16-bit range of ±32767.
        const qint16 s = qint16(std::lround(9000.0 * fade * std::sin(2 * M_PI * 880 * t)));
        // Each sample is written little-endian, low byte first, as WAV requires.
        pcm.append(char(s & 0xff));
        pcm.append(char((s >> 8) & 0xff));
    }
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xff);
        return b;
    };
    auto le16 = [](quint16 v) { return QByteArray{1, char(v & 0xff)} + QByteArray{1, char(v >> 8)}; };
    // The RIFF size is the file length minus 8: "WAVE" (4 bytes), the fmt chunk (24) and the data
    // header (8) give 36, plus the PCM bytes. The whole header is 44 bytes.
    QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVE";
    // The fmt chunk holds: size 16, format 1 (PCM), 1 channel, the sample rate, the byte rate of
    // rate * 2, a block align of 2 and 16 bits per sample.
    wav += "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
    wav += "data" + le32(pcm.size()) + pcm;
    return wav;
}

QImage draw(const assets::Asset& a) {
    using K = assets::Kind;
    const QSize size(a.width, a.height);
    // QColor::fromRgb with a QRgb ignores its alpha byte, so every colour starts opaque, and 0
    // gives opaque black; only Shade sets an alpha afterwards.
    const QColor colour = QColor::fromRgb(a.rgb);
    const QString caption = QString::fromUtf8(a.caption);
    switch (a.kind) {
    case K::Tile: return tile(size, colour, caption);
    case K::Plain: return roundedRect(size, colour, {}, a.param);
    case K::Field: return roundedRect(size, colour, QColor(200, 208, 216), a.param);
    case K::Portrait: return portrait(size, colour, QColor(255, 255, 255, 230));
    case K::Placeholder: return picturePlaceholder(size);
    case K::Pin: return busPin(size);
    // A line is simply an opaque fill of its colour, so it is later stored without alpha.
    case K::Line: return blank(size, colour);
    case K::Stars: return starRow(size, a.param, true);
    case K::StarBackground: return starRow(size, 0, false);
    case K::Arrow: return arrow(size, colour);
    case K::Assignment: return assignmentIcon(size);
    case K::Close: return closeBadge(size);
    case K::ShareLogo: return shareLogo(size);
    case K::Logo: return appLogo(size, colour, caption);
    case K::Back: return backChevron(size);
    case K::Group: return groupPicture(size, colour);
    // An odd param means disabled and param / 2 picks the symbol: 3 becomes the struck-through
    // microphone, greyed.
    case K::VideoButton: return videoButton(size, colour, a.param / 2, a.param % 2 != 0, caption);
    case K::Shade: {
        QColor shade = colour;
        shade.setAlpha(a.param);
        return blank(size, shade);
    }
    case K::Page: {
        // The part before '|' is the title and the part after it the subtitle; value() returns an
        // empty string for a missing part. The gradient runs from the colour at the top to the
        // colour lightened by 50% at the bottom.
        const QStringList parts = caption.split(QLatin1Char('|'));
        // The page index is in the high bits and the page count in the low four: 1*16+2 = 18 gives
        // page 1 of 2.
        return fullScreen(size, colour, colour.lighter(150), parts.value(0), parts.value(1), a.param >> 4,
                          a.param & 0xf);
    }
    }
    // This is reached only for a kind that no case handles; the null image makes main stop with
    // "cannot draw".
    return {};
}

// A picture with no transparent pixel, as an image without alpha: stored so, it
// decodes several times faster and goes to the screen without premultiplying.
QImage withoutUnusedAlpha(const QImage& img) {
    // Null images and images already without alpha are returned unchanged.
    if (img.isNull() || !img.hasAlphaChannel()) return img;
    // Converting to non-premultiplied ARGB lets the loop read each alpha directly; the first pixel
    // below 255 returns the original image untouched.
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255) return img;
    }
    // Only a fully opaque picture reaches this point; RGB32 makes the PNG and PPM writers store it
    // without an alpha channel.
    return argb.convertToFormat(QImage::Format_RGB32);
}

// Whether one of the picture's names is also written as a file of the bundle folder.
bool bundled(const assets::Asset& a) {
    for (const char* name : a.names) {
        // Missing entries in the names array are zero-initialised by the table's aggregate
        // initialisation, and names are filled from the front, so the first null ends the list.
        if (!name) break;
        for (const char* file : assets::bundleFiles())
            if (qstrcmp(name, file) == 0) return true;
    }
    return false;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and commit() replaces the target only if every write
    // succeeded, so a failure never leaves a partial file at path.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(bytes);
    return f.commit();
}

// '&' must be replaced first, or the '&' of the entities added after it would be escaped a second
// time.
QString xmlEscape(QString s) {
    return s.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set before QGuiApplication is created, so the generator runs
    // without a display. QGuiApplication is still needed for the font database and for drawing
    // text with QPainter.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program takes exactly two arguments. A usage error exits with 2; every other failure
    // exits with 1.
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gen-assets OUTDIR ABOUT_TEXT\n");
        return 2;
    }
    const QDir out(args.at(1));
    // The path is made absolute because assets.qrc lists the about text by this path, and relative
    // paths in a .qrc are resolved from the .qrc's own folder.
    const QString aboutText = QFileInfo(args.at(2)).absoluteFilePath();
    if (!QFileInfo(aboutText).isFile()) {
        std::fprintf(stderr, "gen-assets: no about text at %s\n", qPrintable(aboutText));
        return 1;
    }
    // Every file is written again: none of an earlier run's stays behind.
    QDir(out.filePath(QStringLiteral("files"))).removeRecursively();
    // Only the files folder is cleared and recreated; the qrc's relative "files/..." entries point
    // into it.
    if (!out.mkpath(QStringLiteral("files"))) {
        std::fprintf(stderr, "gen-assets: cannot create %s\n", qPrintable(out.absolutePath()));
        return 1;
    }

    QString qrc;
    QTextStream xml(&qrc);
    xml << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/images\">\n";
    // Files are numbered in table order (img000, img001, ...). This keeps disk names ASCII and
    // stable between runs, and each picture is written once however many names it has.
    int index = 0;
    for (const assets::Asset& a : assets::table()) {
        // Full-screen pages are drawn at start (the intro pages cover the first
        // screen): they are kept as raw pixels, read in a fraction of a PNG's
        // decode (the resource compiler still compresses them in the program).
        const bool raw = a.kind == assets::Kind::Page && !bundled(a);
        const QString file =
            QStringLiteral("files/img%1.%2").arg(index++, 3, 10, QLatin1Char('0')).arg(raw ? "ppm" : "png");
        const QImage img = withoutUnusedAlpha(draw(a));
        QByteArray encoded;
        {
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            // PPM cannot hold alpha, so a raw page that kept its alpha channel is refused rather
            // than saved without its transparency. A null drawing or a failed encode stops the run
            // the same way.
            if (img.isNull() || (raw && img.hasAlphaChannel()) || !img.save(&buffer, raw ? "PPM" : "PNG")) {
                std::fprintf(stderr, "gen-assets: cannot draw %s\n", a.names[0]);
                return 1;
            }
        }
        // The same encoded bytes serve both the resource file and any bundle copy, so the two
        // always match.
        if (!writeFile(out.filePath(file), encoded)) {
            std::fprintf(stderr, "gen-assets: cannot write %s\n", qPrintable(out.filePath(file)));
            return 1;
        }
        for (const char* name : a.names) {
            if (!name) break;
            // Each name becomes one alias pointing at the same file, so "v2-btn_blue.png" and
            // "v2-btn_blue" resolve to the same picture under ":/images".
            xml << "  <file alias=\"" << xmlEscape(QString::fromUtf8(name)) << "\">" << file << "</file>\n";
            for (const char* bundled : assets::bundleFiles()) {
                if (qstrcmp(name, bundled) != 0) continue;
                // mkpath is called for each bundled name and succeeds when the folder already
                // exists. The copy keeps its real name, unlike the numbered resource files.
                if (!out.mkpath(QStringLiteral("bundle")) ||
                    !writeFile(out.filePath(QStringLiteral("bundle/") + QString::fromUtf8(name)), encoded)) {
                    std::fprintf(stderr, "gen-assets: cannot write the bundle file %s\n", name);
                    return 1;
                }
            }
        }
    }
    xml << "</qresource>\n<qresource prefix=\"/sounds\">\n";
    // The sound gets a fixed ASCII file name and is exposed under ":/sounds" as "1007.wav".
    if (!writeFile(out.filePath(QStringLiteral("files/sound1007.wav")), beepWav())) {
        std::fprintf(stderr, "gen-assets: cannot write the sound\n");
        return 1;
    }
    xml << "  <file alias=\"1007.wav\">files/sound1007.wav</file>\n";
    xml << "</qresource>\n<qresource prefix=\"/text\">\n";
    // The about text is not copied; the qrc points at the source file itself, escaped for XML.
    xml << "  <file alias=\"about-us-text-giraffe.txt\">" << xmlEscape(aboutText) << "</file>\n";
    xml << "</qresource>\n</RCC>\n";
    xml.flush();
    // The qrc is written last and as UTF-8, so Chinese aliases survive. Through writeFile it is
    // replaced only once complete, and an earlier failure leaves any previous assets.qrc in place.
    if (!writeFile(out.filePath(QStringLiteral("assets.qrc")), qrc.toUtf8())) {
        std::fprintf(stderr, "gen-assets: cannot write assets.qrc\n");
        return 1;
    }
    return 0;
}
