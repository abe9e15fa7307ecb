/*
 * Lists a class group's members in a table, with a segmented control switching between teachers
 * and parents, and lets the user call or chat with them. viewDidLoad splits the "school_class"
 * target id into two numbers and calls reloadData. reloadData fetches the selected segment's list
 * over HTTP only while that list is empty, keeps the reply, and asks the table to redraw on the
 * main queue. Parents are grouped into one section per child. Each row is a
 * WFIMGroupTeacherTableViewCell that holds its row's record and dials that person's number, and
 * selecting a row pushes a private chat unless the id is the user's own.
 */
#include "pavo/chat/WFIMGroupMembersViewController.h"

#include "pavo/chat/WFIMChatViewController.h"

#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/MainQueue.h>

#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Theme.h>

#include <QHash>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
// Teacher and parent rows are all dequeued under this one identifier.
const QString kCellIdentifier = QStringLiteral("WFIMGroupTeacherTableViewCell");
constexpr int kSegmentTeachers = 0;
constexpr int kSegmentParents = 1;


// A parent row's title is the child's display nick followed by the relationship text: nick "A"
// with relationship "B" gives "AB". With no child it is the relationship alone.
QString parentTitle(const WFRelationshipInfo& r) {
    return (r.child() ? r.child()->displayNick() : QString()) + r.relationship();
}
}  // namespace

WFIMGroupTeacherTableViewCell::WFIMGroupTeacherTableViewCell(const CSChatScreenServices& services)
    : ui::TableViewCell(kCellIdentifier), services_(services) {
    imgIcon_ = new ui::ImageView(this);
    imgIcon_->setObjectName(QStringLiteral("imgIcon"));
    imgIcon_->setContentMode(ui::ImageView::ContentMode::AspectFill);
    labTitle_ = new QLabel(this);
    labTitle_->setObjectName(QStringLiteral("labTitle"));
    labTitle_->setFont(ui::Theme::systemFont(16));
    btnCall_ = new QPushButton(QStringLiteral("☎"), this);
    btnCall_->setObjectName(QStringLiteral("btnCall"));
    btnCall_->setFixedSize(36, 36);
    // The call button's clicks go to onBtnCallClicked, which dials whichever record the table last
    // set on this cell.
    connect(btnCall_, &QPushButton::clicked, this, [this] { onBtnCallClicked(); });
}

void WFIMGroupTeacherTableViewCell::setTeacherInfo(std::shared_ptr<WFTeacherInfo> teacher) {
    teacherInfo_ = std::move(teacher);
}

void WFIMGroupTeacherTableViewCell::setRelationshipInfo(std::shared_ptr<WFRelationshipInfo> relationship) {
    relationshipInfo_ = std::move(relationship);
}

void WFIMGroupTeacherTableViewCell::onBtnCallClicked() {
    QString phone;
    // The teacher record wins when both are set, but the table clears the other record for each
    // row, so only one is ever set.
    if (teacherInfo_) phone = teacherInfo_->phone();
    else if (relationshipInfo_ && relationshipInfo_->parent()) phone = relationshipInfo_->parent()->phone();
    phone = phone.trimmed();
    // A missing or blank number does nothing at all, not even an alert.
    if (phone.isEmpty()) return;
    const QUrl url = csTelUrl(phone);
    // The call fails, and the alert shows, when the URL is invalid or empty, when there is no
    // opener, or when the opener returns false. csTelUrl gives an invalid URL for numbers it will
    // not dial.
    const bool opened = url.isValid() && !url.isEmpty() && services_.openURL && services_.openURL(url);
    if (!opened) services_.showAlert(QStringLiteral("拨打电话失败"));
}

// Lays the children out by hand on every resize. The portrait is 40 pixels square, 12 from the
// left and centred vertically. The title starts 10 pixels after it, and the call button sits 12
// pixels from the right edge. For a 56-pixel row, top is (56 - 40) / 2 = 8. For a 320-pixel width,
// the title gets 320 - 40 - 80 = 200 pixels.
void WFIMGroupTeacherTableViewCell::resizeEvent(QResizeEvent* event) {
    ui::TableViewCell::resizeEvent(event);
    const int side = 40;
    const int top = (height() - side) / 2;
    imgIcon_->setGeometry(12, top, side, side);
    // A round portrait: the radius follows the width it is shown at.
    imgIcon_->setCornerRadius(imgIcon_->width() / 2.0);
    labTitle_->setGeometry(12 + side + 10, 0, width() - side - 80, height());
    btnCall_->move(width() - 12 - btnCall_->width(), (height() - btnCall_->height()) / 2);
}

WFIMGroupMembersViewController::WFIMGroupMembersViewController(const CSChatScreenServices& services)
    : services_(services) {}

WFIMGroupMembersViewController::~WFIMGroupMembersViewController() = default;

// Builds the view in code: a white background, the segmented control in a row inset 40 pixels on
// each side, and the table taking the remaining height through stretch 1.
void WFIMGroupMembersViewController::loadView() {
    auto* v = new QWidget;
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, Qt::white);
    v->setPalette(p);
    auto* layout = new QVBoxLayout(v);
    layout->setContentsMargins(0, 8, 0, 0);
    segMemberType_ = new ui::SegmentedControl({QStringLiteral("老师"), QStringLiteral("家长")}, v);
    segMemberType_->setObjectName(QStringLiteral("segMemberType"));
    segMemberType_->setTintColor(ui::Theme::barTintColor());
    // Starts on teachers, so the first reloadData asks for the teacher list.
    segMemberType_->setSelectedSegmentIndex(kSegmentTeachers);
    auto* segRow = new QHBoxLayout;
    segRow->setContentsMargins(40, 0, 40, 8);
    segRow->addWidget(segMemberType_);
    layout->addLayout(segRow);
    table_ = new ui::TableView(v);
    table_->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(table_, 1);
    setView(v);
}

void WFIMGroupMembersViewController::viewDidLoad() {
    setTitle(QStringLiteral("群成员"));
    table_->setDataSource(this);
    table_->setDelegate(this);
    // The segment action captures a weak pointer, so the control does not keep the screen alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    segMemberType_->setValueChangedAction([weak] {
        if (auto self = weak.lock()) static_cast<WFIMGroupMembersViewController*>(self.get())->onSegMemberTypeValueChanged();
    });
    // Both lists are emptied, so the first reloadData after loading always fetches.
    teacherList_.clear();
    relationshipGroupList_.clear();
    // Only an id of exactly two parts is parsed: "93_3" gives school 93 and class 3. "93" and
    // "93_3_1" leave both at zero. A part that is not a number also gives 0, because toLongLong
    // returns 0 on failure. reloadData sends no request while either id is not positive.
    const QStringList parts = targetId_.split(QLatin1Char('_'));
    schoolId_ = classId_ = 0;
    if (parts.size() == 2) {
        schoolId_ = parts[0].toLongLong();
        classId_ = parts[1].toLongLong();
    }
    reloadData();
}

void WFIMGroupMembersViewController::reloadData() {
    // Falls back to teachers when the control has not been built yet.
    const int segment = segMemberType_ ? segMemberType_->selectedSegmentIndex() : kSegmentTeachers;
    WFHttpClient* rest = services_.rest();
    // Held strongly: a reply after the screen left still files its list.
    auto self = std::static_pointer_cast<WFIMGroupMembersViewController>(shared_from_this());
    if (segment == kSegmentTeachers) {
        // A filled list is just redrawn. Only an empty list starts a request, so an empty reply
        // makes every later switch to that segment ask again.
        if (!teacherList_.isEmpty()) return reloadUI();
        if (schoolId_ <= 0 || classId_ <= 0 || !rest) return;
        services_.showWaiting(QStringLiteral("正在获取数据"));
        // Counts only requests actually sent; a cached list or a rejected id does not count.
        ++requests_;
        rest->reqGetTeachersOfKindergarten(
            schoolId_, classId_,
            [self](const WFRequestOperationPtr&, const QVariant& reply) {
                self->services_.hide();
                // Items that do not parse into a teacher record are skipped.
                for (const QVariant& item : reply.toList())
                    if (auto teacher = WFTeacherInfo::instanceWithDictionary(item)) self->teacherList_.append(teacher);
                self->reloadUI();
            },
            [self](const WFRequestOperationPtr&, const WFHttpError&) { self->services_.hide(); });
    } else if (segment == kSegmentParents) {
        if (!relationshipGroupList_.isEmpty()) return reloadUI();
        if (schoolId_ <= 0 || classId_ <= 0 || !rest) return;
        services_.showWaiting(QStringLiteral("正在获取数据"));
        ++requests_;
        rest->reqGetRelationshipsOfKindergarten(
            schoolId_, classId_,
            [self](const WFRequestOperationPtr&, const QVariant& reply) {
                self->services_.hide();
                // One group per child, children in the order they first appear.
                QStringList order;
                QHash<QString, QList<std::shared_ptr<WFRelationshipInfo>>> byChild;
                for (const QVariant& item : reply.toList()) {
                    auto r = WFRelationshipInfo::instanceWithDictionary(item);
                    if (!r) continue;
                    // A relationship without a child falls into a group keyed by the empty id.
                    const QString child = r->child() ? r->child()->child_id() : QString();
                    // For children c1, c9, c1 in the reply, order is [c1, c9], and the groups are
                    // [first, third] and [second].
                    if (!byChild.contains(child)) order << child;
                    byChild[child].append(r);
                }
                // This reply replaces the parent groups wholesale rather than adding to them.
                self->relationshipGroupList_.clear();
                for (const QString& child : order) self->relationshipGroupList_.append(byChild.value(child));
                self->reloadUI();
            },
            [self](const WFRequestOperationPtr&, const WFHttpError&) { self->services_.hide(); });
    }
}

void WFIMGroupMembersViewController::reloadUI() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The table reload is posted to the main queue rather than run in place. A screen that is gone
    // by then is skipped through the weak pointer.
    pavo::MainQueue::post([weak] {
        if (auto self = weak.lock()) static_cast<WFIMGroupMembersViewController*>(self.get())->table_->reloadData();
    });
}

// Teachers fill one section, parents fill one section per child group, and any other segment index
// shows nothing.
int WFIMGroupMembersViewController::numberOfSectionsInTableView(ui::TableView*) {
    const int segment = segMemberType_->selectedSegmentIndex();
    if (segment == kSegmentTeachers) return 1;
    if (segment == kSegmentParents) return static_cast<int>(relationshipGroupList_.size());
    return 0;
}

int WFIMGroupMembersViewController::tableViewNumberOfRowsInSection(ui::TableView*, int section) {
    const int segment = segMemberType_->selectedSegmentIndex();
    if (segment == kSegmentTeachers) return static_cast<int>(teacherList_.size());
    // A section past the last group gets zero rows.
    if (segment == kSegmentParents && section < relationshipGroupList_.size())
        return static_cast<int>(relationshipGroupList_.at(section).size());
    return 0;
}

ui::TableViewCell* WFIMGroupMembersViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                                 ui::IndexPath indexPath) {
    // A reused cell still carries the previous row's image, title, records and button state, so
    // each of these is set again here, starting with hiding the call button.
    auto* cell = static_cast<WFIMGroupTeacherTableViewCell*>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) cell = new WFIMGroupTeacherTableViewCell(services_);
    const QPixmap placeholder = CSChatViewsKit::defaultPortrait();
    cell->btnCall()->hide();
    if (segMemberType_->selectedSegmentIndex() == kSegmentTeachers) {
        const auto& teacher = teacherList_.at(indexPath.row);
        cell->imgIcon()->setImageWithURL(QUrl(teacher->portrait()), placeholder);
        cell->labTitle()->setText(QStringLiteral("%1老师").arg(teacher->name()));
        cell->setTeacherInfo(teacher);
        cell->setRelationshipInfo(nullptr);
        // A teacher can be called whenever the record has a phone number.
        cell->btnCall()->setVisible(!teacher->phone().isEmpty());
    } else {
        const auto& r = relationshipGroupList_.at(indexPath.section).at(indexPath.row);
        cell->imgIcon()->setImageWithURL(QUrl(r->parent() ? r->parent()->portrait() : QString()), placeholder);
        cell->labTitle()->setText(parentTitle(*r));
        cell->setRelationshipInfo(r);
        cell->setTeacherInfo(nullptr);
        // Only the other family members of the user's own children can be called.
        auto current = services_.current();
        const QString rowParent = r->parent() ? r->parent()->parent_id() : QString();
        // The row is the user's own when the current relationship's parent id equals the row's
        // parent id. A missing current record or parent counts as not the user.
        const bool isUser = current && current->parent() && current->parent()->parentId() == rowParent;
        if (!isUser) {
            const QString rowChild = r->child() ? r->child()->child_id() : QString();
            // The button is shown only when one of the user's relationships has the same child as
            // this row and the row's parent has a phone. For example, the user with child c1 can
            // call c1's grandma, but not the parent of another child c9.
            for (const auto& mine : services_.relationshipList()) {
                if (mine && mine->child() && mine->child()->childId() == rowChild)
                    cell->btnCall()->setVisible(r->parent() && !r->parent()->phone().isEmpty());
            }
        }
    }
    return cell;
}

double WFIMGroupMembersViewController::tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) { return 56; }

double WFIMGroupMembersViewController::tableViewHeightForHeaderInSection(ui::TableView*, int) {
    // Section headers appear only on the parents segment, 28 pixels tall.
    return segMemberType_->selectedSegmentIndex() == kSegmentParents ? 28 : 0;
}

// Returns nullptr for the teachers segment, a section past the groups, or an empty group.
// Otherwise it builds a new label on every call, titled with the group's child nick and taken from
// the group's first record.
QWidget* WFIMGroupMembersViewController::tableViewViewForHeaderInSection(ui::TableView*, int section) {
    if (segMemberType_->selectedSegmentIndex() != kSegmentParents || section >= relationshipGroupList_.size() ||
        relationshipGroupList_.at(section).isEmpty())
        return nullptr;
    const auto& first = relationshipGroupList_.at(section).first();
    auto* header = new QLabel(first->child() ? first->child()->displayNick() : QString());
    header->setObjectName(QStringLiteral("WFGroupMemberCellHeader"));
    header->setContentsMargins(12, 0, 0, 0);
    header->setAutoFillBackground(true);
    header->setStyleSheet(QStringLiteral("background: rgb(239,239,244); color: rgb(100,100,100);"));
    return header;
}

void WFIMGroupMembersViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tableView,
                                                                     ui::IndexPath indexPath) {
    tableView->deselectRowAtIndexPath(indexPath, true);
    if (segMemberType_->selectedSegmentIndex() == kSegmentTeachers) {
        if (indexPath.row >= teacherList_.size()) return;
        const auto& teacher = teacherList_.at(indexPath.row);
        // A teacher's chat id is built from the school id, the teacher's uid and login name.
        // Tapping a row whose id is the user's own does nothing.
        const QString id = csTeacherChatId(schoolId_, teacher->uid(), teacher->login_name());
        if (services_.kit && id == services_.kit->currentUserId()) return;
        // Without a kit, the id itself serves as the chat title.
        openPrivateChat(id, services_.kit ? services_.kit->userInfo(id)->name() : id);
    } else {
        if (indexPath.section >= relationshipGroupList_.size() ||
            indexPath.row >= relationshipGroupList_.at(indexPath.section).size())
            return;
        const auto& r = relationshipGroupList_.at(indexPath.section).at(indexPath.row);
        // A parent's chat id uses the school id, the parent's id and phone. A record without a
        // parent gives empty values.
        const QString id = csParentChatId(schoolId_, r->parent() ? r->parent()->_id() : QVariant(),
                                          r->parent() ? r->parent()->phone() : QString());
        if (services_.kit && id == services_.kit->currentUserId()) return;
        openPrivateChat(id, parentTitle(*r));
    }
}

// Pushes a new private chat built with the same services. Without a navigation controller, the
// chat is created and then dropped.
void WFIMGroupMembersViewController::openPrivateChat(const QString& userId, const QString& title) {
    auto chat = std::make_shared<WFIMChatViewController>(services_, CSConversationType_PRIVATE, userId);
    chat->setTitle(title);
    if (auto* nav = navigationController()) nav->pushViewController(chat, true);
}
