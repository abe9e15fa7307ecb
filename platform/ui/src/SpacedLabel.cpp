/*
 * Turns a QLabel into one that draws extra space between lines once a positive spacing is set.
 * With zero spacing, sizeHint and paintEvent hand over to QLabel unchanged. layoutLines splits the
 * text at line breaks, wraps each paragraph with QTextLayout at the given width when word wrap is
 * on, and returns the lines along with their total height. sizeHint and paintEvent both use it, so
 * the measured lines and the drawn lines are the same.
 */
#include "pavo/ui/SpacedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

namespace ui {

void SpacedLabel::setLineSpacing(double points) {
    // A negative value clamps to 0, which switches the custom layout and painting off.
    spacing_ = points < 0 ? 0 : points;
    // This makes the layout ask for sizeHint again, because the height depends on the spacing.
    updateGeometry();
    update();
}

QList<QString> SpacedLabel::layoutLines(int width, int* height) const {
    QList<QString> lines;
    const QFontMetrics fm(font());
    // "\r\n", "\n" and "\r" all end a line.
    const QStringList paragraphs = text().split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& paragraph : paragraphs) {
        // An empty paragraph still adds a blank line, so blank lines take up height. Without word
        // wrap, or with no width known, each paragraph becomes one unwrapped line.
        if (paragraph.isEmpty() || !wordWrap() || width <= 0) {
            lines.append(paragraph);
            continue;
        }
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    if (height) {
        const int n = static_cast<int>(lines.size());
        *height = n * fm.height() + qMax(0, n - 1) * qRound(spacing_);
    }
    return lines;
}

QSize SpacedLabel::sizeHint() const {
    if (spacing_ <= 0) return QLabel::sizeHint();
    int height = 0;
    // The current width is used. Before the widget has a width it is 0, so lines are not wrapped.
    const QList<QString> lines = layoutLines(width() > 0 ? width() : 0, &height);
    const QFontMetrics fm(font());
    int widest = 0;
    for (const QString& line : lines) widest = qMax(widest, fm.horizontalAdvance(line));
    const QMargins m = contentsMargins();
    return {widest + m.left() + m.right(), height + m.top() + m.bottom()};
}

void SpacedLabel::paintEvent(QPaintEvent* event) {
    if (spacing_ <= 0) return QLabel::paintEvent(event);
    QPainter p(this);
    const QRect area = contentsRect();
    int height = 0;
    const QList<QString> lines = layoutLines(area.width(), &height);
    const QFontMetrics fm(font());
    int y = area.top();
    // Vertical alignment shifts the first line. If the text is taller than the area, the shift is
    // negative and the text overflows at the top.
    if (alignment() & Qt::AlignVCenter) y += (area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom) y += area.height() - height;
    p.setPen(palette().color(foregroundRole()));
    for (const QString& line : lines) {
        // Each line is drawn in its own box that is one font height tall, keeping only the
        // horizontal alignment and centring the text within that box.
        p.drawText(QRect(area.left(), y, area.width(), fm.height()), (alignment() & Qt::AlignHorizontal_Mask) |
                                                                         Qt::AlignVCenter | Qt::TextSingleLine,
                   line);
        // This step matches the height formula in layoutLines, so the centring above lines up with
        // what is drawn.
        y += fm.height() + qRound(spacing_);
    }
}

}  // namespace ui
