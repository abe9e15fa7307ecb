/*
 * Builds five account screens: an about page that renders a tagged text resource with named
 * rich-text styles and opens tapped links, a feedback form that posts its text through the HTTP
 * client, a read-only report of server and push details, a server switcher that changes the
 * preferences' config tag and offers to quit, and a child picker that sets the engine's current
 * relationship. Each controller builds its widgets in loadView and fills them in viewDidLoad,
 * reading the engine, preferences and client through the shared services. Replies and sheet
 * choices come back through callbacks holding a shared pointer to the controller.
 */
#include "pavo/account/SettingsScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/UrlHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Theme.h>

#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QVBoxLayout>

using namespace account_form;

// ------------------------------------------------------------------ about

namespace {
// A function-local static, so every about controller shares one resource path, and setTextResource
// changes what each later textForView call reads.
QString& aboutResource() {
    static QString path = QStringLiteral(":/account/about-us-text-giraffe.txt");
    return path;
}
}  // namespace

void CSPavoAboutViewController::setTextResource(const QString& path) { aboutResource() = path; }

// Returns an empty string when the resource can't be opened. Otherwise it reads at most 1 MiB as
// UTF-8 and fills the placeholders from services, so with version 2.9.0 and build 29 the text
// "v%version% (%build%)" becomes "v2.9.0 (29)".
QString CSPavoAboutViewController::textForView() const {
    QFile f(aboutResource());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.read(1024 * 1024));
    text.replace(QStringLiteral("%version%"), services().appVersion);
    text.replace(QStringLiteral("%build%"), services().appBuild);
    return text;
}

// Builds the styles that the tagged text refers to by name. Subtitle and bullet share one brown,
// and link, bullet, italic, bold and colored are made with copyOf from base under a new name.
QList<ui::RichTextStyle> CSPavoAboutViewController::coreTextStyle() {
    using S = ui::RichTextStyle;
    const QColor brown(153, 102, 51);
    QList<S> styles;
    S base;
    base.name = QStringLiteral("_default");
    base.fontSize = 14;
    base.alignment = S::Justified;
    styles << base;

    S title;
    title.name = QStringLiteral("title");
    title.fontSize = 24;
    title.paragraphInset = QMargins(0, 5, 0, 5);
    title.alignment = S::Center;
    styles << title;

    S image;
    image.name = QStringLiteral("_image");
    image.alignment = S::Center;
    styles << image;

    S version;
    version.name = QStringLiteral("version");
    version.fontSize = 14;
    version.alignment = S::Center;
    version.paragraphInset = QMargins(0, 0, 0, 5);
    styles << version;

    S first;
    first.name = QStringLiteral("firstLetter");
    first.fontSize = 18;
    styles << first;

    S link = S::copyOf(base, QStringLiteral("_link"));
    link.color = Qt::blue;
    styles << link;

    S subtitle;
    subtitle.name = QStringLiteral("subtitle");
    subtitle.fontSize = 16;
    subtitle.color = brown;
    subtitle.paragraphInset = QMargins(0, 10, 0, 10);
    styles << subtitle;

    S tel;
    tel.name = QStringLiteral("tel");
    tel.color = Qt::blue;
    tel.paragraphInset = QMargins(20, 0, 0, 0);
    styles << tel;

    S bullet = S::copyOf(base, QStringLiteral("_bullet"));
    bullet.bulletFontSize = 16;
    bullet.bulletColor = brown;
    bullet.bulletCharacter = QStringLiteral("❧");
    bullet.paragraphInset = QMargins(20, 0, 0, 0);
    styles << bullet;

    S italic = S::copyOf(base, QStringLiteral("italic"));
    italic.underline = true;
    italic.fontSize = 16;
    styles << italic;

    S bold = S::copyOf(base, QStringLiteral("bold"));
    bold.fontSize = 16;
    styles << bold;

    S colored = S::copyOf(base, QStringLiteral("colored"));
    colored.color = Qt::red;
    styles << colored;
    return styles;
}

// The root is a white-filled widget holding a frameless scroll area. The area does not resize its
// content widget, so viewDidLayoutSubviews must size it. The event filter on the root lets each
// resize trigger that layout.
void CSPavoAboutViewController::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, Qt::white);
    v->setPalette(p);
    scrollView = new QScrollArea(v);
    scrollView->setObjectName(QStringLiteral("scrollView"));
    scrollView->setFrameShape(QFrame::NoFrame);
    scrollView->setWidgetResizable(false);
    auto* content = new QWidget;
    coreTextView = new ui::RichTextView(content);
    coreTextView->setObjectName(QStringLiteral("coreTextView"));
    scrollView->setWidget(content);
    v->installEventFilter(this);
    setView(v);
}

void CSPavoAboutViewController::viewDidLoad() {
    setTitle(QStringLiteral("关于我们"));
    customizeBackBarItem(this);
    coreTextView->setStyleSheet(QStringLiteral("background: transparent;"));
    coreTextView->setStyles(coreTextStyle());
    coreTextView->setTaggedText(textForView());
    coreTextView->setDelegate(this);
    // Laid out once here because the root may not have been resized yet, so the filter may not
    // have fired.
    viewDidLayoutSubviews();
}

bool CSPavoAboutViewController::eventFilter(QObject* watched, QEvent* event) {
    // Returns false, so the resize still reaches the view after the relayout.
    if (watched == view() && event->type() == QEvent::Resize) viewDidLayoutSubviews();
    return false;
}

void CSPavoAboutViewController::viewDidLayoutSubviews() {
    // Guards calls that come before loadView has created the widgets.
    if (!scrollView || !coreTextView) return;
    const QRect bounds = view()->rect();
    scrollView->setGeometry(bounds);
    // The width is the view's minus 20 px on each side, clamped at 0. The height of 10 is only a
    // start before the fitted height is applied.
    coreTextView->setGeometry(20, 0, std::max(0, bounds.width() - 40), 10);
    coreTextView->setFixedHeight(coreTextView->fittedHeight());
    // The content ends 20 px below the text. At width 375 with a fitted height of 600, the text
    // view spans x 20 to 354 and rows 0 to 599, so the content becomes 375 by 620.
    scrollView->widget()->resize(bounds.width(), coreTextView->geometry().bottom() + 1 + 20);
}

void CSPavoAboutViewController::coreTextViewReceivedTouchOnData(ui::RichTextView*, const QVariantMap& data) {
    const QString url = data.value(QStringLiteral("url")).toString();
    // Tapped data without a url is ignored. A url that openURL refuses produces a failure alert.
    if (url.isEmpty()) return;
    if (!openURL(QUrl(url))) alert(QStringLiteral("操作失败"));
}

// ------------------------------------------------------------------ feedback

void CSPavoFeedbackViewController::loadView() {
    // Fixed layout: a 345 by 200 box at (15, 15) with a background image behind a transparent text
    // view inset 8 px on each side, giving 329 by 184.
    auto* v = page();
    viewContent = new QWidget(v);
    viewContent->setObjectName(QStringLiteral("viewContent"));
    viewContent->setGeometry(15, 15, 345, 200);
    imgContentBg = image(viewContent, "imgContentBg", QRect(0, 0, 345, 200));
    textMsgBody = new ui::TextView(viewContent);
    textMsgBody->setObjectName(QStringLiteral("textMsgBody"));
    textMsgBody->setGeometry(8, 8, 329, 184);
    textMsgBody->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // Hidden exactly while there is text.
    textMsgBody->setPlaceholder(QStringLiteral("请输入您的意见和建议"));
    // labTips is the text view's own placeholder label, restyled here rather than created.
    labTips = textMsgBody->placeholderLabel();
    labTips->setObjectName(QStringLiteral("labTips"));
    labTips->setFont(ui::Theme::systemFont(14));
    setView(v);
}

void CSPavoFeedbackViewController::viewDidLoad() {
    setTitle(QStringLiteral("意见反馈"));
    customizeBackBarItem(this);
    auto self = this;
    // The send bar item reaches onBtnSendClicked through a captured raw pointer to this
    // controller.
    customizeOkBarItemWithTarget(this, [self] { self->onBtnSendClicked(); }, QStringLiteral("发送"));
    imgContentBg->setImageNamed(QStringLiteral("v2-input_bg_家园互动.png"), kCaps10);
    textMsgBody->setFocus();
}

void CSPavoFeedbackViewController::onBtnSendClicked() {
    // Focus is dropped before the text is read. Only a text that is exactly empty is refused, so
    // whitespace alone is sent.
    textMsgBody->clearFocus();
    const QString text = textMsgBody->toPlainText();
    if (text.isEmpty()) {
        alert(QStringLiteral("不能发送空内容 ^_^"));
        return;
    }
    doSendText(text);
}

void CSPavoFeedbackViewController::doSendText(const QString& text) {
    waitingAlert(QStringLiteral("正在提交反馈..."));
    WFHttpClient* client = http();
    if (!client) return;
    // With no engine or no login info, the feedback is sent with an empty account name.
    auto login = engine() ? engine()->loginInfo() : nullptr;
    // The callbacks hold a shared pointer, so the controller stays alive until the reply arrives
    // even after it has been popped.
    auto self = std::static_pointer_cast<CSPavoFeedbackViewController>(shared_from_this());
    client->reqSendFeedback(
        login ? login->accountName() : QString(), text,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            // A status that did not succeed shows its error message and keeps the screen open.
            // Success thanks the user and pops back.
            if (const auto status = CSPavoInterpreter::decodeReplyStatus(reply); !status->succeeded()) {
                self->alert(status->errorMsg());
                return;
            }
            self->alert(QStringLiteral("谢谢您的反馈。"));
            if (auto* nav = self->navigationController()) nav->popViewControllerAnimated(true);
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

// ------------------------------------------------------------------ developer report

QString CSPavoDeveloperSettingsViewController::maskedKey(const QString& key) {
    // Keys of four characters or fewer, the empty key included, are returned whole. Longer ones
    // keep two characters at each end around eight asterisks, so "abcdefgh" becomes "ab********gh"
    // at any length.
    if (key.size() <= 4) return key;
    return key.left(2) + QStringLiteral("********") + key.right(2);
}

// Sections are joined with a blank line between them. They hold the current server's name and url,
// then push details with the masked api key (fields stay empty when there is no push channel),
// then a device token line only when the engine has a token, then the received notifications as
// one compact JSON line each.
QString CSPavoDeveloperSettingsViewController::report() const {
    CSPavoPreferences* prefs = engine() ? engine()->preferences() : nullptr;
    const QVariantMap profile = prefs ? prefs->getServerSettings() : QVariantMap();
    const auto& push = services().pushChannel;
    QStringList parts;
    parts << QStringLiteral("服务器信息:\n名称：%1\n地址：%2")
                 .arg(profile.value(QStringLiteral("name")).toString(), profile.value(QStringLiteral("url")).toString());
    parts << QStringLiteral("百度推送信息：\napi_key:%1\napp_id:%2\nuser_id:%3\nchannel_id:%4")
                 .arg(maskedKey(profile.value(QStringLiteral("baidu_api_key")).toString()),
                      push ? push->appId() : QString(), push ? push->userId() : QString(),
                      push ? push->channelId() : QString());
    if (engine() && !engine()->deviceToken().isEmpty())
        parts << QStringLiteral("DeviceToken: %1").arg(CSAppDelegate::deviceTokenText(engine()->deviceToken()));
    const QVariantList received = engine() ? engine()->receivedNotifications() : QVariantList();
    if (!received.isEmpty()) {
        // The header's own newline plus the join separator leaves two blank lines before the first
        // payload.
        parts << QStringLiteral("Push Notifications:\n");
        for (const QVariant& payload : received)
            parts << QString::fromUtf8(QJsonDocument::fromVariant(payload).toJson(QJsonDocument::Compact));
    }
    return parts.join(QStringLiteral("\n\n"));
}

void CSPavoDeveloperSettingsViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    textLog = new QPlainTextEdit(v);
    textLog->setObjectName(QStringLiteral("textLog"));
    // viewDidLoad fills this once, so the report does not refresh while the screen is shown.
    textLog->setReadOnly(true);
    column->addWidget(textLog);
    setView(v);
}

void CSPavoDeveloperSettingsViewController::viewDidLoad() {
    setTitle(QStringLiteral("开发者信息"));
    customizeBackBarItem(this);
    textLog->setPlainText(report());
}

// ------------------------------------------------------------------ server switch

void CSPavoDevSettingsViewController::loadView() {
    auto* v = page();
    labServerName = label(v, "labServerName", QRect(30, 30, 315, 30), 16);
    btnSwitchServer = button(v, "btnSwitchServer", QRect(30, 80, 315, 44), QStringLiteral("切换服务器"));
    btnSwitchServer->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, kCaps10);
    connect(btnSwitchServer, &QAbstractButton::clicked, this, [this] { onBtnSwitchServerClicked(); });
    auto* btnReport = linkButton(v, "btnReport", QRect(30, 140, 315, 30), QStringLiteral("查看推送与服务器信息"));
    // The report screen is reached through the storyboard segue with this identifier.
    connect(btnReport, &QAbstractButton::clicked, this,
            [this] { performSegueWithIdentifier(QStringLiteral("segue.devreport")); });
    setView(v);
}

void CSPavoDevSettingsViewController::viewDidLoad() {
    setTitle(QStringLiteral("开发者设置"));
    CSPavoPreferences* prefs = engine() ? engine()->preferences() : nullptr;
    // Read once here and reused by every later sheet.
    serverList = prefs ? prefs->getSupportServerSettingsList() : QVariantList();
    updateContent();
}

void CSPavoDevSettingsViewController::updateContent() {
    CSPavoPreferences* prefs = engine() ? engine()->preferences() : nullptr;
    // Shows the current server's name, or an empty label when there are no preferences.
    labServerName->setText(prefs ? prefs->getServerSettings().value(QStringLiteral("name")).toString() : QString());
}

void CSPavoDevSettingsViewController::onBtnSwitchServerClicked() {
    QStringList names;
    // Sheet titles follow serverList order. An entry without a name gives an empty title.
    for (const QVariant& s : serverList) names << s.toMap().value(QStringLiteral("name")).toString();
    auto self = std::static_pointer_cast<CSPavoDevSettingsViewController>(shared_from_this());
    auto* sheet = new ui::ActionSheet(QStringLiteral("请选择服务器"), QStringLiteral("取消"), QString(), names,
                                      [self](ui::ActionSheet* s, int index) {
                                          // The choice comes back as a title, not an index. An
                                          // index outside the titles yields an empty string, which
                                          // matches only entries whose name is empty or missing.
                                          self->actionSheetClickedButtonAtIndex(s->buttonTitles().value(index));
                                      });
    sheet->show();
}

void CSPavoDevSettingsViewController::actionSheetClickedButtonAtIndex(const QString& title) {
    CSPavoPreferences* prefs = engine() ? engine()->preferences() : nullptr;
    if (!prefs) return;
    // Captured before any tag is set, so the comparison below sees the settings as they were when
    // the sheet was answered.
    const QVariantMap before = prefs->getServerSettings();
    // Every entry with the chosen name is applied in turn. With duplicate names the last one's tag
    // stays set, and the exit alert can show once per match.
    for (const QVariant& entry : serverList) {
        const QVariantMap profile = entry.toMap();
        if (profile.value(QStringLiteral("name")).toString() != title) continue;
        prefs->setConfigTag(profile.value(QStringLiteral("tag")).toString());
        updateContent();
        // Exit is offered only when the settings read before the switch differ, in any key or
        // value, from the chosen entry.
        if (before != profile) alertToExit();
    }
}

void CSPavoDevSettingsViewController::alertToExit() {
    ui::Application* application = services().application;
    // The single button has index 0 and terminates the application with code 0. The application
    // pointer is taken from services when the alert is built.
    auto* a = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("服务器切换成功，程序即将退出"), QString(),
                                {QStringLiteral("退出程序")}, [application](ui::AlertView*, int index) {
                                    if (index == 0 && application) application->terminate(0);
                                });
    a->show();
}

void CSPavoDevSettingsViewController::onBtnBackClicked() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ------------------------------------------------------------------ child selection

CSPavoChildCell::CSPavoChildCell(QWidget* parent) : ui::TableViewCell(QStringLiteral("CSPavoChildCell"), parent) {
    imgChildPortrait = image(this, "imgChildPortrait", QRect(12, 4, 56, 56));
    labChildName = label(this, "labChildName", QRect(80, 20, 260, 24), 16);
}

void CSPavoSelectChildViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    column->setContentsMargins(0, 0, 0, 0);
    tableview = new ui::TableView(v);
    tableview->setObjectName(QStringLiteral("tableview"));
    column->addWidget(tableview);
    setView(v);
}

void CSPavoSelectChildViewController::viewDidLoad() {
    setTitle(QStringLiteral("切换宝宝"));
    customizeBackBarItem(this);
    relationships = engine() ? engine()->relationships() : QList<std::shared_ptr<CSPavoRelationshipInfo>>();
    tableview->setDataSource(this);
    tableview->setDelegate(this);
    tableview->setStyleSheet(QStringLiteral("background: transparent;"));
    tableview->reloadData();
}

int CSPavoSelectChildViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(relationships.size());
}

ui::TableViewCell* CSPavoSelectChildViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                                   ui::IndexPath indexPath) {
    auto* cell = static_cast<CSPavoChildCell*>(tv->dequeueReusableCellWithIdentifier(QStringLiteral("CSPavoChildCell")));
    if (!cell) {
        cell = new CSPavoChildCell;
        // A radius of 28 is half the 56 px portrait, which makes it round. It is set only on new
        // cells; reused cells keep it.
        cell->imgChildPortrait->setCornerRadius(28);
    }
    // A null relationship or child gives an empty name and an empty portrait URL, so the default
    // head image is shown.
    auto child = relationships.at(indexPath.row) ? relationships.at(indexPath.row)->child() : nullptr;
    cell->labChildName->setText(child ? child->nick() : QString());
    const QUrl portrait = engine() && child ? engine()->urlFromPath(child->portrait()) : QUrl();
    cell->imgChildPortrait->setImageWithURL(CSKit::URLByQiniuImageView(portrait, CSKit::kImageView256),
                                            ui::ImageResources::named(QStringLiteral("default_child_head_icon.png")),
                                            ui::ImageView::RetryFailed | ui::ImageView::LowPriority);
    return cell;
}

void CSPavoSelectChildViewController::tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) {
    // Rows outside the list, or a missing engine, are ignored. Otherwise the chosen relationship
    // becomes current, a success alert shows and the screen pops.
    if (indexPath.row < 0 || indexPath.row >= relationships.size() || !engine()) return;
    engine()->setCurrentRelationship(relationships.at(indexPath.row));
    alert(QStringLiteral("切换成功"));
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}
