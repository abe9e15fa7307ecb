/*
 * Implements the logout flow, the settings button panel and the profile table with its editing
 * dialogs. confirmLogout asks first, and doLogout ends in logout whether unbinding succeeds, fails
 * or cannot be sent. The panel stacks buttons that fire segues registered elsewhere and can check
 * the store for another version. The profile table shows the current relationship's parent in one
 * reused cell. Name and relationship edits go through a 12-character dialog, and portraits go
 * through a picker, an upload and a parent update. Each reply is written back into the engine's
 * records before reloadData redraws.
 */
#include "pavo/account/SettingsScreens.h"
#include "FormParts.h"

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/UrlHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/Theme.h>

#include <QBuffer>
#include <QDateTime>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace account_form;
using CSKit::isValidCardNum;
using CSKit::isValidMobile;
using CSKit::isValidSmsCode;
using CSKit::trim;

// ------------------------------------------------------------------ logout

void confirmLogout(const CSAccountServices& services) {
    auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("确定要退出登录？退出后无法接收任何消息！"),
                                    QStringLiteral("取消"), {QStringLiteral("确定")},
                                    [services](ui::AlertView*, int index) {
                                        // The cancel button is index 0, so 1 is the only
                                        // confirming choice; services is captured by value and
                                        // outlives the caller's reference.
                                        if (index == 1) doLogout(services);
                                    });
    alert->show();
}

void doLogout(const CSAccountServices& services) {
    CSAppDelegate* app = services.app;
    // Without an app nothing can be shown or logged out, so the function returns silently.
    if (!app) return;
    app->waitingAlert(QStringLiteral("注销登录..."));
    if (!services.http) {
        // Nothing can release the binding: sign out here all the same.
        app->logout();
        return;
    }
    services.http->reqUnbindWithSuccess(
        [app](const WFRequestOperationPtr&, const QVariant& reply) {
            // A non-zero code replaces the waiting alert with a failure alert, while zero just
            // hides it. Logout follows in both cases, as it also does after a transport error.
            const qint64 code = CSPavoInterpreter::decodeBindInfo(reply)->errorCode();
            if (code != 0) app->alert(QStringLiteral("解除绑定失败。"));
            else app->hideAlert();
            app->logout();
        },
        [app](const WFRequestOperationPtr&, const WFHttpError& error) {
            app->alert(error.localizedDescription);
            app->logout();
        });
}

// ------------------------------------------------------------------ button panel

void CSPavoSettingsViewController::loadView() {
    auto* v = page();
    int y = 20;
    // Stacks full-width blue buttons 56 pixels apart starting at y 20, so the seven buttons land
    // at 20, 76, 132, 188, 244, 300 and 356. y is captured by reference, so the order of the calls
    // sets the layout.
    auto add = [&](const char* outlet, const QString& title, void (CSPavoSettingsViewController::*action)()) {
        auto* b = button(v, outlet, QRect(30, y, 315, 44), title);
        b->setBackgroundImageNamed(QStringLiteral("v2-btn_blue.png"), ui::Button::Normal, kCaps10);
        connect(b, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
        y += 56;
        return b;
    };
    btnFeedback = add("btnFeedback", QStringLiteral("意见反馈"), &CSPavoSettingsViewController::onBtnFeedbackClicked);
    btnChangePswd = add("btnChangePswd", QStringLiteral("修改密码"), &CSPavoSettingsViewController::onBtnChangePswdClicked);
    btnSelectChild =
        add("btnSelectChild", QStringLiteral("切换宝宝"), &CSPavoSettingsViewController::onBtnSelectChildClicked);
    btnAboutUs = add("btnAboutUs", QStringLiteral("关于我们"), &CSPavoSettingsViewController::onBtnAboutUsClicked);
    btnCheckUpdates =
        add("btnCheckUpdates", QStringLiteral("检查更新"), &CSPavoSettingsViewController::onBtnCheckUpdatesClicked);
    btnLogout = add("btnLogout", QStringLiteral("退出登录"), &CSPavoSettingsViewController::onBtnLogoutClicked);
    // Replaces only the Normal background the helper set, which makes logout red.
    btnLogout->setBackgroundImageNamed(QStringLiteral("v2-btn_red.png"), ui::Button::Normal, kCaps10);
    btnDevSettings =
        add("btnDevSettings", QStringLiteral("开发者设置"), &CSPavoSettingsViewController::onBtnDevSettingsClicked);
    setView(v);
}

void CSPavoSettingsViewController::viewDidLoad() {
    setTitle(QStringLiteral("设置"));
    customizeBackBarItem(this);
    // The developer screens are reachable only when the setting is on.
    btnDevSettings->setHidden(!services().developerScreens);
}

void CSPavoSettingsViewController::onBtnFeedbackClicked() { performSegueWithIdentifier(QStringLiteral("segue.feedback")); }
void CSPavoSettingsViewController::onBtnChangePswdClicked() {
    performSegueWithIdentifier(QStringLiteral("segue.changepswd"));
}
void CSPavoSettingsViewController::onBtnSelectChildClicked() {
    performSegueWithIdentifier(QStringLiteral("segue.selectChild"));
}
void CSPavoSettingsViewController::onBtnAboutUsClicked() { performSegueWithIdentifier(QStringLiteral("segue.about")); }
void CSPavoSettingsViewController::onBtnDevSettingsClicked() {
    // Checks the flag again because segue.devsettings is registered only when it is on.
    if (services().developerScreens) performSegueWithIdentifier(QStringLiteral("segue.devsettings"));
}

void CSPavoSettingsViewController::doCheckUpdates() {
    waitingAlert(QStringLiteral("正在检查更新..."));
    WFHttpClient* client = http();
    if (!client) return;
    // The reply callbacks hold self, so the screen stays alive until the store lookup answers.
    auto self = std::static_pointer_cast<CSPavoSettingsViewController>(shared_from_this());
    client->reqCheckITunesUpdates(
        services().storeId,
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            const auto lookup = CSPavoInterpreter::decodeStoreLookup(reply);
            // An empty result list, by either the count or the array, means no update.
            if (lookup->resultCount() < 1 || lookup->results().isEmpty()) {
                self->alert(QStringLiteral("没有更新"));
                return;
            }
            // Only the first lookup result is used; its version and store link decide the offer.
            const auto first = lookup->results().first();
            const QString version = first->version();
            const QUrl store(first->trackViewUrl());
            // Any other version, even a lower one, is offered.
            if (version == self->services().appVersion) {
                self->alert(QStringLiteral("没有更新"));
                return;
            }
            self->hideAlert();
            auto* question = new ui::AlertView(
                QStringLiteral("新版本"), QStringLiteral("发现新版本，是否前去更新？"), QStringLiteral("取消"),
                {QStringLiteral("确定")}, [self, store](ui::AlertView*, int index) {
                    // Only a web address of the store is opened.
                    const QString scheme = store.scheme().toLower();
                    if (index == 1 && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
                        self->openURL(store);
                });
            question->show();
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

// ------------------------------------------------------------------ profile table

void CSPavoSettings2ViewController::loadView() {
    auto* v = page();
    auto* column = new QVBoxLayout(v);
    // The table fills the page with no margins.
    column->setContentsMargins(0, 0, 0, 0);
    tableView = new ui::TableView(v);
    tableView->setObjectName(QStringLiteral("tableView"));
    column->addWidget(tableView);

    // profile_ has no parent here. It is placed into the first section-0 cell that gets built, so
    // this one widget is the whole profile row, and reused cells already contain it.
    profile_ = new QWidget;
    profile_->setFixedHeight(100);
    profile_->setAutoFillBackground(true);
    viewPortrait = new QWidget(profile_);
    viewPortrait->setObjectName(QStringLiteral("viewPortrait"));
    viewPortrait->setGeometry(15, 10, 80, 80);
    imgPortrait = image(viewPortrait, "imgPortrait", QRect(0, 0, 80, 80));
    btnPortrait = new ui::Button(viewPortrait);
    btnPortrait->setObjectName(QStringLiteral("btnPortrait"));
    btnPortrait->setGeometry(0, 0, 80, 80);
    // The button covers the whole portrait, so any tap on it opens the edit menu.
    connect(btnPortrait, &QAbstractButton::clicked, this, [this] { onBtnPortraitClicked(); });
    labName = label(profile_, "labName", QRect(110, 15, 250, 70), 15);
    setView(v);
}

void CSPavoSettings2ViewController::viewDidLoad() {
    setTitle(QStringLiteral("设置"));
    customizeBackBarItem(this);
    // A round portrait with a white border.
    imgPortrait->setCornerRadius(imgPortrait->width() / 2.0);
    imgPortrait->setBorder(2, Qt::white);
    // Both delegates cap input at 12 characters, the same limit showTextDialog states in its
    // message and applies to its prefilled text.
    nickFieldDelegate = std::make_unique<CSTextFieldDelegate>(0);
    nickFieldDelegate->setMaxLength(12);
    relationshipFieldDelegate = std::make_unique<CSTextFieldDelegate>(0);
    relationshipFieldDelegate->setMaxLength(12);
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    tableView->reloadData();
}

// Refreshes on every appearance, so edits made on pushed screens show on return.
void CSPavoSettings2ViewController::viewWillAppear(bool) { reloadData(); }

void CSPavoSettings2ViewController::reloadData() {
    // Returns before the view is built, because it writes to labName, imgPortrait and tableView.
    if (!isViewLoaded()) return;
    auto rel = currentRelationship();
    auto parent = rel ? rel->parent() : nullptr;
    // Example: relationship A, parent name B and phone 123 give "A B\n123"; with no relationship,
    // the parts are empty and only the space and newline remain.
    const QString text = QStringLiteral("%1 %2\n%3")
                             .arg(rel ? rel->relationship() : QString(), parent ? parent->name() : QString(),
                                  parent ? parent->phone() : QString());
    // Line spacing 8 over the whole text.
    QTextDocument doc;
    doc.setPlainText(text);
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(8, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(spacing);
    // The label shows the formatted HTML, while the plainText property keeps the unformatted text.
    labName->setTextFormat(Qt::RichText);
    labName->setText(doc.toHtml());
    labName->setProperty("plainText", text);
    // Without an engine or a parent the URL is empty, and the placeholder image is what shows.
    const QUrl portrait = engine() && parent ? engine()->urlFromPath(parent->portrait()) : QUrl();
    imgPortrait->setImageWithURL(CSKit::URLByQiniuImageView(portrait, CSKit::kImageView256),
                                 ui::ImageResources::named(QStringLiteral("chat_head_icon.gif")));
    tableView->reloadData();
}

int CSPavoSettings2ViewController::tableViewNumberOfRowsInSection(ui::TableView*, int section) {
    // Section 0 holds the single profile row, and every other section has the five titled rows.
    return section == 0 ? 1 : 5;
}

ui::TableViewCell* CSPavoSettings2ViewController::tableViewCellForRowAtIndexPath(ui::TableView* tv,
                                                                                 ui::IndexPath indexPath) {
    if (indexPath.section == 0) {
        const QString id = QStringLiteral("ProfileCell");
        auto* cell = tv->dequeueReusableCellWithIdentifier(id);
        if (!cell) {
            cell = new ui::TableViewCell(id);
            auto* box = new QVBoxLayout(cell);
            box->setContentsMargins(0, 0, 0, 0);
            box->addWidget(profile_);
        }
        return cell;
    }
    // Row indexes 0 to 4 pick these titles, so the count of 5 above must match this array's
    // length.
    static const char* titles[] = {"联系客服", "家庭成员", "绑定接送卡", "更多设置", "退出登录"};
    const QString id = QStringLiteral("SettingsCell");
    auto* cell = tv->dequeueReusableCellWithIdentifier(id);
    // A reused settings cell only gets its title replaced.
    if (!cell) cell = new ui::TableViewCell(id);
    cell->textLabel()->setText(QString::fromUtf8(titles[indexPath.row]));
    return cell;
}

QWidget* CSPavoSettings2ViewController::tableViewViewForHeaderInSection(ui::TableView*, int) {
    // Every call builds a new white 360 by 20 spacer, and nothing is reused.
    auto* header = new QWidget;
    header->setFixedSize(360, 20);
    header->setAutoFillBackground(true);
    QPalette p = header->palette();
    p.setColor(QPalette::Window, Qt::white);
    header->setPalette(p);
    return header;
}

void CSPavoSettings2ViewController::tableViewDidSelectRowAtIndexPath(ui::TableView* tv, ui::IndexPath indexPath) {
    tv->deselectRowAtIndexPath(indexPath, true);
    // Tapping the profile row does nothing; portrait edits go through its button.
    if (indexPath.section == 0) return;
    switch (indexPath.row) {
    case RowService: {
        CSPavoPreferences* prefs = engine() ? engine()->preferences() : nullptr;
        // The service target id comes from the server settings. With no preferences it is empty
        // and is still passed on.
        const QString target =
            prefs ? prefs->getServerSettings().value(QStringLiteral("corvane_service_user_id")).toString() : QString();
        // The chat views' public-service chat, found by role in "IM".
        auto im = ui::Storyboard::storyboardWithName(QStringLiteral("IM"));
        auto chat = im ? im->instantiateViewControllerWithIdentifier(
                             QString::fromLatin1(CSPublicServiceChatRole::kPublicServiceChatIdentifier))
                       : nullptr;
        auto* role = dynamic_cast<CSPublicServiceChatRole*>(chat.get());
        // If the IM storyboard or its scene is missing, or the scene lacks the role, nothing is
        // pushed.
        if (!role) break;
        role->setPublicServiceConversation(7, target);
        chat->setTitle(QStringLiteral("客服"));
        if (auto* nav = navigationController()) nav->pushViewController(chat, true);
        break;
    }
    case RowFamily: performSegueWithIdentifier(QStringLiteral("segue.family")); break;
    case RowCard: performSegueWithIdentifier(QStringLiteral("segue.bindcard")); break;
    case RowMore: performSegueWithIdentifier(QStringLiteral("segue.moresettings")); break;
    case RowLogout: onLogoutClicked(); break;
    default: break;
    }
}

void CSPavoSettings2ViewController::onBtnPortraitClicked() {
    // Kept in menu_ so the menu lives past this call; opening it again destroys the previous menu.
    menu_ = std::make_unique<ui::PopupMenu>();
    ui::PopupMenu* menu = menu_.get();
    menu->setTintColor(QColor::fromRgbF(0.129f, 0.565f, 0.839f, 1.0f));
    menu->addItem(QStringLiteral("设置家长姓名"), [this] { doChangeName(); });
    menu->addItem(QStringLiteral("设置亲属关系"), [this] { doChangeRelationship(); });
    menu->addItem(QStringLiteral("设置家长头像"), [this] { doChangePortrait(); });
    // Anchored at the portrait container's rectangle within the page.
    menu->showInView(view(), viewPortrait->geometry());
}

void CSPavoSettings2ViewController::showTextDialog(const QString& title, const QString& placeholder,
                                                   const QString& text, CSTextFieldDelegate* delegate,
                                                   std::function<void(const QString&)> done) {
    auto* dialog = new ui::AlertView(title, QStringLiteral("您最多可以输入%1个字").arg(12), QStringLiteral("取消"),
                                     {QStringLiteral("确定")}, [done](ui::AlertView* alert, int index) {
                                         // Only the confirm button with a present field acts. The
                                         // entry is trimmed, and an empty result never reaches
                                         // done.
                                         if (index != 1 || !alert->textField()) return;
                                         const QString value = trim(alert->textField()->text());
                                         if (!value.isEmpty()) done(value);
                                     });
    dialog->setAlertViewStyle(ui::AlertView::Style::PlainTextInput);
    dialog->show();
    // The field is configured after show, with the first 12 characters of the current value and
    // the caller's length-limiting delegate.
    if (ui::TextField* field = dialog->textField()) {
        field->setPlaceholderText(placeholder);
        field->setFont(ui::Theme::systemFont(14));
        field->setText(text.left(12));
        field->setDelegate(delegate);
    }
}

void CSPavoSettings2ViewController::doChangeName() {
    auto rel = currentRelationship();
    auto parent = rel ? rel->parent() : nullptr;
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    // The callback holds a shared self, so the screen stays alive until the user answers the
    // dialog.
    showTextDialog(QStringLiteral("设置家长姓名"), QStringLiteral("请输入家长姓名"), parent ? parent->name() : QString(),
                   nickFieldDelegate.get(), [self](const QString& v) { self->doUpdateParentName(v); });
}

void CSPavoSettings2ViewController::doChangeRelationship() {
    auto rel = currentRelationship();
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    showTextDialog(QStringLiteral("设置亲属关系"), QStringLiteral("请输入亲属关系"),
                   rel ? rel->relationship() : QString(), relationshipFieldDelegate.get(),
                   [self](const QString& v) { self->doUpdateRelationship(v); });
}

void CSPavoSettings2ViewController::applyParentReply(const QVariant& reply, bool portrait) {
    // A failure shows the server's text, or a fixed fallback.
    if (const auto status = CSPavoInterpreter::decodeReplyStatus(reply); !status->succeeded()) {
        alert(status->errorText(QStringLiteral("更新失败")));
        return;
    }
    alert(QStringLiteral("更新成功"));
    auto decoded = CSPavoInterpreter::decodeParentInfo(reply);
    if (decoded && engine()) {
        // Every engine relationship whose parent has the decoded id is updated, since one parent
        // can appear in several. The portrait flag picks which single field is copied.
        for (const auto& rel : engine()->relationships()) {
            auto p = rel ? rel->parent() : nullptr;
            if (!p || p->parentId() != decoded->parentId()) continue;
            if (portrait) p->setPortrait(decoded->portrait());
            else p->setName(decoded->name());
        }
        // The current relationship may be a record of its own.
        auto cur = currentRelationship();
        if (auto p = cur ? cur->parent() : nullptr; p && p->parentId() == decoded->parentId()) {
            if (portrait) p->setPortrait(decoded->portrait());
            else p->setName(decoded->name());
        }
    }
    reloadData();
}

void CSPavoSettings2ViewController::doUpdateParentName(const QString& name) {
    auto rel = currentRelationship();
    auto parent = rel ? rel->parent() : nullptr;
    if (name.isEmpty()) {
        alert(QStringLiteral("输入错误"));
        return;
    }
    if (!parent) {
        alert(QStringLiteral("没有家长信息"));
        return;
    }
    // Edits a copy, so the displayed parent changes only when applyParentReply writes the server's
    // answer back.
    CSPavoParentInfo copy = *parent;
    copy.setName(name);
    waitingAlert(QStringLiteral("更新家长姓名中"));
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    client->reqUpdateParentInfo(
        copy, schoolId(), [self](const WFRequestOperationPtr&, const QVariant& reply) { self->applyParentReply(reply, false); },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

void CSPavoSettings2ViewController::doUpdateRelationship(const QString& relationship) {
    auto rel = currentRelationship();
    if (relationship.isEmpty()) {
        alert(QStringLiteral("输入错误"));
        return;
    }
    // The relationship is updated through its card, so a record without a card cannot be changed.
    if (!rel || rel->card().isEmpty()) {
        alert(QStringLiteral("无效卡信息"));
        return;
    }
    waitingAlert(QStringLiteral("更新亲属关系中"));
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    client->reqUpdateCard(
        rel->card(), relationship, schoolId(),
        [self](const WFRequestOperationPtr&, const QVariant& reply) {
            if (const auto status = CSPavoInterpreter::decodeReplyStatus(reply); !status->succeeded()) {
                self->alert(status->errorText(QStringLiteral("更新失败")));
                return;
            }
            self->alert(QStringLiteral("更新成功"));
            auto decoded = CSPavoInterpreter::decodeRelationshipInfo(reply);
            if (decoded && self->engine()) {
                auto list = self->engine()->relationships();
                // The current relationship is added when it is absent, so it is updated even when
                // it is not among the engine's records; matches are made by uid.
                if (auto cur = self->currentRelationship(); cur && !list.contains(cur)) list << cur;
                for (const auto& r : list)
                    if (r && r->uid() == decoded->uid()) r->setRelationship(decoded->relationship());
            }
            self->reloadData();
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

void CSPavoSettings2ViewController::doChangePortrait() {
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    auto* sheet = new ui::ActionSheet(QString(), QStringLiteral("取消"), QString(),
                                      {QStringLiteral("拍照"), QStringLiteral("从相册选择")},
                                      [self](ui::ActionSheet* s, int index) {
                                          // The choice is dispatched by button title, so the
                                          // cancel button or an out-of-range index matches neither
                                          // branch and does nothing.
                                          const QString t = s->buttonTitles().value(index);
                                          if (t == QLatin1String("拍照")) self->doChangePortraitFromCamera();
                                          else if (t == QLatin1String("从相册选择")) self->doChangePortraitFromPhoto();
                                      });
    sheet->show();
}

void CSPavoSettings2ViewController::doChangePortraitFromCamera() {
    presentPicker(ui::ImagePickerController::SourceType::Camera);
}

void CSPavoSettings2ViewController::doChangePortraitFromPhoto() {
    presentPicker(ui::ImagePickerController::SourceType::PhotoLibrary);
}

void CSPavoSettings2ViewController::presentPicker(ui::ImagePickerController::SourceType source) {
    // Held in imgPicker while it is shown; a new picker replaces any earlier one.
    imgPicker = std::make_shared<ui::ImagePickerController>();
    imgPicker->setSourceType(source);
    imgPicker->setAllowsEditing(true);
    imgPicker->setDelegate(this);
    imgPicker->present(view());
}

QString CSPavoSettings2ViewController::portraitKey(qint64 school, const QString& parentId, qint64 msecs) {
    // The two-argument arg fills both %2 and %3 with parentId. Example: school 5, parent p9 and
    // time 1000 give parent_photo/5/p9/p9_1000.jpg, and the time changes the key for each upload.
    return QStringLiteral("parent_photo/%1/%2/%3_%4.jpg").arg(school).arg(parentId, parentId).arg(msecs);
}

void CSPavoSettings2ViewController::imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                                                       const QVariantMap& info) {
    const QImage edited = info.value(QStringLiteral("UIImagePickerControllerEditedImage")).value<QImage>();
    picker->dismiss();
    // Releases the picker on a later run-loop turn instead of inside its own callback, and only if
    // no newer picker has replaced it in the meantime.
    auto keep = imgPicker;
    pavo::RunLoop::main().performAfterDelay(0, this, [keep, this] {
        if (imgPicker == keep) imgPicker.reset();
    });
    auto rel = currentRelationship();
    auto parent = rel ? rel->parent() : nullptr;
    // A missing image is reported ahead of a missing parent.
    if (edited.isNull() || !parent) {
        alert(edited.isNull() ? QStringLiteral("头像不存在") : QStringLiteral("没有家长信息"));
        return;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Encodes the image in memory at JPEG quality 80 for the upload.
    edited.save(&buffer, "JPEG", 80);
    const QString key =
        portraitKey(schoolId(), parent->parentId(), pavo::RunLoop::main().now().toMSecsSinceEpoch());
    waitingAlert(QStringLiteral("上传家长头像中"));
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    client->reqUploadToQiniu(
        jpeg, key, QStringLiteral("image/jpeg"),
        [self, edited](const WFRequestOperationPtr&, const QVariant& reply) {
            const QString name = CSPavoInterpreter::decodeUploadedFile(reply)->name();
            // Trailing slashes are stripped so base and name join with exactly one: a base ending
            // in two slashes plus x.jpg gives base/x.jpg. An empty uploaded name gives an empty
            // URL, which doUpdateParentPortrait rejects.
            QString base = self->services().mediaDownloadBase.toString();
            while (base.endsWith(QLatin1Char('/'))) base.chop(1);
            const QString url = name.isEmpty() ? QString() : QStringLiteral("%1/%2").arg(base, name);
            // The 256 by 256 crop is passed along with the URL so the new portrait can be shown
            // without downloading it.
            self->doUpdateParentPortrait(url, imageByScalingAndCroppingForSize(edited, QSize(256, 256)));
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

void CSPavoSettings2ViewController::imagePickerControllerDidCancel(ui::ImagePickerController* picker) {
    picker->dismiss();
    // Cancelling frees the picker at once.
    imgPicker.reset();
}

void CSPavoSettings2ViewController::doUpdateParentPortrait(const QString& url, const QImage& withImage) {
    auto rel = currentRelationship();
    auto parent = rel ? rel->parent() : nullptr;
    if (url.isEmpty()) {
        alert(QStringLiteral("头像不存在"));
        return;
    }
    if (!parent) {
        alert(QStringLiteral("没有家长信息"));
        return;
    }
    CSPavoParentInfo copy = *parent;
    copy.setPortrait(url);
    waitingAlert(QStringLiteral("更新家长头像中"));
    WFHttpClient* client = http();
    if (!client) return;
    auto self = std::static_pointer_cast<CSPavoSettings2ViewController>(shared_from_this());
    client->reqUpdateParentInfo(
        copy, schoolId(),
        [self, withImage](const WFRequestOperationPtr&, const QVariant& reply) {
            self->applyParentReply(reply, true);
            // applyParentReply already reloads the portrait from the URL; on success the local
            // crop is then set directly on the image view.
            if (CSPavoInterpreter::decodeReplyStatus(reply)->succeeded()) self->imgPortrait->setImage(QPixmap::fromImage(withImage));
        },
        [self](const WFRequestOperationPtr&, const WFHttpError& error) { self->alert(error.localizedDescription); });
}

