/*
 * Builds modal alerts and action sheets as overlays laid over the key window, or as bare 375x667
 * widgets when there is no key window. Each keeps its button titles in one list whose index is
 * passed to the handler. show builds the widgets, places the box and pushes the overlay on a
 * shared stack that current() reads newest first. A tap moves the handler out, dismisses the
 * overlay and then calls the handler, so each overlay answers at most once.
 */
#include "pavo/ui/AlertView.h"

#include "pavo/ui/Button.h"
#include "pavo/ui/ImageView.h"
#include "pavo/ui/Theme.h"
#include "pavo/ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "pavo/ui/TextField.h"
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <vector>

namespace ui {

namespace {
std::vector<QPointer<QWidget>>& shownStack() {
    static std::vector<QPointer<QWidget>> s;
    return s;
}
void pushShown(QWidget* w) {
    shownStack().push_back(w);
}
void removeShown(QWidget* w) {
    auto& s = shownStack();
    // Also drops pointers to overlays that are already destroyed.
    s.erase(std::remove_if(s.begin(), s.end(), [w](const QPointer<QWidget>& p) { return !p || p == w; }), s.end());
}
template <class T>
T* topOf() {
    auto& s = shownStack();
    // Scans newest first and skips other overlay types, so AlertView::current() finds the latest
    // alert even under a later action sheet.
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (auto* t = qobject_cast<T*>(it->data())) return t;
    }
    return nullptr;
}
QWidget* hostWindow() {
    return Window::keyWindow();
}
Button* makeButton(const QString& title, bool bold, QWidget* parent) {
    auto* b = new Button(title, parent);
    b->setFont(Theme::systemFont(16, bold));
    b->setTitleColor(QColor(0, 122, 255));
    b->setMinimumHeight(44);
    return b;
}
TextFieldAlertAppearance& appearanceRef() {
    // One appearance for all alerts: build reads it when an alert is shown, and paintEvent reads
    // it on every paint.
    static TextFieldAlertAppearance a;
    return a;
}
}  // namespace

void AlertView::setTextFieldAppearance(const TextFieldAlertAppearance& appearance) {
    appearanceRef() = appearance;
}

const TextFieldAlertAppearance& AlertView::textFieldAppearance() {
    return appearanceRef();
}

AlertView::AlertView(const QString& title, const QString& message, const QString& cancelButtonTitle,
                     const QStringList& otherButtonTitles, Handler handler)
    : QWidget(nullptr), title_(title), message_(message), handler_(std::move(handler)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Only a null title means no cancel button; an empty but non-null title still adds one at
    // index 0. With cancel Cancel and others {OK}, the handler gets 0 for Cancel and 1 for OK;
    // without a cancel, OK is 0.
    if (!cancelButtonTitle.isNull()) {
        buttons_ << cancelButtonTitle;
        hasCancel_ = true;
    }
    buttons_ << otherButtonTitles;
}

AlertView::~AlertView() {
    removeShown(this);
}

void AlertView::setAlertViewStyle(Style style) {
    // Only build reads the style, and build runs in show, so the style must be set before showing.
    style_ = style;
}

void AlertView::build() {
    // The shared appearance applies only to the text-input style; the default style keeps fixed
    // margins and colours.
    const bool styled = style_ == Style::PlainTextInput;
    const TextFieldAlertAppearance& look = appearanceRef();
    box_ = new QWidget(this);
    auto* layout = new QVBoxLayout(box_);
    if (styled) layout->setContentsMargins(look.contentInsets + QMargins(8, 10, 8, 0));
    else layout->setContentsMargins(16, 18, 16, 8);
    auto colour = [](QLabel* l, const QColor& c) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    };
    if (!title_.isEmpty()) {
        auto* t = new QLabel(title_, box_);
        t->setObjectName(QStringLiteral("alertTitle"));
        t->setFont(Theme::systemFont(17, true));
        t->setAlignment(Qt::AlignCenter);
        t->setWordWrap(true);
        if (styled) colour(t, look.titleColor);
        layout->addWidget(t);
    }
    if (!message_.isEmpty()) {
        auto* m = new QLabel(message_, box_);
        m->setObjectName(QStringLiteral("alertMessage"));
        m->setFont(Theme::systemFont(14));
        m->setAlignment(Qt::AlignCenter);
        m->setWordWrap(true);
        if (styled) colour(m, look.messageColor);
        layout->addWidget(m);
    }
    if (style_ == Style::PlainTextInput) {
        field_ = new TextField(box_);
        field_->setObjectName(QStringLiteral("alertField"));
        layout->addWidget(field_);
    }
    auto* row = new QHBoxLayout;
    for (int i = 0; i < buttons_.size(); ++i) {
        const bool cancel = hasCancel_ && i == 0;
        auto* b = makeButton(buttons_[i], cancel, box_);
        const QString bg = cancel ? look.cancelButtonBackground : look.buttonBackground;
        // Background images are set only for the text-input style with a non-empty name, and the
        // title then turns white.
        if (styled && !bg.isEmpty()) {
            b->setBackgroundImageNamed(bg, Button::Normal, look.buttonCaps);
            b->setTitleColor(Qt::white);
        }
        connect(b, &QAbstractButton::clicked, this, [this, i] { tapButtonAtIndex(i); });
        row->addWidget(b);
    }
    layout->addLayout(row);
    box_->setFixedWidth(270);
    box_->adjustSize();
}

void AlertView::show() {
    QWidget* host = hostWindow();
    if (host) {
        setParent(host);
        setGeometry(host->rect());
    } else {
        resize(Theme::windowSize());
    }
    build();
    // Centres the box: on a 375-wide window a 270-wide box sits at x = 52.
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    pushShown(this);
    QWidget::show();
    raise();
}

void AlertView::dismiss() {
    removeShown(this);
    hide();
    deleteLater();
}

bool AlertView::tapButtonWithTitle(const QString& title) {
    // With duplicate titles, the first match is tapped.
    int i = buttons_.indexOf(title);
    if (i < 0) return false;
    tapButtonAtIndex(i);
    return true;
}

void AlertView::tapButtonAtIndex(int index) {
    if (index < 0 || index >= buttons_.size()) return;
    // The handler is taken and cleared before dismissing, so a second tap finds none. Dismissing
    // first means current() no longer returns this alert inside the handler, and deleteLater keeps
    // the alert alive so the handler can still read it, for example the field's text.
    Handler h = std::move(handler_);
    handler_ = nullptr;
    dismiss();
    if (h) h(this, index);
}

AlertView* AlertView::current() {
    return topOf<AlertView>();
}

void AlertView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
    // Before show builds the box, only the dim overlay is drawn.
    if (!box_) return;
    const TextFieldAlertAppearance& look = appearanceRef();
    if (style_ == Style::PlainTextInput && !look.backgroundImage.isEmpty()) {
        const QPixmap bg = ImageResources::named(look.backgroundImage);
        // If the named image cannot be loaded, the rounded light box is drawn instead.
        if (!bg.isNull()) {
            drawStretchable(p, box_->geometry(), bg, look.backgroundCaps);
            return;
        }
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(box_->geometry(), 12, 12);
    p.fillPath(path, QColor(248, 248, 248));
}

ActionSheet::ActionSheet(const QString& title, const QString& cancelButtonTitle,
                         const QString& destructiveButtonTitle, const QStringList& otherButtonTitles,
                         Handler handler)
    : QWidget(nullptr), title_(title), handler_(std::move(handler)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The destructive title comes first, then the others, then cancel last: with Delete, {Share}
    // and Cancel, the handler gets 0, 1 and 2, and cancelIndex_ is 2.
    if (!destructiveButtonTitle.isNull()) buttons_ << destructiveButtonTitle;
    buttons_ << otherButtonTitles;
    if (!cancelButtonTitle.isNull()) {
        cancelIndex_ = buttons_.size();
        buttons_ << cancelButtonTitle;
    }
}

ActionSheet::~ActionSheet() {
    removeShown(this);
}

void ActionSheet::show() {
    QWidget* host = hostWindow();
    if (host) {
        setParent(host);
        setGeometry(host->rect());
    } else {
        resize(Theme::windowSize());
    }
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("sheetBox"));
    auto* layout = new QVBoxLayout(box);
    if (!title_.isEmpty()) {
        auto* t = new QLabel(title_, box);
        t->setAlignment(Qt::AlignCenter);
        t->setFont(Theme::systemFont(13));
        layout->addWidget(t);
    }
    for (int i = 0; i < buttons_.size(); ++i) {
        auto* b = makeButton(buttons_[i], i == cancelIndex_, box);
        connect(b, &QAbstractButton::clicked, this, [this, i] { tapButtonAtIndex(i); });
        layout->addWidget(b);
    }
    // The box spans the host width less 8 on each side and sits 8 above the bottom edge.
    box->setFixedWidth(width() - 16);
    box->adjustSize();
    box->move(8, height() - box->height() - 8);
    pushShown(this);
    QWidget::show();
    raise();
}

void ActionSheet::dismiss() {
    removeShown(this);
    hide();
    deleteLater();
}

bool ActionSheet::tapButtonWithTitle(const QString& title) {
    int i = buttons_.indexOf(title);
    if (i < 0) return false;
    tapButtonAtIndex(i);
    return true;
}

void ActionSheet::tapButtonAtIndex(int index) {
    if (index < 0 || index >= buttons_.size()) return;
    Handler h = std::move(handler_);
    handler_ = nullptr;
    dismiss();
    if (h) h(this, index);
}

ActionSheet* ActionSheet::current() {
    return topOf<ActionSheet>();
}

void ActionSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
    // The box is found by its object name, since show keeps no pointer to it.
    if (auto* box = findChild<QWidget*>(QStringLiteral("sheetBox"))) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(box->geometry(), 12, 12);
        p.fillPath(path, QColor(248, 248, 248));
    }
}

}  // namespace ui
