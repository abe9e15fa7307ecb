/*
 * Shows the current week's cookbook as a table of five weekday cells, each with breakfast, lunch,
 * extra-meal and dinner text. viewDidLoad wires the controller in as the table's data source and
 * delegate, then reloadCookbooks asks the REST client for the school's cookbooks. onCookbooks
 * keeps the first decoded cookbook in currentCookbookInfo_ and reloads the table. The table
 * callbacks read that shared cookbook through recipeOfRow, and each row's date comes from
 * dateOfRow. loadView must run before viewDidLoad because tableview_ is created there.
 */
#include "pavo/home/CSPavoRecipeViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

namespace {

// Caption formats indexed by table row, Monday first; %1 receives the row's ISO date text.
const char* const kDayFormats[] = {"星期一 %1", "星期二 %1", "星期三 %1", "星期四 %1", "星期五 %1"};

// Adds a fixed caption at y and returns a wrapping content label 24 pixels below it, 44 high and
// inset 15 on each side. With the cell's y values 44, 112, 180 and 248, the last label ends at 248
// + 24 + 44 = 316, inside the 320-pixel row height.
QLabel* mealLabel(QWidget* parent, const QString& name, int y, const QString& caption) {
    auto* title = new QLabel(caption, parent);
    title->setFont(ui::Theme::systemFont(13, true));
    title->setStyleSheet(QStringLiteral("color: #00A4D9;"));
    title->setGeometry(15, y, 60, 22);
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(ui::Theme::systemFont(14));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(15, y + 24, ui::Theme::windowSize().width() - 30, 44);
    return label;
}

}  // namespace

const QString CSPavoRecipeCell::kReuseIdentifier = QStringLiteral("CSPavoRecipeCell");

// Meal blocks sit 68 pixels apart, which is the 24-pixel caption plus the 44-pixel content label.
CSPavoRecipeCell::CSPavoRecipeCell(QWidget* parent) : ui::TableViewCell(kReuseIdentifier, parent) {
    setAttribute(Qt::WA_StyledBackground);
    labDate = new QLabel(this);
    labDate->setObjectName(QStringLiteral("labDate"));
    labDate->setFont(ui::Theme::systemFont(15, true));
    labDate->setGeometry(15, 10, ui::Theme::windowSize().width() - 30, 26);
    labBreakfast = mealLabel(this, QStringLiteral("labBreakfast"), 44, QStringLiteral("早餐"));
    labLunch = mealLabel(this, QStringLiteral("labLunch"), 112, QStringLiteral("午餐"));
    labExtra = mealLabel(this, QStringLiteral("labExtra"), 180, QStringLiteral("加餐"));
    labDinner = mealLabel(this, QStringLiteral("labDinner"), 248, QStringLiteral("晚餐"));
}

CSPavoRecipeViewController::CSPavoRecipeViewController(CSSchoolDayServices services)
    : services_(std::move(services)) {}

// Detaching the data source and delegate stops the table from calling back into this controller
// after it is destroyed.
CSPavoRecipeViewController::~CSPavoRecipeViewController() {
    if (tableview_) {
        tableview_->setDataSource(nullptr);
        tableview_->setDelegate(nullptr);
    }
}

void CSPavoRecipeViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    tableview_ = new ui::TableView(root);
    tableview_->setObjectName(QStringLiteral("tableview"));
    layout->addWidget(tableview_);
    setView(root);
}

void CSPavoRecipeViewController::viewDidLoad() {
    setTitle(QStringLiteral("每周食谱"));  // the bar's title and the statistics' page name
    // The data source is set before reloadCookbooks, so the reloadData in onCookbooks reaches this
    // controller.
    tableview_->setDataSource(this);
    tableview_->setDelegate(this);
    tableview_->setStyleSheet(QStringLiteral("background: transparent;"));
    reloadCookbooks();
}

void CSPavoRecipeViewController::viewDidAppear(bool) { services_.pageBegan(title()); }
void CSPavoRecipeViewController::viewDidDisappear(bool) { services_.pageEnded(title()); }

void CSPavoRecipeViewController::reloadCookbooks() {
    WFHttpClient* client = services_.client();
    // With no client there is no waiting indicator and no request.
    if (!client) return;
    services_.showWaiting(QStringLiteral("正在获取数据"));
    // shared_from_this requires this controller to be owned by a shared_ptr. Capturing self keeps
    // the controller alive until the reply callback runs.
    auto self = std::static_pointer_cast<CSPavoRecipeViewController>(shared_from_this());
    client->reqGetCookbooksOfKindergarten(
        services_.school(), [self](const WFRequestOperationPtr&, const QVariant& reply) { self->onCookbooks(reply); },
        services_.alertOnFailure());
}

// Every list element is decoded, but only the first decodable cookbook is used, and only its
// errorCode is checked. Only the success branch hides the indicator and records the module time.
// reloadData runs on every path, so a failed reply leaves any earlier cookbook on screen.
void CSPavoRecipeViewController::onCookbooks(const QVariant& reply) {
    QList<std::shared_ptr<CSPavoCookbookInfo>> cookbooks;
    if (reply.typeId() == QMetaType::QVariantList)
        for (const QVariant& element : reply.toList())
            if (auto cookbook = CSPavoInterpreter::decodeCookbookInfo(element)) cookbooks.append(cookbook);
    if (reply.typeId() != QMetaType::QVariantList) {
        services_.showAlert(QStringLiteral("数据格式错误"));
    } else if (cookbooks.isEmpty()) {
        services_.showAlert(QStringLiteral("没有食谱信息"));
    } else if (cookbooks.first()->errorCode() != 0) {
        services_.showAlert(QStringLiteral("获取数据失败"));
    } else {
        currentCookbookInfo_ = cookbooks.first();
        services_.raiseModuleTime(CSPavoModuleRecipe, currentCookbookInfo_->timestamp());
        services_.hide();
    }
    if (tableview_) tableview_->reloadData();
}

// Finds the Sunday on or before today and adds row + 1 days. For a Wednesday (dayOfWeek 3), the
// Sunday is 3 days back, so row 0 gives that week's Monday. On a Sunday, 7 % 7 is 0, so the rows
// show the coming Monday to Friday.
QDate CSPavoRecipeViewController::dateOfRow(const QDateTime& now, int row) {
    const QDate today = now.date();
    const QDate sunday = today.addDays(-(today.dayOfWeek() % 7));  // dayOfWeek: 1 Monday .. 7 Sunday
    return sunday.addDays(row + 1);
}

// Rows 0 to 4 map to Monday to Friday. Any other row, or no loaded cookbook, gives nullptr.
std::shared_ptr<CSPavoRecipeInfo> CSPavoRecipeViewController::recipeOfRow(int row) const {
    if (!currentCookbookInfo_) return nullptr;
    switch (row) {
    case 0: return currentCookbookInfo_->mon();
    case 1: return currentCookbookInfo_->tue();
    case 2: return currentCookbookInfo_->wed();
    case 3: return currentCookbookInfo_->thu();
    case 4: return currentCookbookInfo_->fri();
    default: return nullptr;
    }
}

int CSPavoRecipeViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return currentCookbookInfo_ ? 5 : 0;
}

double CSPavoRecipeViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) {
    // A weekday without a recipe keeps its row but collapses it to height 0.
    return recipeOfRow(indexPath.row) ? 320 : 0;
}

ui::TableViewCell* CSPavoRecipeViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                              ui::IndexPath indexPath) {
    // The static_cast assumes every cell queued under this identifier is a CSPavoRecipeCell.
    auto* cell = static_cast<CSPavoRecipeCell*>(tableView->dequeueReusableCellWithIdentifier(CSPavoRecipeCell::kReuseIdentifier));
    if (!cell) {
        cell = new CSPavoRecipeCell;
        cell->setAttribute(Qt::WA_NoSystemBackground, false);
    }
    const int row = indexPath.row;
    // The date is recomputed from the main run loop's clock each time a cell is built.
    const QDate date = dateOfRow(pavo::RunLoop::main().now(), row);
    const QString dateText = CSKit::isoDateString(QDateTime(date, QTime(0, 0)));
    if (auto recipe = recipeOfRow(row)) {
        cell->labBreakfast->setText(recipe->breakfast());
        cell->labLunch->setText(recipe->lunch());
        cell->labExtra->setText(recipe->extra());
        cell->labDinner->setText(recipe->dinner());
    } else {
        // Clearing is needed because a reused cell can still hold another row's meals.
        cell->labBreakfast->clear();
        cell->labLunch->clear();
        cell->labExtra->clear();
        cell->labDinner->clear();
    }
    // The bound check keeps the index inside the five-entry kDayFormats table.
    if (row >= 0 && row < 5) cell->labDate->setText(QString::fromUtf8(kDayFormats[row]).arg(dateText));
    return cell;
}

void CSPavoRecipeViewController::tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath) {}
