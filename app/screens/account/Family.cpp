/*
 * Builds the family screens: a list of the child's relatives with an invite row, a dimmed overlay
 * that offers to share a download link, and a form that binds a card number. The family list
 * fetches its relationships again each time it appears and keeps only entries that have both a
 * parent and a child. The overlay is made once per list controller and shown over the navigation
 * view, and a tap on its dimmed background hides it. Card binding checks the trimmed number
 * locally, then turns the server's reply code into success, an unauthorised card or a card already
 * in use.
 */
#include "pavo/account/FamilyScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/UrlHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>

#include <QJsonDocument>
#include <QVBoxLayout>

using namespace account_form;
using CSKit::isValidCardNum;
using CSKit::isValidMobile;
using CSKit::isValidSmsCode;
using CSKit::trim;

// ------------------------------------------------------------------ share overlay

WFShareIntroView::WFShareIntroView(const CSAccountServices& services) : services_(services) {
    setObjectName(QStringLiteral("WFShareIntroView"));
    setAutoFillBackground(true);
    QPalette p = palette();
    // The overlay's background is black at alpha 150, so the screen under it stays visible but
    // dimmed.
    p.setColor(QPalette::Window, QColor(0, 0, 0, 150));
    setPalette(p);
    // btnBg is created before the panel, so the panel sits above it; showInView sizes btnBg to the
    // whole overlay, and taps outside the panel hit it and hide the overlay.
    btnBg = new ui::Button(this);
    btnBg->setObjectName(QStringLiteral("btnBg"));
    connect(btnBg, &QAbstractButton::clicked, this, [this] { onBtnBgClicked(); });
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("panel"));
    panel->setGeometry(30, 200, 315, 200);
    panel->setAutoFillBackground(true);
    QPalette pp = panel->palette();
    pp.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pp);
    auto* text = label(panel, "labIntro", QRect(15, 15, 285, 100), 15);
    text->setText(QStringLiteral("邀请家人一起下载【Tallyhome】，随时了解宝宝在幼儿园的点滴。"));
    btnShare = button(panel, "btnShare", QRect(15, 135, 285, 44), QStringLiteral("分享下载链接"));
    btnShare->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    connect(btnShare, &QAbstractButton::clicked, this, [this] { onBtnShareClicked(); });
}

WFShareIntroView* WFShareIntroView::instance(const CSAccountServices& services) {
    // Each call makes a new overlay with no parent; it gets one only in showInView.
    return new WFShareIntroView(services);
}

void WFShareIntroView::showInView(QWidget* view) {
    if (!view) return;
    // Reparenting comes first because the overlay's size is then taken from that view's rect.
    setParent(view);
    setGeometry(view->rect());
    btnBg->setGeometry(rect());
    show();
    // Raising keeps the overlay above siblings added to the view earlier.
    raise();
}

void WFShareIntroView::onBtnBgClicked() {
    // Hidden but still a child of the view it was shown in, which owns it.
    hide();
}

ui::ShareContent WFShareIntroView::shareContent(const QUrl& downloadLink) {
    QString link = downloadLink.toString();
    // The share targets take the plain address.
    const int https = link.left(5).indexOf(QLatin1String("https"));
    if (https >= 0) link.replace(https, 5, QStringLiteral("http"));
    ui::ShareContent c;
    c.title = QStringLiteral("免费下载【Tallyhome】");
    c.url = QUrl(link);
    // The message text embeds the same rewritten link as the url field.
    c.text = QStringLiteral("请用浏览器打开 %1，免费下载【Tallyhome】吧！").arg(link);
    c.image = ui::ImageResources::named(QStringLiteral("v2-logo_weixin.png"));
    return c;
}

void WFShareIntroView::doShare() {
    using T = ui::ShareSheet;
    auto* sheet = new ui::ShareSheet(shareContent(services_.downloadLink),
                                     {T::WeChatSession, T::WeChatTimeline, T::Mail, T::Sms, T::Copy},
                                     [](ui::ShareSheet::Target, bool) {});  // the outcome is not shown
    sheet->show(window());
}

// ------------------------------------------------------------------ family list

WFFamilyItemTableViewCell::WFFamilyItemTableViewCell(const QString& reuseIdentifier)
    : ui::TableViewCell(reuseIdentifier) {
    imgIcon = image(this, "imgIcon", QRect(12, 7, 40, 40));
    // A radius of half the 40-point width, 20, makes the portrait round.
    imgIcon->setCornerRadius(imgIcon->width() / 2.0);
    labName = label(this, "labName", QRect(64, 6, 290, 22), 15);
    labPhone = label(this, "labPhone", QRect(64, 28, 290, 20), 12);
}

void WFFamilyTableViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    tableView = new ui::TableView(v);
    tableView->setObjectName(QStringLiteral("tableView"));
    // The table takes all the height above the 44-point share button.
    column->addWidget(tableView, 1);
    btnShare = button(v, "btnShare", QRect(), QStringLiteral("分享"));
    btnShare->setFixedHeight(44);
    btnShare->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    connect(btnShare, &QAbstractButton::clicked, this, [this] { onBtnShareClicked(); });
    column->addWidget(btnShare);
    setView(v);
}

void WFFamilyTableViewController::viewDidLoad() {
    setTitle(QStringLiteral("家庭成员"));
    customizeBackBarItem(this);
    relationships.clear();
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    // The list starts empty and is filled by the fetch that viewWillAppear starts.
    tableView->reloadData();
}

// Fetches on every appearance, not only the first.
void WFFamilyTableViewController::viewWillAppear(bool) { reloadChildRelationships(); }

void WFFamilyTableViewController::reloadChildRelationships() {
    auto rel = currentRelationship();
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<WFFamilyTableViewController>(shared_from_this());
    client->reqGetChildRelationship(
        rel && rel->child() ? rel->child()->childId() : QString(), schoolId(),
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            self->relationships.clear();
            for (const QVariant& item : reply.toList()) {
                auto r = CSPavoInterpreter::decodeRelationshipInfo(item);
                // Entries without a parent or child are dropped, which lets
                // tableViewCellForRowAtIndexPath use parent without checks.
                if (r && r->parent() && r->child()) self->relationships << r;
            }
            // Success hides any alert still showing before the table redraws.
            self->hideAlert();
            self->tableView->reloadData();
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

int WFFamilyTableViewController::tableViewNumberOfRowsInSection(ui::TableView*, int section) {
    // Section 1 always holds the single invite row.
    return section == 0 ? static_cast<int>(relationships.size()) : 1;
}

ui::TableViewCell* WFFamilyTableViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                               ui::IndexPath indexPath) {
    if (indexPath.section == 1) {
        // The invite row has its own reuse id, so its fixed content never ends up in a member
        // cell.
        const QString id = QStringLiteral("WFFamilyItemTableViewCell2");
        auto* cell = static_cast<WFFamilyItemTableViewCell*>(tv->dequeueReusableCellWithIdentifier(id));
        if (!cell) cell = new WFFamilyItemTableViewCell(id);
        cell->imgIcon->setImageNamed(QStringLiteral("v2-small"));
        cell->labName->setText(QStringLiteral("邀请家人"));
        cell->labPhone->setText(QString());
        return cell;
    }
    const QString id = QStringLiteral("WFFamilyItemTableViewCell");
    auto* cell = static_cast<WFFamilyItemTableViewCell*>(tv->dequeueReusableCellWithIdentifier(id));
    if (!cell) cell = new WFFamilyItemTableViewCell(id);
    const auto& rel = relationships.at(indexPath.row);
    auto parent = rel->parent();
    // E.g. a relationship R and a parent named N show as "R N", with the phone number below.
    cell->labName->setText(QStringLiteral("%1 %2").arg(rel->relationship(), parent->name()));
    cell->labPhone->setText(parent->phone());
    // The engine turns the stored portrait path into an address, which is then requested at the
    // kImageView128 size.
    const QUrl portrait = engine() ? engine()->urlFromPath(parent->portrait()) : QUrl();
    cell->imgIcon->setImageWithURL(CSKit::URLByQiniuImageView(portrait, CSKit::kImageView128),
                                   ui::ImageResources::named(QStringLiteral("v2-small")));
    return cell;
}

void WFFamilyTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    tv->deselectRowAtIndexPath(indexPath, true);
    // Only the invite row leads to another screen; member rows are just deselected.
    if (indexPath.section == 1) performSegueWithIdentifier(QStringLiteral("segue.addfamily"));
}

void WFFamilyTableViewController::showIntroViews() {
    // Made on first use and reused after that.
    if (!shareIntroView) shareIntroView = WFShareIntroView::instance(services());
    auto* nav = navigationController();
    // The navigation view also covers the navigation bar; without one, the controller's own view
    // is used.
    shareIntroView->showInView(nav ? nav->view() : view());
}

// ------------------------------------------------------------------ card binding

void WFBindCardViewController::loadView() {
    auto* v = page();
    auto* bg = image(v, "imgFieldBg", QRect(30, 30, 315, 44));
    // The background uses the same frame as the field, and field() insets the text inside it.
    bg->setImageNamed(QStringLiteral("v2-input_login.png"), kCaps10);
    fieldCardNo = field(v, "fieldCardNo", QRect(30, 30, 315, 44), QStringLiteral("请输入10位卡号"));
    btnBindCard = button(v, "btnBindCard", QRect(30, 95, 315, 44), QStringLiteral("绑定"));
    btnBindCard->setBackgroundImageNamed(QStringLiteral("v2-btn_green.png"), ui::Button::Normal, kCaps10);
    connect(btnBindCard, &QAbstractButton::clicked, this, [this] { onBtnBindCardClicked(); });
    setView(v);
}

void WFBindCardViewController::viewDidLoad() {
    setTitle(QStringLiteral("绑定接送卡"));
    customizeBackBarItem(this);
    auto rel = currentRelationship();
    // An existing card fills the field only if it passes isValidCardNum.
    if (rel && isValidCardNum(rel->card())) fieldCardNo->setText(rel->card());
}

void WFBindCardViewController::onBtnBindCardClicked() {
    fieldCardNo->resignFirstResponder();
    // The trimmed number is written back, so the field shows exactly what was checked and sent.
    const QString card = trim(fieldCardNo->text());
    fieldCardNo->setText(card);
    if (!isValidCardNum(card)) {
        alert(QStringLiteral("卡号格式有误，请重新输入"));
        return;
    }
    waitingAlert(QStringLiteral("绑定中，请稍候..."));
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<WFBindCardViewController>(shared_from_this());
    client->reqBindCardOfKindergarten(
        schoolId(), card,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // Only the reply's error code decides the outcome: 0 binds, 4 is an unauthorised card,
            // and any other code is reported as a card already in use.
            const qint64 code = CSPavoInterpreter::decodeReplyStatus(reply)->errorCode();
            if (code == 0) {
                auto decoded = CSPavoInterpreter::decodeRelationshipInfo(reply);
                auto current = self->currentRelationship();
                // The new card is copied into the current relationship only when the reply
                // describes that same relationship by uid.
                if (decoded && current && decoded->uid() == current->uid()) current->setCard(decoded->card());
                // The form is popped before the success alert is raised.
                if (auto* nav = self->navigationController()) nav->popViewControllerAnimated(true);
                self->alert(QStringLiteral("绑定成功"));
            } else if (code == 4) {
                self->alert(QStringLiteral("绑定失败,卡未授权"));
            } else {
                self->alert(QStringLiteral("绑定失败，该卡号已被占用"));
            }
        },
        // A transport failure says what went wrong, not that the card is taken.
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}
