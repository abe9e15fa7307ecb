// A read-only view of tagged text: "<title>Welcome</title>" shows the text
// between the tags in the style named "title"; untagged text uses
// "_default". Tags nest; an unknown tag shows its text in the enclosing
// style. Three tags have a meaning of their own:
//   <_link>ADDRESS|label</_link>  a touchable link (label optional)
//   <_bullet>text</_bullet>       a paragraph led by the style's bullet
//   <_image>name</_image>         an image resource on its own line
// Text is inserted as plain text, never read as markup. A touch on a link
// tells the delegate with the data {"url": ADDRESS}.
#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QString>
#include <QTextBrowser>
#include <QVariantMap>

namespace ui {

struct RichTextStyle {
    enum Alignment { Left = 0, Right = 1, Center = 2, Justified = 3 };
    QString name;
    double fontSize = 0;       // points; 0 keeps the enclosing size
    QColor color;              // invalid keeps the enclosing colour
    bool underline = false;
    int alignment = -1;        // one of Alignment; -1 keeps the default
    QMargins paragraphInset;   // space around the paragraph
    QString bulletCharacter;
    QColor bulletColor;
    double bulletFontSize = 0;

    // A copy of `from` under another name.
    static RichTextStyle copyOf(const RichTextStyle& from, const QString& name);
};

class RichTextView;

class RichTextViewDelegate {
public:
    virtual ~RichTextViewDelegate() = default;
    virtual void coreTextViewReceivedTouchOnData(RichTextView* view, const QVariantMap& data) = 0;
};

class RichTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit RichTextView(QWidget* parent = nullptr);

    void setStyles(const QList<RichTextStyle>& styles);
    // The tagged text; rebuilds the document.
    void setTaggedText(const QString& text);
    QString taggedText() const { return tagged_; }
    void setDelegate(RichTextViewDelegate* delegate) { delegate_ = delegate; }
    // The link addresses in text order (for tests and screenshots).
    QStringList links() const { return links_; }
    // Touches the link with that address as the user does (false if absent).
    bool touchLink(const QString& address);
    // The height the text needs at the current width.
    int fittedHeight() const;
    // The style in effect at a character of plainText() (for tests).
    QString styleAt(int position) const;

private:
    RichTextStyle style(const QString& name) const;
    void rebuild();
    QList<RichTextStyle> styles_;
    QString tagged_;
    QStringList links_;
    RichTextViewDelegate* delegate_ = nullptr;
};

}  // namespace ui
