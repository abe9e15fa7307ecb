/*
 * The parent app's home screen: a child header, a grid of module buttons with badges, and a row of
 * settings, school and offers buttons. viewDidLoad fetches school info and then builds the grid.
 * On the next turn it fetches relationships, whose chosen handler opens any pending notification.
 * Engine property observations then drive the badges, the header and notification handling.
 * updateUI is the shared refresh of header text, portrait, offers button and chat badge. Module
 * taps pass a membership check, then clear the badge and segue, open chat, or load a video member
 * before the camera segue.
 */
#include "pavo/home/CSPavoMainViewController.h"

#include "HomeSupport.h"
#include "pavo/home/CSPavoAboutSchoolViewController.h"
#include "pavo/home/CSPavoDatePickerViewController.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include <pavo/appshell/CSKit.h>

#include <pavo/appcore/CSPavoBadges.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoSessionStart.h>
#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/UrlHelpers.h>
#include <pavo/appcore/WFHttpClient.h>
#include <pavo/appcore/WFSchoolConfigData.h>
#include <pavo/appcore/WFSessionDataModel.h>

#include <pavo/foundation/Log.h>
#include <pavo/foundation/NotificationCenter.h>
#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/SpacedLabel.h>
#include <pavo/ui/AlertBanner.h>
#include <pavo/ui/AlertView.h>
#include <pavo/ui/Application.h>
#include <pavo/ui/PopupPresenter.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>
#include <pavo/ui/Window.h>

#include <QBuffer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString kLog = QStringLiteral("home");

// Links an engine badge property to a module type and the banner text shown when that badge rises;
// the chat entry has an empty banner.
struct BadgeKey {
    const char* key;
    qint64 type;
    const char* banner;
};
// Read both for the observations set up in viewDidLoad and for the banner lookup in
// onBadgeChanged; type 4 has no entry, so its badge is never driven from here.
const BadgeKey kBadgeKeys[] = {
    {"badgeOfNews", 0, "您收到新的校园公告"},     {"badgeOfRecipe", 1, "您收到新的每周食谱"},
    {"badgeOfCheckin", 2, "您收到新的接送消息"},  {"badgeOfSchedule", 3, "您收到新的课程表"},
    {"badgeOfChating", 5, ""},                    {"badgeOfAssess", 6, "您收到新的在园表现"},
};

// The prompt shown to free members who tap a module their plan does not include; types with no
// text show nothing.
QString invitationText(qint64 type) {
    switch (type) {
    case 1: return QStringLiteral("您想知道宝贝每天的膳食吗？赶快联系幼儿园开通此功能吧！");
    case 3: return QStringLiteral("您想知道宝贝每天的学习内容吗？赶快联系幼儿园开通此功能吧！");
    case 4: return QStringLiteral("您想看看老师布置了什么亲子作业吗？赶快联系幼儿园开通此功能吧！");
    case 5: return QStringLiteral("您想随时和老师零距离沟通吗？赶快联系幼儿园开通此功能吧！");
    case 6: return QStringLiteral("您想看看老师对宝贝在幼儿园的表现有什么评价吗？赶快联系幼儿园开通此功能吧！");
    case 7: return QStringLiteral("您想记录下宝贝在幼儿园的点点滴滴吗？赶快联系幼儿园开通此功能吧！");
    case 8: return QStringLiteral("您想随时看到宝贝在做什么吗？赶快联系幼儿园开通此功能吧！");
    case 9: return QStringLiteral("您想查看校车的行驶情况吗？赶快联系幼儿园开通此功能吧！");
    default: return {};
    }
}

bool complete(const std::shared_ptr<CSPavoVideoMember>& member) {
    // A video member is usable only with a non-empty account and password; null counts as
    // unusable.
    return member && !member->account().isEmpty() && !member->password().isEmpty();
}

}  // namespace

CSPavoMainViewController::CSPavoMainViewController() = default;

CSPavoMainViewController::~CSPavoMainViewController() {
    // Removes the notification observer, the engine observations and any pending run-loop
    // performs, so none of them can call into a destroyed controller.
    pavo::NotificationCenter::defaultCenter().removeObserver(this);
    for (auto& o : observations_) o.cancel();
    pavo::RunLoop::main().cancelPerforms(this);
}

void CSPavoMainViewController::openQXIM(const std::shared_ptr<WFIMNotificationUserInfo>& payload) {
    ui::NavigationController* nav = navigationController();
    if (!nav) return;
    ui::ViewControllerPtr chatList;
    for (const auto& screen : nav->viewControllers()) {
        // An existing chat list already on the stack is reused by popping back to it, rather than
        // pushing a second one.
        if (dynamic_cast<CSChatListRole*>(screen.get())) {
            chatList = screen;
            break;
        }
    }
    if (chatList) {
        nav->popToViewController(chatList.get(), true);
    } else {
        // The chat screens register their list in the "IM" interface file.
        auto im = ui::Storyboard::storyboardWithName(QStringLiteral("IM"));
        chatList = im ? im->instantiateViewControllerWithIdentifier(
                            QString::fromLatin1(CSChatListRole::kChatListIdentifier))
                      : nullptr;
        auto* role = dynamic_cast<CSChatListRole*>(chatList.get());
        if (!role) {
            pavo::Log::warning(kLog, QStringLiteral("no chat list in the interface files"));
            return;
        }
        auto session = WFSessionDataModel::thisSession();
        const bool groupChat = session && session->schoolConfig() && session->schoolConfig()->schoolGroupChat();
        // With school group chat enabled, the list shows two more conversation types.
        role->setDisplayConversationTypes(groupChat ? QList<int>{1, 2, 3, 6} : QList<int>{1, 6});
        nav->pushViewController(chatList, true);
    }
    // chatList here was either found by the same dynamic_cast or checked through role, so the cast
    // is non-null.
    if (payload) dynamic_cast<CSChatListRole*>(chatList.get())->openChat(payload);
}

QString CSPavoMainViewController::segueForModule(qint64 type) {
    static const QStringList segues{
        QStringLiteral("segue.newslist"), QStringLiteral("segue.recipe"),  QStringLiteral("segue.checkin"),
        QStringLiteral("segue.schedule"), QStringLiteral("segue.assignment"), QStringLiteral("segue.chating"),
        QStringLiteral("segue.assess"),   QStringLiteral("segue.history"), QStringLiteral("segue.cctv"),
        QStringLiteral("segue.bus")};
    // The list index is the module type, so type 8 gives segue.cctv. A type outside 0..9 gives an
    // empty identifier, which performSegue only logs.
    return type >= 0 && type < segues.size() ? segues.at(type) : QString();
}

void CSPavoMainViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    root->resize(ui::Theme::windowSize().width(), ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight());
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    viewChildContainer = new QWidget(root);
    viewChildContainer->setObjectName(QStringLiteral("viewChildContainer"));
    viewChildContainer->setFixedHeight(90);
    auto* header = new QHBoxLayout(viewChildContainer);
    header->setContentsMargins(15, 10, 15, 10);
    imgChildPortrait = new ui::ImageView(viewChildContainer);
    imgChildPortrait->setObjectName(QStringLiteral("imgChildPortrait"));
    imgChildPortrait->setFixedSize(70, 70);
    // Round, with a white border.
    imgChildPortrait->setCornerRadius(imgChildPortrait->width() / 2.0);
    imgChildPortrait->setBorder(2, Qt::white);
    auto* nick = new ui::SpacedLabel(viewChildContainer);
    nick->setLineSpacing(8);
    labChildNick = nick;
    labChildNick->setObjectName(QStringLiteral("labChildNick"));
    labChildNick->setFont(ui::Theme::systemFont(17, true));
    header->addWidget(imgChildPortrait);
    labChildNick->setWordWrap(true);
    header->addWidget(labChildNick, 1);
    btnChildMenu_ = new ui::Button(viewChildContainer);
    btnChildMenu_->setObjectName(QStringLiteral("btnChildMenu"));
    // The menu button is created last and spans the whole 90-high header, so it lies above the
    // portrait and label and takes every tap on the header.
    btnChildMenu_->setGeometry(0, 0, ui::Theme::windowSize().width(), 90);
    connect(btnChildMenu_, &QAbstractButton::clicked, this, [this] { onBtnShowChildMenuListClicked(); });
    layout->addWidget(viewChildContainer);

    scrollContent = new QScrollArea(root);
    scrollContent->setObjectName(QStringLiteral("scrollContent"));
    scrollContent->setFrameShape(QFrame::NoFrame);
    scrollContent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollContent->setWidgetResizable(false);
    layout->addWidget(scrollContent, 1);

    auto* buttons = new QWidget(root);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(15, 8, 15, 12);
    btnSettings = new ui::Button(QStringLiteral("设置"), buttons);
    btnSettings->setObjectName(QStringLiteral("btnSettings"));
    btnSchoolInfo = new ui::Button(QStringLiteral("学校简介"), buttons);
    btnSchoolInfo->setObjectName(QStringLiteral("btnSchoolInfo"));
    btnClassInfo = new ui::Button(QStringLiteral("优惠活动"), buttons);
    btnClassInfo->setObjectName(QStringLiteral("btnClassInfo"));
    for (ui::Button* b : {btnSettings.data(), btnSchoolInfo.data(), btnClassInfo.data()}) {
        b->setTitleColor(ui::Theme::barTintColor());
        row->addWidget(b);
    }
    badgeCommercial = new ui::BadgeView(btnClassInfo, QPoint(-10, 10));
    // Set once: opening the offers clears it, refreshes only show or hide it.
    badgeCommercial->setBadgeText(QStringLiteral("新"));
    layout->addWidget(buttons);
    connect(btnSettings, &QAbstractButton::clicked, this, [this] { onBtnSettingsClicked(); });
    connect(btnSchoolInfo, &QAbstractButton::clicked, this, [this] { onBtnSchoolInfoClicked(); });
    connect(btnClassInfo, &QAbstractButton::clicked, this, [this] { onBtnClassInfoClicked(); });
    setView(root);
}

void CSPavoMainViewController::viewDidLoad() {
    setTitle(QStringLiteral("首页"));  // the bar's title and the statistics' page name
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    // The grid is built only after school info arrives, because its hideVideo property decides
    // whether the last module exists.
    doGetSchoolInfo([self] { self->setupModules(); });
    if (auto* engine = home_.engine()) {
        observations_.push_back(pavo::observe(engine, "currentRelationship", this,
                                              [this](const QVariant&) { onCurrentRelationshipChanged(); }));
        for (const BadgeKey& k : kBadgeKeys) {
            const char* key = k.key;
            const qint64 type = k.type;
            // key and type are copied into each handler; key points to a string literal in
            // kBadgeKeys, so it stays valid.
            observations_.push_back(pavo::observe(engine, key, this, [this, key, type](const QVariant& value) {
                onBadgeChanged(key, type, value.toLongLong());
            }));
        }
        observations_.push_back(pavo::observe(engine, "pendingNotificationInfo", this,
                                              [this](const QVariant&) { handlePendingNotification(); }));
    }
    // The relationship fetch is deferred to the next turn of the run loop instead of running
    // inside viewDidLoad.
    home::performNextTurn(this, &CSPavoMainViewController::getRelationshipInfos);
    updateUI(true);
    // With no child yet, the header and the offers badge stay hidden until
    // onCurrentRelationshipChanged or updateUI changes that.
    if (!home_.currentChild()) {
        viewChildContainer->hide();
        badgeCommercial->hide();
    }
    showIntroViewsIfNeeded();
    pavo::NotificationCenter::defaultCenter().addObserver(
        this, ui::Application::kWillEnterForegroundNotification,
        [this](const pavo::Notification&) { appWillEnterForeground(); });
}

void CSPavoMainViewController::appWillEnterForeground() { updateUI(true); }

void CSPavoMainViewController::viewWillAppear(bool) {
    CSPavoPreferences* prefs = home_.preferences();
    if (prefs && prefs->enabledCommercial()) {
        // When offers are on, only their status is refreshed. Otherwise the contractor list is
        // reloaded, and its completion refreshes the status.
        updateCommercialStatus();
    } else {
        // Sent from the main thread: every request starts there.
        reloadContractorItemDataList();
    }
    updateUI(true);
}

void CSPavoMainViewController::reloadContractorItemDataList() {
    if (auto* start = home_.sessionStart()) start->reloadContractorItemDataList(offersEnabledHandler());
}

void CSPavoMainViewController::reloadActivityItemDataList() {
    if (auto* start = home_.sessionStart()) start->reloadActivityItemDataList(offersEnabledHandler());
}

std::function<void()> CSPavoMainViewController::offersEnabledHandler() {
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    // The returned handler holds a strong pointer to the controller until the reload calls it.
    return [self] { self->updateCommercialStatus(); };
}

void CSPavoMainViewController::showIntroViewsIfNeeded() {
    CSPavoPreferences* prefs = home_.preferences();
    // The intro is shown until introDidFinish sets the shown flag.
    if (prefs && !prefs->guideHomeShown()) showIntroViews();
}

void CSPavoMainViewController::showIntroViews() {
    // Hosted on the navigation controller's view when there is one, so the intro also covers the
    // bar.
    QWidget* host = navigationController() ? navigationController()->view() : view();
    intro_ = new ui::IntroPages({ui::ImageResources::named(QStringLiteral("v2_8-guide-home"))}, host);
    intro_->setDelegate(this);
    intro_->showInView(host, 0.0);
}

void CSPavoMainViewController::introDidFinish(ui::IntroPages*) {
    if (CSPavoPreferences* prefs = home_.preferences()) prefs->setGuideHomeShown(true);
}

void CSPavoMainViewController::viewDidAppear(bool) {
    if (scrollContent) scrollContent->verticalScrollBar()->show();
    home_.beginLogPageView(title());
}

void CSPavoMainViewController::viewDidDisappear(bool) { home_.endLogPageView(title()); }

// ---------------------------------------------------------------- grid

void CSPavoMainViewController::setupModules() {
    // Each entry is name, image and module type; the order sets grid positions, three per row.
    static const QList<QVariantList> all{
        {QStringLiteral("校园公告"), QStringLiteral("v2-校园公告.png"), 0},
        {QStringLiteral("课程表"), QStringLiteral("v2-课程表.png"), 3},
        {QStringLiteral("每周食谱"), QStringLiteral("v2-每周食谱.png"), 1},
        {QStringLiteral("家园互动"), QStringLiteral("v2-家园互动.png"), 5},
        {QStringLiteral("成长经历"), QStringLiteral("v2-成长经历.png"), 7},
        {QStringLiteral("接送消息"), QStringLiteral("v2-接送消息.png"), 2},
        {QStringLiteral("在园表现"), QStringLiteral("v2-在园表现.png"), 6},
        {QStringLiteral("校车接送"), QStringLiteral("v2-校车接送.png"), 9},
        {QStringLiteral("看宝宝"), QStringLiteral("v2-看宝宝.png"), 8},
    };
    _moduleInfos = all;
    // hideVideo drops only the last entry, which is type 8.
    if (schoolInfo_ && schoolInfo_->hasProperty(QStringLiteral("hideVideo"))) _moduleInfos.removeLast();
    // Badges are rebuilt along with the buttons, so badgeViewForModule only finds modules that are
    // present.
    _badges.clear();
    if (!scrollContent) return;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("gridContent"));
    const int viewWidth = view()->width() > 0 ? view()->width() : ui::Theme::windowSize().width();
    // The grid spans the whole width; the scroll area's viewport has no
    // final size before the first layout pass, so it cannot be asked here.
    const int areaWidth = viewWidth;
    // For a width of 320: side = 90, gap = (320-270)/4 = 12.5 and pitch = 101.25. Columns start at
    // x 12.5, 115 and 217.5, and rows at y 15, 116.25 and 217.5. Nine modules give lastY 217.5 and
    // a content height of 217.5+90+11.25 = 318.75, rounded to 319.
    const double side = (viewWidth - 50) / 3.0;
    const double gap = (areaWidth - 3 * side) / 4.0;
    const double pitch = side + side / 8.0;
    double lastY = -1;
    for (int i = 0; i < _moduleInfos.size(); ++i) {
        const QVariantList& entry = _moduleInfos.at(i);
        const qint64 type = entry.at(2).toLongLong();
        const int column = i % 3;
        const int row = i / 3;
        const double x = gap + (side + gap) * column;
        const double y = pitch * row + 15;
        auto* button = new ui::Button(content);
        button->setObjectName(QStringLiteral("module_%1").arg(type));
        button->setAccessibleName(entry.at(0).toString());
        button->setBackgroundImageNamed(entry.at(1).toString());
        // The tag property carries the module type to onBtnModulesClicked.
        button->setProperty("tag", type);
        button->setGeometry(qRound(x), qRound(y), qRound(side), qRound(side));
        connect(button, &QAbstractButton::clicked, this, [this, button] { onBtnModulesClicked(button); });
        auto* badge = new ui::BadgeView(button, QPoint(-5, 5));
        // Each badge is tagged with its module type so badgeViewForModule can find it; its target
        // is the button it sits on.
        badge->setTag(type);
        _badges.append(badge);
        lastY = y;
    }
    const double height = _moduleInfos.isEmpty() ? side / 8.0 : lastY + side + side / 8.0;
    content->resize(areaWidth, qRound(height));
    scrollContent->setWidget(content);
    gridContent_ = content;
    scrollContent->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QList<ui::Button*> CSPavoMainViewController::moduleButtons() const {
    QList<ui::Button*> out;
    for (const auto& badge : _badges) {
        // The grid buttons are recovered through the badges, since each badge's target is its
        // button.
        if (badge) out << static_cast<ui::Button*>(badge->target());
    }
    return out;
}

ui::BadgeView* CSPavoMainViewController::badgeViewForModule(qint64 type) const {
    for (const auto& badge : _badges) {
        if (badge && badge->tag() == type) return badge;
    }
    return nullptr;
}

bool CSPavoMainViewController::checkModuleTypeForMemberStatus(qint64 type) {
    auto login = home_.loginInfo();
    const QString status = login ? login->memberStatus() : QString();
    // Paid members get every module. Free members get types 0 and 2, and other types show the
    // invitation when it has text. Any other status, including no login, refuses silently.
    if (status == QStringLiteral("paid")) return true;
    if (status == QStringLiteral("free")) {
        if (type == 0 || type == 2) return true;
        const QString text = invitationText(type);
        if (!text.isEmpty()) home_.alert(text);
        return false;
    }
    return false;
}

void CSPavoMainViewController::performSegue(const QString& identifier) {
    if (!performSegueWithIdentifier(identifier))
        pavo::Log::warning(kLog, QStringLiteral("no screen behind %1 yet").arg(identifier));
}

void CSPavoMainViewController::onBtnModulesClicked(ui::Button* sender) {
    auto* engine = home_.engine();
    // Without a current relationship, every module tap only shows the no-child alert.
    if (!engine || !engine->currentRelationship()) {
        if (auto* a = home_.app) a->alertNoChild();
        return;
    }
    const qint64 type = sender ? sender->property("tag").toLongLong() : -1;
    if (type < 0 || type > 9) return;
    if (!checkModuleTypeForMemberStatus(type)) return;
    switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 6: {
        // The module's badge property is reset to zero before the segue; types without a property
        // name skip the reset.
        if (const char* key = CSPavoBadgeChecks::badgePropertyName(type)) engine->setProperty(key, qint64(0));
        performSegue(segueForModule(type));
        break;
    }
    case 5:
        openQXIM(nullptr);
        break;
    case 8:
        // If either the own or the demonstration video member is usable, the camera screen opens
        // now. Otherwise _actionToCCTV marks the tap, and the loaded handler performs the segue
        // after the reload.
        if (complete(videoMember_) || complete(defaultVideoMember_)) {
            performSegue(segueForModule(8));
        } else {
            _actionToCCTV = true;
            home::performNextTurn(this, &CSPavoMainViewController::reloadVideoMember);
        }
        break;
    default:
        performSegue(segueForModule(type));
        break;
    }
}

void CSPavoMainViewController::onBadgeChanged(const char* key, qint64 type, qint64 value) {
    // The chat badge is ignored here; updateUI sets it from the messaging client's unread count
    // instead.
    if (qstrcmp(key, "badgeOfChating") == 0) return;
    ui::BadgeView* badge = badgeViewForModule(type);
    if (!badge) return;
    if (value >= 1) {
        badge->setBadgeText(QStringLiteral("新"));
        // A banner shows for every table entry of this type, and the table has one entry per type.
        for (const BadgeKey& k : kBadgeKeys) {
            if (k.type == type) showBanner(QString::fromUtf8(k.banner));
        }
    } else {
        badge->setBadgeText(QString());
    }
}

void CSPavoMainViewController::showBanner(const QString& text) {
    QWidget* window = ui::Window::keyWindow();
    if (!window && view()) window = view()->window();
    auto* banner = new ui::AlertBanner(window, QStringLiteral("您有新的通知"), text);
    banner->setSecondsToShow(2.0);
    banner->show();
    ui::SystemSound::play(4095);
    ui::SystemSound::play(1007);
}

void CSPavoMainViewController::reloadVideoMember() {
    if (auto* start = home_.sessionStart()) start->reloadVideoMember(videoMemberHandlers());
}

void CSPavoMainViewController::reloadDefaultVideoMember() {
    if (auto* start = home_.sessionStart()) start->reloadDefaultVideoMember(videoMemberHandlers());
}

CSPavoSessionStart::VideoMemberHandlers CSPavoMainViewController::videoMemberHandlers() {
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    CSPavoSessionStart::VideoMemberHandlers handlers;
    handlers.asking = [self](bool) {
        // The waiting alert shows only for a reload started by a camera tap, not for the
        // background reload of paid members.
        if (self->_actionToCCTV) self->home_.waitingAlert(QStringLiteral("请求数据中"));
    };
    handlers.loaded = [self](bool demonstration, std::shared_ptr<CSPavoVideoMember> member) {
        (demonstration ? self->defaultVideoMember_ : self->videoMember_) = std::move(member);
        self->home_.hideAlert();
        // The segue follows only a pending camera tap; prepareForSegue clears the flag again.
        if (self->_actionToCCTV) self->performSegue(segueForModule(8));
    };
    handlers.failed = [self](bool demonstration) {
        // A failed own-account load just hides the alert; only a failed demonstration load tells
        // the user the feature is not enabled.
        if (!demonstration) {
            self->home_.hideAlert();
            return;
        }
        self->home_.alert(QStringLiteral(
            "还未开通看宝宝功能，该功能可以让家长通过视频，实时查看孩子在幼儿园的动态,如有需要请联系幼儿园开通。"));
    };
    return handlers;
}

void CSPavoMainViewController::prepareForSegue(ui::Segue& segue, const ui::Sender&) {
    if (segue.identifier() == QStringLiteral("segue.aboutschool")) {
        if (auto about = segue.destination<CSPavoAboutSchoolViewController>()) about->setSchoolInfo(schoolInfo_);
    } else if (segue.identifier() == QStringLiteral("segue.cctv")) {
        // The camera list takes the own account, else the demonstration one.
        auto* cameras = dynamic_cast<CSCameraListRole*>(segue.destinationViewController().get());
        // The own account is preferred and opens as non-trial; the demonstration account opens as
        // trial. With neither usable, the camera screen gets no member.
        if (cameras && complete(videoMember_)) {
            cameras->setVideoMember(videoMember_);
            cameras->setIsTrail(false);
        } else if (cameras && complete(defaultVideoMember_)) {
            cameras->setVideoMember(defaultVideoMember_);
            cameras->setIsTrail(true);
        }
        // The pending-tap flag is cleared whichever member was passed, so a later reload does not
        // open the screen again.
        _actionToCCTV = false;
    }
}

void CSPavoMainViewController::onBtnSettingsClicked() {
    if (home_.currentChild()) performSegue(QStringLiteral("segue.settings3"));
    else if (auto* a = home_.app) a->alertNoChild();
}

void CSPavoMainViewController::onBtnSchoolInfoClicked() {
    if (schoolInfo_) {
        performSegue(QStringLiteral("segue.aboutschool"));
        return;
    }
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    // Without school info yet, it is fetched first and the segue runs in its completion.
    doGetSchoolInfo([self] { self->performSegue(QStringLiteral("segue.aboutschool")); });
}

void CSPavoMainViewController::onBtnClassInfoClicked() {
    CSPavoPreferences* prefs = home_.preferences();
    // With offers disabled, this button does nothing.
    if (!prefs || !prefs->enabledCommercial()) return;
    if (!home_.currentChild()) {
        if (auto* a = home_.app) a->alertNoChild();
        return;
    }
    auto commercial = ui::Storyboard::storyboardWithName(QStringLiteral("Commercial"));
    auto screen = commercial ? commercial->instantiateInitialViewController() : nullptr;
    if (screen && navigationController()) navigationController()->pushViewController(screen, true);
    // Clearing the text makes the next updateUI hide the offers badge, since visibility follows
    // non-empty text.
    if (badgeCommercial) badgeCommercial->setBadgeText(QString());
}

// ---------------------------------------------------------------- start-up chain

void CSPavoMainViewController::doGetSchoolInfo(std::function<void()> completion) {
    auto* start = home_.sessionStart();
    if (!start) return;
    home_.waitingAlert(QStringLiteral("获取信息中..."));
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    // getSchoolInfo returns false when nothing is sent, and then the waiting alert is hidden here.
    // A null info shows the no-school alert and skips completion, leaving the grid unbuilt.
    const bool sent = start->getSchoolInfo(
        [self, completion](std::shared_ptr<CSPavoSchoolInfo> info) {
            if (!info) {
                self->home_.alert(QStringLiteral("无学校信息"));
                return;
            }
            self->schoolInfo_ = std::move(info);
            self->home_.hideAlert();
            if (completion) completion();
        },
        [home = home_](const WFHttpError& error) { home.alert(error.localizedDescription); });
    if (!sent) home_.hideAlert();
}

void CSPavoMainViewController::getRelationshipInfos() {
    auto* start = home_.sessionStart();
    if (!start) return;
    home_.waitingAlert(QStringLiteral("获取宝宝信息"));
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    CSPavoSessionStart::RelationshipHandlers handlers;
    handlers.chosen = [self](const std::shared_ptr<CSPavoRelationshipInfo>&) {
        self->home_.hideAlert();
        self->handlePendingNotification();
    };
    handlers.none = [home = home_] { home.alert(QStringLiteral("没有关联宝宝信息")); };
    handlers.failed = [home = home_](const WFHttpError& error) { home.alert(error.localizedDescription); };
    // The handlers own the outcome once the request is sent; a request that was not sent just
    // hides the waiting alert.
    if (!start->getRelationshipInfos(std::move(handlers))) home_.hideAlert();
}

void CSPavoMainViewController::joinGroup(qint64 schoolId, qint64 classId) {
    if (auto* start = home_.sessionStart()) start->joinGroup(schoolId, classId);
}

void CSPavoMainViewController::handlePendingNotification() {
    auto* engine = home_.engine();
    // Without a relationship the payload is kept; the chosen handler of getRelationshipInfos calls
    // this again.
    if (!engine || engine->pendingNotificationInfo().isEmpty() || !engine->currentRelationship()) return;
    const QVariantMap payload = engine->pendingNotificationInfo();
    // The pending payload is cleared before it is handled, so each payload opens at most once.
    engine->setPendingNotificationInfo({});
    // A payload with a "qx" entry opens chat. Any other payload is decoded as a check-in record
    // and pushed on a details screen, and one that does not decode is dropped.
    if (payload.contains(QStringLiteral("qx"))) {
        openQXIM(WFIMNotificationUserInfo::instanceWithDictionary(payload.value(QStringLiteral("qx"))));
        return;
    }
    auto record = CSPavoInterpreter::decodeCheckInOutLogInfo(payload);
    if (!record) return;
    auto sb = storyboard();
    auto screen = sb ? std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(
                           sb->instantiateViewControllerWithIdentifier(QStringLiteral("CSPavoNewsDetailsViewController")))
                     : nullptr;
    if (!screen || !navigationController()) return;
    screen->setTitle(QStringLiteral("刷卡信息"));
    screen->setCheckInOutLogInfo(record);
    navigationController()->pushViewController(screen, true);
}

void CSPavoMainViewController::onCurrentRelationshipChanged() {
    updateUI(true);
    auto child = home_.currentChild();
    if (!child) {
        if (viewChildContainer) viewChildContainer->hide();
        return;
    }
    if (auto* engine = home_.engine()) engine->checkUpdatesOfTier(false);
    auto login = home_.loginInfo();
    // Only paid members preload the video member, on the next turn.
    if (login && login->memberStatus() == QStringLiteral("paid"))
        home::performNextTurn(this, &CSPavoMainViewController::reloadVideoMember);
    if (viewChildContainer) viewChildContainer->show();
}

void CSPavoMainViewController::updateUI(bool refresh) {
    auto child = home_.currentChild();
    CSPavoPreferences* prefs = home_.preferences();
    const bool offers = prefs && prefs->enabledCommercial();
    // Before loadView has built the header there is nothing to update.
    if (!labChildNick) return;
    if (child) {
        QString className = CSKit::trim(child->className());
        // A blank class name, after trimming, falls back to the default class text.
        if (className.isEmpty()) className = QStringLiteral("默认班级");
        // With offers on, the label has three lines ending with the class name, and the button is
        // titled for offers. Otherwise the class name moves onto the button.
        if (offers) {
            labChildNick->setText(child->displayNick() + QStringLiteral("\r\n") + child->displayAge() +
                                  QStringLiteral("\r\n") + className);
            btnClassInfo->setTitle(QStringLiteral("亲子优惠"));
            badgeCommercial->setVisible(!badgeCommercial->badgeText().isEmpty());
        } else {
            labChildNick->setText(child->displayNick() + QStringLiteral("\r\n") + child->displayAge());
            btnClassInfo->setTitle(className);
            badgeCommercial->hide();
        }
        // With refresh NO the picture shown stays as the placeholder.
        QPixmap placeholder = ui::ImageResources::named(QStringLiteral("default_child_head_icon.png"));
        if (!refresh && !imgChildPortrait->image().isNull()) placeholder = imgChildPortrait->image();
        ui::ImageView::Options options = ui::ImageView::RetryFailed | ui::ImageView::LowPriority;
        // Both modes retry failed loads at low priority; refresh also reloads over any cached copy
        // of the portrait.
        if (refresh) options |= ui::ImageView::RefreshCached;
        imgChildPortrait->setImageWithURL(home_.resizedImageUrl(child->portrait(), CSKit::kImageView256), placeholder,
                                          options);
    } else {
        labChildNick->setText(QString());
        imgChildPortrait->setImage(QPixmap());
        btnClassInfo->setTitle(offers ? QStringLiteral("亲子优惠") : QStringLiteral("默认班级"));
    }
    if (ui::BadgeView* chat = badgeViewForModule(5)) {
        CSMessagingPort* im = home_.services() ? home_.services()->imClient.get() : nullptr;
        // The chat badge shows the new mark whenever the messaging client reports at least one
        // unread message.
        chat->setBadgeText(im && im->getTotalUnreadCount() >= 1 ? QStringLiteral("新") : QString());
    }
}
