/*
 * Shows a child's in-school assessment records as eight rating items in a 4×2 grid of image
 * buttons, each with a star strip below it, plus a tips label and a comments area. viewDidLoad
 * builds the grid through setupAssessModules and then calls doGetAssesses. onAssesses decodes the
 * reply into assesses_ and renders the first record with updateWithAssessInfo. The previous and
 * next buttons move currentAssessIndex_ through assesses_ via stepTo, and tapping an item shows
 * its description in the tips label. setupAssessModules reads the root view's width and moves the
 * tips and comments containers below the grid, so it must run after loadView.
 */
#include "pavo/home/CSPavoAssessViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

#include <algorithm>

namespace {

// One assessment item: a display title, a background image name and the description shown in the
// tips label, all as UTF-8 literals.
struct Item {
    const char* title;
    const char* image;
    const char* description;
};

// The eight items in display order. An item's index is its number: ratingOf maps it to a record
// field and the item's button click passes it to onBtnAssessesClicked, so reordering this table
// needs a matching change in ratingOf.
const Item kItems[] = {
    {"情绪", "v2-情绪.png", "情绪：情绪稳定、适应集体生活、乐于亲近老师和同学。"},
    {"进餐", "v2-进餐.png", "进餐：能愉快的进餐、不挑食、能吃完一份饭菜。"},
    {"睡觉", "v2-睡觉.png", "睡觉：能安静的就寝、正确地穿脱衣帽和鞋袜、按时起床。"},
    {"集体活动", "v2-集体活动.png", "集体活动：乐于参加各种集体活动、注意力集中、能积极发言。"},
    {"游戏", "v2-游戏.png", "游戏：喜欢玩游戏、能与同学分享玩具，学习并遵守游戏规则。"},
    {"锻炼", "v2-锻炼.png", "锻炼：喜欢参加体育活动、能坚持锻炼身体、并注意运动安全。"},
    {"自我服务", "v2-自我服务.png", "自我服务：能自己收拾整理玩具和用具、自己入厕。"},
    {"礼貌", "v2-礼貌.png", "礼貌：对人有礼貌、会主动使用礼貌用语、尊重他人、不打扰别人。"},
};

// The record's rating of item `number`, in the items' order.
qint64 ratingOf(const CSPavoAssessInfo& r, int number) {
    // Any number outside 0..7 gives -1, which ratingImage turns into an empty name and so a blank
    // star strip.
    switch (number) {
    case 0: return r.emotion();
    case 1: return r.dining();
    case 2: return r.rest();
    case 3: return r.activity();
    case 4: return r.game();
    case 5: return r.exercise();
    case 6: return r.selfcare();
    case 7: return r.manner();
    default: return -1;
    }
}

// Image each star strip shows before any record has been loaded.
const QString kStarBackground = QStringLiteral("v2-bg_1.png");

}  // namespace

CSPavoAssessViewController::CSPavoAssessViewController(CSSchoolDayServices services)
    : services_(std::move(services)) {}

CSPavoAssessViewController::~CSPavoAssessViewController() = default;

// Builds the widgets with fixed geometry from the theme's window width. The tips and comments
// containers start at y 0 and are moved below the grid later by setupAssessModules.
void CSPavoAssessViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    const int w = ui::Theme::windowSize().width();
    root->resize(w, ui::Theme::windowSize().height() - ui::Theme::navigationBarHeight());

    labDate = new QLabel(root);
    labDate->setObjectName(QStringLiteral("labDate"));
    labDate->setAlignment(Qt::AlignCenter);
    labDate->setFont(ui::Theme::systemFont(15, true));
    // The date label fills the space between the two 64-pixel buttons and leaves 80 pixels clear
    // at each side; a 320-wide window gives it 160.
    labDate->setGeometry(80, 8, w - 160, 30);
    btnPrevious = new ui::Button(QStringLiteral("上一个"), root);
    btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
    btnPrevious->setGeometry(10, 8, 64, 30);
    btnNext = new ui::Button(QStringLiteral("下一个"), root);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setGeometry(w - 74, 8, 64, 30);
    for (ui::Button* b : {btnPrevious, btnNext}) b->setTitleColor(ui::Theme::barTintColor());

    viewTipsContainer = new QWidget(root);
    viewTipsContainer->setObjectName(QStringLiteral("viewTipsContainer"));
    viewTipsContainer->setGeometry(10, 0, w - 20, 56);
    labTips = new QLabel(viewTipsContainer);
    labTips->setObjectName(QStringLiteral("labTips"));
    labTips->setWordWrap(true);
    labTips->setFont(ui::Theme::systemFont(13));
    labTips->setGeometry(0, 0, w - 20, 56);

    viewCommentsContainer = new QWidget(root);
    viewCommentsContainer->setObjectName(QStringLiteral("viewCommentsContainer"));
    viewCommentsContainer->setGeometry(10, 0, w - 20, 140);
    auto* comments = new QVBoxLayout(viewCommentsContainer);
    comments->setContentsMargins(0, 0, 0, 0);
    labPublisher = new QLabel(viewCommentsContainer);
    labPublisher->setObjectName(QStringLiteral("labPublisher"));
    labPublisher->setFont(ui::Theme::systemFont(13, true));
    labComments = new QLabel(viewCommentsContainer);
    labComments->setObjectName(QStringLiteral("labComments"));
    labComments->setWordWrap(true);
    labComments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labComments->setFont(ui::Theme::systemFont(13));
    comments->addWidget(labPublisher);
    // Stretch factor 1 gives the comments label all the container height left under the publisher
    // line.
    comments->addWidget(labComments, 1);

    connect(btnPrevious, &QAbstractButton::clicked, this, [this] { onBtnPreviousClicked(); });
    connect(btnNext, &QAbstractButton::clicked, this, [this] { onBtnNextClicked(); });
    setView(root);
}

void CSPavoAssessViewController::viewDidLoad() {
    setTitle(QStringLiteral("在园表现"));  // the bar's title and the statistics' page name
    setupAssessModules();
    // kItems has eight entries, so assessModules_ is not empty here and first() is valid.
    labTips->setText(assessModules_.first().description);
    labPublisher->clear();
    labComments->clear();
    labDate->setText(QStringLiteral("没有评价"));
    assesses_.clear();
    // The date label keeps its placeholder text until a reply with at least one decodable record
    // arrives.
    doGetAssesses();
}

// Page begin and end are logged under the title set in viewDidLoad.
void CSPavoAssessViewController::viewDidAppear(bool) { services_.pageBegan(title()); }
void CSPavoAssessViewController::viewDidDisappear(bool) { services_.pageEnded(title()); }

void CSPavoAssessViewController::setupAssessModules() {
    QWidget* root = view();
    const double w = root->width();
    // m is the gap unit. Four 71-pixel buttons take 284 pixels, and the rest is split into eight
    // parts, one on each side of every button; a width of 320 gives m = 4.5.
    const double m = (w - 284) / 8;
    assessModules_.clear();
    int k = 0;
    for (const Item& item : kItems) {
        // Column k%4 starts at m, plus one button and two gaps for each earlier column, so with m
        // = 4.5 the columns fall at 4.5, 84.5, 164.5 and 244.5 before rounding. Rows are 109
        // apart, starting at 45.
        const double x = m + (2 * m + 71) * (k % 4);
        const double y = 45 + 109 * (k / 4);
        auto* button = new ui::Button(root);
        button->setObjectName(QStringLiteral("btnAssess%1").arg(k));
        button->setGeometry(qRound(x), qRound(y), 71, 71);
        const QString image = QString::fromUtf8(item.image);
        button->setBackgroundImageNamed(image);
        // Without the picture the item still reads as itself.
        if (ui::ImageResources::named(image).isNull()) {
            button->setTitle(QString::fromUtf8(item.title));
            button->setTitleColor(QColor(0x38, 0x38, 0x38));
        }
        // The click handler gets k from its own capture; the property only mirrors it on the
        // widget.
        button->setProperty("tag", k);
        connect(button, &QAbstractButton::clicked, this, [this, k] { onBtnAssessesClicked(k); });
        auto* stars = new ui::ImageView(root);
        stars->setObjectName(QStringLiteral("starView%1").arg(k));
        // The strip sits 5 pixels below the 71-pixel button and is 23 high, so each cell spans 99
        // of the 109-pixel row pitch.
        stars->setGeometry(qRound(x), qRound(y + 76), 71, 23);
        stars->setImageNamed(kStarBackground);
        button->show();
        stars->show();
        // The module keeps its star view pointer so updateWithAssessInfo can swap the image, and
        // number k ties it to ratingOf.
        assessModules_.append({QString::fromUtf8(item.title), QString::fromUtf8(item.image), k,
                               QString::fromUtf8(item.description), stars});
        ++k;
    }
    // The bottom row starts at 154, and its strip ends at 154 + 99 = 253, so the tips sit 10
    // pixels below it. The formula assumes two rows of four.
    const int tipsY = 45 + 76 + 33 + 109 * ((8 - 1) / 4);  // 263
    viewTipsContainer->move(viewTipsContainer->x(), tipsY);
    // The comments follow the 56-high tips container with a 10-pixel gap, at y 329.
    viewCommentsContainer->move(viewCommentsContainer->x(), tipsY + viewTipsContainer->height() + 10);
}

// Only ratings 0 to 3 have a star image. Anything else, including the -1 from ratingOf, yields an
// empty string.
QString CSPavoAssessViewController::ratingImage(qint64 rating) {
    if (rating < 0 || rating > 3) return {};
    return QStringLiteral("v2-btn_star_%1_bg.png").arg(rating);
}

void CSPavoAssessViewController::doGetAssesses() {
    std::shared_ptr<CSPavoChildInfo> child;
    // startChildRequest fills child and returns a client, with the given text as the waiting
    // message. If it returns null, nothing is requested.
    WFHttpClient* client = services_.startChildRequest(child, QStringLiteral("获取评价中"));
    if (!client) return;
    // The reply callback captures a shared pointer, so the controller outlives any pending
    // request.
    auto self = std::static_pointer_cast<CSPavoAssessViewController>(shared_from_this());
    // The three -1 arguments are passed as they are; failures go to the services' failure alert.
    client->reqGetAssessesOfChild(
        *child, services_.school(), -1, -1, -1,
        [self](const WFRequestOperationPtr&, const QVariant& reply) { self->onAssesses(reply); },
        services_.alertOnFailure());
}

void CSPavoAssessViewController::onAssesses(const QVariant& reply) {
    // Any reply that is not a list is rejected with a format alert and leaves the held records and
    // index untouched.
    if (reply.typeId() != QMetaType::QVariantList) {
        services_.showAlert(QStringLiteral("数据格式错误"));
        return;
    }
    // t tracks the newest record timestamp. If no element decodes, it stays 0, and that 0 is still
    // passed to raiseModuleTime.
    double t = 0;
    QList<std::shared_ptr<CSPavoAssessInfo>> records;
    for (const QVariant& element : reply.toList()) {
        auto record = CSPavoInterpreter::decodeAssessInfo(element);
        // Elements that fail to decode are dropped silently.
        if (!record) continue;
        records.append(record);
        t = std::max(t, record->timestamp());
    }
    services_.raiseModuleTime(CSPavoModuleAssess, t);
    if (!records.isEmpty()) {
        // The new records are appended after any already held, the index is reset to 0, and the
        // first record of this reply is the one displayed.
        assesses_.append(records);
        services_.hide();
        currentAssessIndex_ = 0;
        updateWithAssessInfo(*records.first());
    } else {
        // An empty reply chooses its alert by whether earlier records are already held.
        services_.showAlert(assesses_.isEmpty() ? QStringLiteral("没有评价信息") : QStringLiteral("没有更多评价"));
    }
}

void CSPavoAssessViewController::updateWithAssessInfo(const CSPavoAssessInfo& record) {
    for (const AssessModule& module : assessModules_) {
        // Modules without a star view are skipped.
        if (!module.starView) continue;
        const QString image = ratingImage(ratingOf(record, module.number));
        // An empty image name blanks the strip by setting an empty pixmap.
        if (image.isEmpty())
            module.starView->setImage(QPixmap());
        else
            module.starView->setImageNamed(image);
    }
    labComments->setText(record.comments());
    labPublisher->setText(QStringLiteral("来自 %1 的评语:").arg(record.publisher()));
    // The record timestamp is in seconds as a double; it is scaled to milliseconds and truncated,
    // so 1.5 becomes 1500 ms.
    labDate->setText(CSKit::isoDateString(QDateTime::fromMSecsSinceEpoch(qint64(record.timestamp() * 1000.0))));
}

void CSPavoAssessViewController::onBtnAssessesClicked(int tag) {
    // Tags come from k in setupAssessModules, so valid ones are 0 to 7.
    if (tag >= 0 && tag < assessModules_.size()) {
        labTips->setText(assessModules_.at(tag).description);
    } else {
        labTips->clear();
        labPublisher->clear();
        labComments->clear();
    }
}

void CSPavoAssessViewController::stepTo(qint64 n) {
    // An out-of-range n only shows an alert, and the index stays where it was, so pressing past
    // either end keeps the current record on screen.
    if (n >= 0 && n < assesses_.size()) {
        updateWithAssessInfo(*assesses_.at(n));
        currentAssessIndex_ = n;
    } else {
        services_.showAlert(QStringLiteral("没有评价了"));
    }
}

// Previous steps to the higher index and next to the lower one.
void CSPavoAssessViewController::onBtnPreviousClicked() { stepTo(currentAssessIndex_ + 1); }
void CSPavoAssessViewController::onBtnNextClicked() { stepTo(currentAssessIndex_ - 1); }
