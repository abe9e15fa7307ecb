/*
 * Shows the school's logo, its description and a call button, stacked top to bottom in a scroll
 * area. reloadSchoolInfo builds a whole new content widget each time and installs it with
 * setWidget, which deletes the previous one. It runs on every appearance, and from setSchoolInfo
 * once the view exists. The call button turns the school's phone into a tel URL only when
 * telephoneUrl accepts it, and shows an overlay when it can't be opened.
 */
#include "pavo/home/CSPavoAboutSchoolViewController.h"

#include "HomeSupport.h"

#include <pavo/ui/Application.h>
#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/Theme.h>

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

CSPavoAboutSchoolViewController::CSPavoAboutSchoolViewController() = default;
CSPavoAboutSchoolViewController::~CSPavoAboutSchoolViewController() = default;

void CSPavoAboutSchoolViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new QScrollArea(root);
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    scrollView_->setFrameShape(QFrame::NoFrame);
    // Not resizable: the content keeps the size reloadSchoolInfo gives it, so the scroll range
    // follows the laid-out height.
    scrollView_->setWidgetResizable(false);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A placeholder so contentView() has a widget before the first reload.
    scrollView_->setWidget(new QWidget);
    layout->addWidget(scrollView_);
    setView(root);
}

void CSPavoAboutSchoolViewController::viewDidLoad() { setTitle(QStringLiteral("学校简介")); }

void CSPavoAboutSchoolViewController::viewDidAppear(bool) {
    home_.beginLogPageView(title());
    reloadSchoolInfo();
}

void CSPavoAboutSchoolViewController::viewDidDisappear(bool) { home_.endLogPageView(title()); }

QWidget* CSPavoAboutSchoolViewController::contentView() const { return scrollView_ ? scrollView_->widget() : nullptr; }

void CSPavoAboutSchoolViewController::setSchoolInfo(std::shared_ptr<CSPavoSchoolInfo> schoolInfo) {
    schoolInfo_ = std::move(schoolInfo);
    // Before the view exists the info is only kept. viewDidAppear builds the content later.
    if (isViewLoaded()) reloadSchoolInfo();
}

void CSPavoAboutSchoolViewController::reloadSchoolInfo() {
    if (!scrollView_) return;
    auto* content = new QWidget;
    // The viewport can report width 0 before it is laid out; the window width stands in then.
    const int W = scrollView_->viewport()->width() > 0 ? scrollView_->viewport()->width() : ui::Theme::windowSize().width();
    // With no info the old content is still replaced, by an empty widget the size of the viewport.
    if (!schoolInfo_) {
        content->resize(scrollView_->viewport()->size());
        scrollView_->setWidget(content);
        return;
    }
    int y = 0;
    if (!schoolInfo_->schoolLogoUrl().isEmpty()) {
        auto* logo = new ui::ImageView(content);
        logo->setObjectName(QStringLiteral("imgLogo"));
        // A 4:3 box inside 10 px side margins. With W = 375 it is 355 wide and 355 * 3 / 4 = 266
        // high (integer division), and the next block starts at y = 266.
        logo->setGeometry(10, 0, W - 20, (W - 20) * 3 / 4);
        logo->setContentMode(ui::ImageView::ContentMode::AspectFit);
        auto* e = home_.engine();
        logo->setImageWithURL(e ? e->urlFromPath(schoolInfo_->schoolLogoUrl()) : QUrl());
        y = (W - 20) * 3 / 4;
    }
    if (!schoolInfo_->desc().isEmpty()) {
        auto* text = new QTextBrowser(content);
        text->setObjectName(QStringLiteral("txtDesc"));
        text->setFrameShape(QFrame::NoFrame);
        text->setStyleSheet(QStringLiteral("background: transparent;"));
        text->setFont(ui::Theme::systemFont(14));
        // Plain text, so a description containing markup is shown literally.
        text->setPlainText(schoolInfo_->desc());
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The wrap width is set before the height is read, so the height counts the wrapped lines.
        // ceil rounds a fractional height up, so the last line is not clipped.
        text->document()->setTextWidth(W - 20);
        const int h = static_cast<int>(std::ceil(text->document()->size().height()));
        text->setGeometry(10, y, W - 20, h);
        // Mouse input passes through the text to the widgets beneath it, so a drag on the
        // description still reaches the scroll area.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        y += h;
    }
    if (!schoolInfo_->phone().isEmpty()) {
        auto* line = new ui::ImageView(content);
        line->setImageNamed(QStringLiteral("v2-line.png"));
        line->setGeometry(10, y, W - 20, 1);
        auto* button = new ui::Button(QStringLiteral("联系我们"), content);
        button->setObjectName(QStringLiteral("btnCallPhone"));
        const QPixmap image = ui::ImageResources::named(QStringLiteral("v2-btn_blue"));
        button->setBackgroundImageNamed(QStringLiteral("v2-btn_blue"), ui::Button::Normal, QMargins(8, 8, 8, 8));
        button->setTitleColor(Qt::white);
        // Without the image the button falls back to 100 x 36. It is 20 px wider than the image
        // and centred: with W = 375 and iw = 100, x = (375 - 100 - 20) / 2 = 127.
        const int iw = image.isNull() ? 100 : image.width();
        const int ih = image.isNull() ? 36 : image.height();
        button->setGeometry((W - iw - 20) / 2, y + 5, iw + 20, ih);
        QObject::connect(button, &QAbstractButton::clicked, this, [this] { onBtnCallPhoneClicked(); });
        y = y + 5 + ih;
    }
    // 10 px of bottom padding below the last block sets the scrollable height.
    content->resize(W, y + 10);
    scrollView_->setWidget(content);
}

QUrl CSPavoAboutSchoolViewController::telephoneUrl(const QString& phone) {
    static const QRegularExpression allowed(QStringLiteral("^\\+?[0-9][0-9 \\-]*$"));
    if (!allowed.match(phone).hasMatch()) return {};
    QString digits = phone;
    digits.remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    return QUrl(QStringLiteral("tel://") + digits);
}

void CSPavoAboutSchoolViewController::onBtnCallPhoneClicked() {
    if (!schoolInfo_) return;
    const QUrl url = telephoneUrl(schoolInfo_->phone());
    // An empty or invalid URL counts as not opened, with no call made.
    const bool opened = url.isValid() && !url.isEmpty() && ui::Application::shared().openURL(url);
    // No overlay is shown for an empty phone; the overlay appears only when a non-empty number
    // could not be dialled.
    if (!opened && !schoolInfo_->phone().isEmpty()) home_.alert(QStringLiteral("拨打电话失败"));
}
