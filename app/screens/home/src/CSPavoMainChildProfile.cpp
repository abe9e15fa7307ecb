// The home screen's child header editing: nickname, birthday and portrait
// (taken or picked, cropped square, uploaded, then sent with the child).
#include "pavo/home/CSPavoMainViewController.h"

#include "HomeSupport.h"
#include "pavo/home/CSPavoDatePickerViewController.h"

#include <pavo/appshell/CSKit.h>

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/CSPavoReplyFields.h>
#include <pavo/appcore/DateHelpers.h>
#include <pavo/appcore/TextHelpers.h>
#include <pavo/appcore/UrlHelpers.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/PopupPresenter.h>
#include <pavo/ui/Theme.h>
#include <pavo/ui/Window.h>

#include <QBuffer>
#include <QLineEdit>

namespace {

// A copy of the current child to change, or none (and the message shown)
// when the new value is empty or there is no child.
std::shared_ptr<CSPavoChildInfo> childToEdit(const CSHomeServices& home, const QString& value,
                                             const QString& emptyMessage) {
    // An empty value reports emptyMessage and returns before the child is even looked up.
    if (value.isEmpty()) {
        home.alert(emptyMessage);
        return nullptr;
    }
    auto child = home.currentChild();
    if (!child) {
        home.alert(QStringLiteral("没有宝宝信息。"));
        return nullptr;
    }
    // The new value goes onto whatever child->copy() returns. The current child changes only in
    // the apply step of sendChildUpdate, after the server reports success.
    return child->copy();
}

}  // namespace

QString CSPavoMainViewController::portraitKey(qint64 schoolId, const QString& childId, qint64 milliseconds) {
    // The key is child_photo/<school>/<child>/<child>_<ms>.jpg. For example, schoolId 7, childId
    // "c1" and 1000 ms give child_photo/7/c1/c1_1000.jpg. The millisecond part gives each upload
    // its own key.
    return QStringLiteral("child_photo/%1/%2/%3_%4.jpg").arg(QString::number(schoolId), childId, childId,
                                                              QString::number(milliseconds));
}

void CSPavoMainViewController::onBtnShowChildMenuListClicked() {
    // Each click builds a new menu, replacing the previous one. The three items lead to the
    // nickname, birthday and portrait flows.
    childMenu_ = std::make_unique<ui::PopupMenu>();
    childMenu_->setTintColor(QColor::fromRgbF(0.129f, 0.565f, 0.839f));
    childMenu_->addItem(QStringLiteral("设置宝贝昵称"), [this] { doChangeChildNick(); });
    childMenu_->addItem(QStringLiteral("设置宝贝生日"), [this] { doChangeChildBirthday(); });
    childMenu_->addItem(QStringLiteral("设置宝贝头像"), [this] { doChangePortrait(); });
    // The menu is anchored to the header's geometry, or to an empty rectangle when the header is
    // missing.
    childMenu_->showInView(view(), viewChildContainer ? viewChildContainer->geometry() : QRect());
}

void CSPavoMainViewController::doChangeChildNick() {
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    auto* alert = new ui::AlertView(QStringLiteral("设置宝贝昵称"), QStringLiteral("您最多可以输入%1个字").arg(4),
                                    QStringLiteral("取消"), {QStringLiteral("确定")},
                                    [self](ui::AlertView* a, int index) {
                                        // Index 1 is the confirm button, after cancel at 0. The
                                        // text is read when the button is tapped, so the
                                        // four-character filter has already applied.
                                        if (index == 1) self->doUpdateChildNick(a->textField()->text());
                                    });
    alert->setAlertViewStyle(ui::AlertView::Style::PlainTextInput);
    alert->show();  // makes the text field
    ui::TextField* field = alert->textField();
    // Without a field, the alert stays up with no placeholder, prefilled nickname or length limit.
    if (!field) return;
    field->setPlaceholderText(QStringLiteral("请输入宝贝昵称"));
    auto child = home_.currentChild();
    field->setText(child ? child->nick() : QString());
    field->setFont(ui::Theme::systemFont(14));
    // At most four characters, through the shared text-field filter (which
    // never leaves half of a surrogate pair).
    nickFilter_ = std::make_unique<CSTextFieldDelegate>(0);
    nickFilter_->setMaxLength(4);
    field->setDelegate(nickFilter_.get());
}

void CSPavoMainViewController::sendChildUpdate(const std::shared_ptr<CSPavoChildInfo>& copy, const QString& waiting,
                                               const QString& done, const QString& failed,
                                               std::function<void(const CSPavoChildInfo&, CSPavoChildInfo&)> apply) {
    // Shared path for all three edits. It shows the waiting text and sends the edited copy. A
    // successful object reply shows done, copies the reply's field into the current child through
    // apply, and refreshes the header with updateUI(false). A non-object reply shows failed, a
    // refused status shows its error text (falling back to failed), and a transport error shows
    // its localized description.
    home_.waitingAlert(waiting);
    // The reply handler holds a strong pointer, so the controller lives until the reply arrives.
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    home_.rest()->reqUpdateChildInfo(
        *copy, home_.schoolId(),
        [self, done, failed, apply](const WFRequestOperationPtr&, const QVariant& reply) {
            // A refusal, or a reply that is no child at all, changes nothing.
            if (!CSPavoInterpreter::isObject(reply)) {
                self->home_.alert(failed);
                return;
            }
            if (const auto status = CSPavoInterpreter::decodeReplyStatus(reply); !status->succeeded()) {
                self->home_.alert(status->errorText(failed));
                return;
            }
            self->home_.alert(done);
            auto decoded = CSPavoInterpreter::decodeChildInfo(reply);
            // apply runs only when both a current child and a decoded reply exist; otherwise the
            // done message still shows but nothing is copied.
            if (auto current = self->home_.currentChild(); current && decoded) apply(*decoded, *current);
            // Passing false keeps the portrait image now shown as the placeholder, instead of
            // reloading over a cached copy.
            self->updateUI(false);
        },
        [home = home_](const WFRequestOperationPtr&, const WFHttpError& error) { home.alert(error.localizedDescription); });
}

void CSPavoMainViewController::doUpdateChildNick(const QString& text) {
    auto copy = childToEdit(home_, text, QStringLiteral("昵称不能为空"));
    if (!copy) return;
    copy->setNick(text);
    sendChildUpdate(copy, QStringLiteral("修改宝宝昵称中，请稍候"), QStringLiteral("修改成功"), QStringLiteral("修改失败"),
                    [](const CSPavoChildInfo& reply, CSPavoChildInfo& current) { current.setNick(reply.nick()); });
}

void CSPavoMainViewController::doChangeChildBirthday() {
    auto child = home_.currentChild();
    if (!child) {
        home_.alert(QStringLiteral("没有宝宝信息。"));
        return;
    }
    auto picker = std::make_shared<CSPavoDatePickerViewController>();
    // The stored birthday is parsed as yyyy-MM-dd. An unparsable value gives an invalid date,
    // which setDate does not apply to the picker.
    picker->setDate(CSKit::dateFromString(child->birthday(), QStringLiteral("yyyy-MM-dd")));
    QWidget* window = ui::Window::keyWindow();
    // When there is no key window, the popup is hosted in the window of this controller's view.
    if (!window) window = view()->window();
    auto* popup = new ui::PopupPresenter(window, picker);
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    // Every dismissal sends an update. The picked date, as an ISO date string, goes on a copy of
    // the child that is current at dismissal, which is looked up again here rather than taken from
    // when the picker opened.
    popup->setDismissHandler([self, picker] {
        auto current = self->home_.currentChild();
        if (!current) {
            self->home_.alert(QStringLiteral("没有宝宝信息。"));
            return;
        }
        auto copy = current->copy();
        copy->setBirthday(CSKit::isoDateString(picker->date()));
        self->sendChildUpdate(copy, QStringLiteral("修改宝宝生日..."), QStringLiteral("修改成功"),
                              QStringLiteral("修改失败"),
                              [](const CSPavoChildInfo& reply, CSPavoChildInfo& c) { c.setBirthday(reply.birthday()); });
    });
    popup->present();
}

void CSPavoMainViewController::doChangePortrait() {
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    auto* sheet = new ui::ActionSheet(QString(), QStringLiteral("取消"), QString(),
                                      {QStringLiteral("拍照"), QStringLiteral("从相册选择")},
                                      [self](ui::ActionSheet*, int index) {
                                          // Index 0 opens the camera and 1 the photo library; any
                                          // other index, such as cancel, does nothing.
                                          if (index == 0) self->doChangePortraitFromCamera();
                                          else if (index == 1) self->doChangePortraitFromPhoto();
                                      });
    sheet->show();
}

void CSPavoMainViewController::pickPortrait(ui::ImagePickerController::SourceType source) {
    // Each call replaces the previous picker. Editing is on because the result handler reads only
    // the edited image.
    _imgPicker = std::make_unique<ui::ImagePickerController>();
    _imgPicker->setSourceType(source);
    _imgPicker->setAllowsEditing(true);
    _imgPicker->setDelegate(this);
    _imgPicker->present(view());
}

void CSPavoMainViewController::doChangePortraitFromCamera() { pickPortrait(ui::ImagePickerController::SourceType::Camera); }
void CSPavoMainViewController::doChangePortraitFromPhoto() {
    pickPortrait(ui::ImagePickerController::SourceType::PhotoLibrary);
}

void CSPavoMainViewController::imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                                                   const QVariantMap& info) {
    // Only the edited-image entry is read; a missing entry gives a null image and the alert below.
    const QImage image = info.value(QStringLiteral("UIImagePickerControllerEditedImage")).value<QImage>();
    if (picker) picker->dismiss();
    auto child = home_.currentChild();
    if (image.isNull() || !child) {
        home_.alert(image.isNull() ? QStringLiteral("头像不存在") : QStringLiteral("没有宝宝信息。"));
        return;
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded as JPEG at quality 80 into memory, and those bytes are what gets
    // uploaded.
    image.save(&buffer, "JPEG", 80);
    const QString key =
        portraitKey(home_.schoolId(), child->childId(), pavo::RunLoop::main().now().toMSecsSinceEpoch());
    home_.waitingAlert(QStringLiteral("上传宝宝头像中"));
    auto self = std::static_pointer_cast<CSPavoMainViewController>(shared_from_this());
    home_.rest()->reqUploadToQiniu(
        data, key, QStringLiteral("image/jpeg"),
        [self, image](const WFRequestOperationPtr&, const QVariant& reply) {
            const QString name = CSPavoReplyFields::uploadedName(reply);
            QString base = self->home_.rest()->downloadBaseUrl().toString();
            // A trailing slash on the base is trimmed, so the URL has exactly one slash; base "b/"
            // with name "n" gives "b/n". An empty uploaded name gives an empty URL, which
            // doUpdateChildPortrait rejects with the missing-portrait alert.
            if (base.endsWith(QLatin1Char('/'))) base.chop(1);
            const QString url = name.isEmpty() ? QString() : base + QLatin1Char('/') + name;
            // The header later shows the local image scaled and cropped to 256x256, not a
            // downloaded copy.
            self->doUpdateChildPortrait(url, imageByScalingAndCroppingForSize(image, QSize(256, 256)));
        },
        [home = home_](const WFRequestOperationPtr&, const WFHttpError& error) { home.alert(error.localizedDescription); });
    // Only the picker this controller owns is released; deleteLater defers its deletion, since
    // this runs inside the picker's own callback.
    if (_imgPicker.get() == picker) {
        auto* done = _imgPicker.release();
        done->deleteLater();
    }
}

void CSPavoMainViewController::imagePickerControllerDidCancel(ui::ImagePickerController* picker) {
    if (picker) picker->dismiss();
    // Same release as after a pick, so a cancelled picker is also deleted once control has left
    // its callback.
    if (_imgPicker.get() == picker) {
        auto* done = _imgPicker.release();
        done->deleteLater();
    }
}

void CSPavoMainViewController::doUpdateChildPortrait(const QString& url, const QImage& withImage) {
    auto copy = childToEdit(home_, url, QStringLiteral("头像不存在"));
    if (!copy) return;
    copy->setPortrait(url);
    // The QPointer lets the reply handler skip setting the image if the header view has been
    // destroyed by then.
    QPointer<ui::ImageView> portrait = imgChildPortrait;
    sendChildUpdate(copy, QStringLiteral("更新宝宝头像中"), QStringLiteral("更新成功"), QStringLiteral("更新失败"),
                    [portrait, withImage](const CSPavoChildInfo& reply, CSPavoChildInfo& current) {
                        current.setPortrait(reply.portrait());
                        // On success, the local cropped image is shown at once instead of waiting
                        // for the new URL to load.
                        if (portrait) portrait->setImage(QPixmap::fromImage(withImage));
                    });
}
