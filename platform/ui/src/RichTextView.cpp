/*
 * Read-only text view that turns a tagged string such as <name>text</name> into a QTextDocument
 * styled by named RichTextStyle entries. rebuild runs whenever the styles or the text change. It
 * walks the tags with a regular expression and keeps a stack of open tags, each inheriting the
 * character format below it. Text between tags is inserted with the top format. The tags _link,
 * _image and _bullet get special handling. Each run records its style name under kStyleProperty
 * for styleAt. Link clicks reach touchLink, which reports only addresses collected by the last
 * rebuild.
 */
#include "pavo/ui/RichTextView.h"

#include "pavo/ui/ImageView.h"
#include "pavo/ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace ui {

namespace {

// This is a custom format property placed after Qt's own, holding the tag name that styled a run.
constexpr int kStyleProperty = QTextFormat::UserProperty + 1;

// Sizes are the platform's points, which are logical pixels (as Theme's fonts).
void setSize(QTextCharFormat& f, double size) {
    f.clearProperty(QTextFormat::FontPointSize);
    // The point size is cleared so the pixel size applies; the value is rounded and kept at 1 or
    // more, so 0.4 gives 1 and 13.6 gives 14.
    f.setProperty(QTextFormat::FontPixelSize, qMax(1, qRound(size)));
}

// Applies a style's character settings over `f`.
void applyChar(QTextCharFormat& f, const RichTextStyle& s) {
    // Only fields the style sets override the inherited format: a positive size, a valid colour,
    // or underline on; a nested style cannot turn underline off.
    if (s.fontSize > 0) setSize(f, s.fontSize);
    if (s.color.isValid()) f.setForeground(s.color);
    if (s.underline) f.setFontUnderline(true);
}

Qt::Alignment alignmentOf(int a) {
    switch (a) {
    case RichTextStyle::Right: return Qt::AlignRight;
    case RichTextStyle::Center: return Qt::AlignHCenter;
    case RichTextStyle::Justified: return Qt::AlignJustify;
    // Any other value, including a negative "unset", aligns left.
    default: return Qt::AlignLeft;
    }
}

}  // namespace

RichTextStyle RichTextStyle::copyOf(const RichTextStyle& from, const QString& name) {
    RichTextStyle s = from;
    s.name = name;
    return s;
}

RichTextView::RichTextView(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    // With link opening off, clicks are only reported through anchorClicked.
    setOpenLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { touchLink(url.toString()); });
}

void RichTextView::setStyles(const QList<RichTextStyle>& styles) {
    styles_ = styles;
    rebuild();
}

void RichTextView::setTaggedText(const QString& text) {
    tagged_ = text;
    rebuild();
}

RichTextStyle RichTextView::style(const QString& name) const {
    // The first style with the name wins. An unknown name gives a default-constructed style
    // carrying that name.
    for (const RichTextStyle& s : styles_)
        if (s.name == name) return s;
    RichTextStyle none;
    none.name = name;
    return none;
}

bool RichTextView::touchLink(const QString& address) {
    // Only addresses inserted by the last rebuild are reported.
    if (!links_.contains(address)) return false;
    if (delegate_) delegate_->coreTextViewReceivedTouchOnData(this, QVariantMap{{QStringLiteral("url"), address}});
    return true;
}

int RichTextView::fittedHeight() const {
    QTextDocument* doc = document();
    // Layout happens at the viewport width, or at the widget width while the viewport has none
    // yet.
    doc->setTextWidth(viewport()->width() > 0 ? viewport()->width() : width());
    return static_cast<int>(std::ceil(doc->size().height())) + contentsMargins().top() + contentsMargins().bottom();
}

QString RichTextView::styleAt(int position) const {
    QTextCursor c(document());
    c.setPosition(position);
    // This selects the one character after the position and reads its recorded style name.
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return c.charFormat().property(kStyleProperty).toString();
}

void RichTextView::rebuild() {
    // Links and document content are both rebuilt from scratch.
    links_.clear();
    auto* doc = document();
    doc->clear();
    const RichTextStyle base = style(QStringLiteral("_default"));
    QTextCharFormat baseChar;
    // The base font uses the _default style's size when positive, and 14 otherwise.
    baseChar.setFont(Theme::systemFont(base.fontSize > 0 ? base.fontSize : 14));
    applyChar(baseChar, base);
    baseChar.setProperty(kStyleProperty, QStringLiteral("_default"));

    QTextCursor cursor(doc);
    QTextBlockFormat firstBlock;
    firstBlock.setAlignment(alignmentOf(base.alignment));
    cursor.setBlockFormat(firstBlock);

    // The open tags with their character formats.
    struct Open {
        QString name;
        QTextCharFormat format;
    };
    // The bottom entry is _default, which closing tags never pop because the search stops above
    // index 0.
    QList<Open> stack{{QStringLiteral("_default"), baseChar}};

    // Paragraph settings come from the innermost tag that sets any.
    auto blockFor = [&]() {
        QTextBlockFormat b;
        b.setAlignment(alignmentOf(base.alignment));
        // Each open level may override the alignment (when 0 or above) and the inset (when
        // non-null), so deeper tags win.
        for (const Open& o : stack) {
            const RichTextStyle s = style(o.name);
            if (s.alignment >= 0) b.setAlignment(alignmentOf(s.alignment));
            if (!s.paragraphInset.isNull()) {
                b.setTopMargin(s.paragraphInset.top());
                b.setLeftMargin(s.paragraphInset.left());
                b.setBottomMargin(s.paragraphInset.bottom());
                b.setRightMargin(s.paragraphInset.right());
            }
        }
        return b;
    };

    auto insertText = [&](const QString& text) {
        // "a\nb" splits into "a" and "b": "a" continues the current block and "b" starts a new
        // one.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // A paragraph takes the settings of the text that starts it.
            if (i > 0) cursor.insertBlock(blockFor(), stack.last().format);
            else if (cursor.block().text().isEmpty()) cursor.mergeBlockFormat(blockFor());
            if (!lines.at(i).isEmpty()) cursor.insertText(lines.at(i), stack.last().format);
        }
    };

    // Tags carry only letters, digits and underscores and no attributes, so text like "<a b>"
    // stays plain text.
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z_][A-Za-z0-9_]*)>"));
    int at = 0;
    auto it = tag.globalMatch(tagged_);
    while (it.hasNext()) {
        const auto m = it.next();
        // This is the text between the end of the previous tag and the start of this one, which
        // still belongs to the tag on top of the stack.
        const QString between = tagged_.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2);
        const QString current = stack.last().name;
        if (!between.isEmpty()) {
            if (current == QLatin1String("_link")) {
                const int bar = between.indexOf(QLatin1Char('|'));
                // "addr|label" links "addr" (trimmed) and shows "label"; without a bar, the
                // address itself is shown.
                const QString address = (bar < 0 ? between : between.left(bar)).trimmed();
                const QString label = bar < 0 ? address : between.mid(bar + 1);
                QTextCharFormat f = stack.last().format;
                f.setAnchor(true);
                f.setAnchorHref(address);
                cursor.insertText(label, f);
                links_ << address;
            } else if (current == QLatin1String("_image")) {
                const QString imageName = between.trimmed();
                const QPixmap p = ImageResources::named(imageName);
                // An image name with no pixmap inserts nothing.
                if (!p.isNull()) {
                    // The pixmap is registered under its name as a URL so the image format can
                    // find it.
                    doc->addResource(QTextDocument::ImageResource, QUrl(imageName), p.toImage());
                    QTextImageFormat img;
                    img.setName(imageName);
                    cursor.insertImage(img);
                }
            } else {
                insertText(between);
            }
        }
        if (closing) {
            // Close up to the matching tag; a stray closing tag is ignored.
            for (int i = stack.size() - 1; i > 0; --i) {
                if (stack.at(i).name != name) continue;
                stack.erase(stack.begin() + i, stack.end());
                break;
            }
            continue;
        }
        // An opening tag starts from the enclosing format and adds its own style.
        QTextCharFormat f = stack.last().format;
        const RichTextStyle s = style(name);
        applyChar(f, s);
        f.setProperty(kStyleProperty, name);
        stack.append({name, f});
        if (name == QLatin1String("_bullet")) {
            // A bullet starts a new paragraph unless the current block is still empty.
            if (!cursor.block().text().isEmpty()) cursor.insertBlock(blockFor(), f);
            else cursor.mergeBlockFormat(blockFor());
            QTextCharFormat bf = f;
            if (s.bulletFontSize > 0) setSize(bf, s.bulletFontSize);
            if (s.bulletColor.isValid()) bf.setForeground(s.bulletColor);
            // The bullet mark and a space use the bullet's own size and colour; the default mark
            // is "•".
            cursor.insertText((s.bulletCharacter.isEmpty() ? QStringLiteral("•") : s.bulletCharacter) +
                                  QLatin1Char(' '),
                              bf);
        }
    }
    // The text after the last tag, or the whole string when there are no tags, is inserted here.
    if (at < tagged_.size()) insertText(tagged_.mid(at));
}

}  // namespace ui
