/*
 * Shows the child's class timetable as a grid, with a morning and an afternoon label for each
 * weekday. loadView builds the grid and stores the ten content labels in member pointers.
 * viewDidLoad blanks those labels and then requests the schedules for the current child's class.
 * onSchedules passes the first decodable schedule to updateScheduleInfo, which writes each day's
 * am/pm text into the labels.
 */
#include "pavo/home/CSPavoScheduleViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/ui/Theme.h>

#include <QGridLayout>

CSPavoScheduleViewController::CSPavoScheduleViewController(CSSchoolDayServices services)
    : services_(std::move(services)) {}

CSPavoScheduleViewController::~CSPavoScheduleViewController() = default;

void CSPavoScheduleViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(6);
    // Builds the centered, colored header labels used for the column titles and the weekday names.
    auto header = [root](const QString& text) {
        auto* label = new QLabel(text, root);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(ui::Theme::systemFont(14, true));
        label->setStyleSheet(QStringLiteral("color: white; background: #00A4D9;"));
        label->setMinimumHeight(30);
        return label;
    };
    grid->addWidget(header(QString()), 0, 0);
    grid->addWidget(header(QStringLiteral("上午")), 0, 1);
    grid->addWidget(header(QStringLiteral("下午")), 0, 2);
    // Holds the addresses of the member label pointers, so the loop stores each new label straight
    // into its member. Day d goes in grid row d + 1 because row 0 holds the headers.
    QLabel** cells[5][2] = {{&labMonAm, &labMonPm}, {&labTueAm, &labTuePm}, {&labWedAm, &labWedPm},
                            {&labThuAm, &labThuPm}, {&labFriAm, &labFriPm}};
    const char* names[5][2] = {{"labMonAm", "labMonPm"}, {"labTueAm", "labTuePm"}, {"labWedAm", "labWedPm"},
                               {"labThuAm", "labThuPm"}, {"labFriAm", "labFriPm"}};
    const char* days[5] = {"星期一", "星期二", "星期三", "星期四", "星期五"};
    for (int d = 0; d < 5; ++d) {
        grid->addWidget(header(QString::fromUtf8(days[d])), d + 1, 0);
        for (int half = 0; half < 2; ++half) {
            auto* label = new QLabel(root);
            label->setObjectName(QString::fromLatin1(names[d][half]));
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            label->setFont(ui::Theme::systemFont(13));
            label->setStyleSheet(QStringLiteral("background: #F3F3F3;"));
            label->setMinimumHeight(90);
            grid->addWidget(label, d + 1, half + 1);
            *cells[d][half] = label;
        }
    }
    // Column 0 gets a minimum width, and the two half-day columns share extra width equally. Row
    // 6, below Friday, takes the leftover height so the day rows stay at their minimum height.
    grid->setColumnMinimumWidth(0, 64);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(6, 1);
    setView(root);
}

void CSPavoScheduleViewController::viewDidLoad() {
    setTitle(QStringLiteral("课程表"));  // the bar's title and the statistics' page name
    // Passing nullptr relies on the labels made in loadView and clears all ten cells until data
    // arrives.
    updateScheduleInfo(nullptr);
    reloadSchedules();
}

void CSPavoScheduleViewController::viewDidAppear(bool) { services_.pageBegan(title()); }
void CSPavoScheduleViewController::viewDidDisappear(bool) { services_.pageEnded(title()); }

void CSPavoScheduleViewController::reloadSchedules() {
    std::shared_ptr<CSPavoChildInfo> child;
    // startChildRequest fills child and returns null when there is no child or no client, so child
    // is non-null after the check.
    WFHttpClient* client = services_.startChildRequest(child, QStringLiteral("获取信息中..."));
    if (!client) return;
    // self keeps the controller alive until the reply; this needs ownership by a shared_ptr.
    auto self = std::static_pointer_cast<CSPavoScheduleViewController>(shared_from_this());
    client->reqGetSchedulesOfKindergarten(
        services_.school(), child->classId(),
        [self](const WFRequestOperationPtr&, const QVariant& reply) { self->onSchedules(reply); },
        services_.alertOnFailure());
}

// A non-list reply and a list with no decodable element each only show an alert. Elements after
// the first decodable one are ignored, and the indicator is hidden only on success.
void CSPavoScheduleViewController::onSchedules(const QVariant& reply) {
    if (reply.typeId() != QMetaType::QVariantList) {
        services_.showAlert(QStringLiteral("数据格式错误"));
        return;
    }
    std::shared_ptr<CSPavoScheduleInfo> first;
    for (const QVariant& element : reply.toList()) {
        first = CSPavoInterpreter::decodeScheduleInfo(element);
        if (first) break;
    }
    if (!first) {
        services_.showAlert(QStringLiteral("没有课程表信息"));
        return;
    }
    updateScheduleInfo(first);
    services_.hide();
    services_.raiseModuleTime(CSPavoModuleSchedule, first->timestamp());
}

void CSPavoScheduleViewController::updateScheduleInfo(const std::shared_ptr<CSPavoScheduleInfo>& info) {
    // A missing info, week or day turns into empty strings, so a null argument clears every label.
    const auto week = info ? info->week() : nullptr;
    auto fill = [](QLabel* am, QLabel* pm, const std::shared_ptr<CSPavoDailyScheduleInfo>& day) {
        am->setText(day ? day->am() : QString());
        pm->setText(day ? day->pm() : QString());
    };
    fill(labMonAm, labMonPm, week ? week->mon() : nullptr);
    fill(labTueAm, labTuePm, week ? week->tue() : nullptr);
    fill(labWedAm, labWedPm, week ? week->wed() : nullptr);
    fill(labThuAm, labThuPm, week ? week->thu() : nullptr);
    fill(labFriAm, labFriPm, week ? week->fri() : nullptr);
}
