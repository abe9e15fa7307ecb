// The home screen: the current child's header, the module grid with its
// badges, the account-tier gate, the live-video entry, and what the start-up
// chain shows (the engine's CSPavoSessionStart sends and decodes the school
// detail, family relationships, class chat groups and live-video accounts;
// the screen keeps the overlay texts, segues and pending push routing).
#pragma once

#include "pavo/home/CSHomeServices.h"

#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/CSPavoAccountRecords.h>
#include <pavo/appcore/CSPavoSchoolInfo.h>
#include <pavo/appcore/CSPavoSessionStart.h>

#include <pavo/foundation/Observe.h>

#include <pavo/ui/BadgeView.h>
#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/IntroPages.h>
#include <pavo/ui/ImagePicker.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

class CSTextFieldDelegate;

class CSPavoMainViewController : public ui::ViewController, public CSHomeScreen,
                                 public ui::ImagePickerControllerDelegate,
                                 public ui::IntroPagesDelegate {
    Q_OBJECT
public:
    CSPavoMainViewController();
    ~CSPavoMainViewController() override;

    // Outlets.
    QPointer<QLabel> labChildNick;
    QPointer<ui::ImageView> imgChildPortrait;
    QPointer<QWidget> viewChildContainer;
    QPointer<QScrollArea> scrollContent;
    QPointer<ui::Button> btnClassInfo;
    QPointer<ui::Button> btnSchoolInfo;
    QPointer<ui::Button> btnSettings;

    std::shared_ptr<CSPavoSchoolInfo> schoolInfo() const { return schoolInfo_; }
    std::shared_ptr<CSPavoVideoMember> videoMember() const { return videoMember_; }
    std::shared_ptr<CSPavoVideoMember> defaultVideoMember() const { return defaultVideoMember_; }
    bool actionToCCTV() const { return _actionToCCTV; }
    // Entries in grid order: display name, image name, module type.
    const QList<QVariantList>& moduleInfos() const { return _moduleInfos; }
    // The grid's buttons, in order.
    QList<ui::Button*> moduleButtons() const;

    // Module grid, access and badges.
    void setupModules();
    ui::BadgeView* badgeViewForModule(qint64 type) const;
    void onBtnModulesClicked(ui::Button* sender);
    bool checkModuleTypeForMemberStatus(qint64 type);
    void showBanner(const QString& text);
    void reloadVideoMember();
    void reloadDefaultVideoMember();
    void onBtnSettingsClicked();
    void onBtnSchoolInfoClicked();
    void onBtnClassInfoClicked();
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

    // Child profile editing.
    void onBtnShowChildMenuListClicked();
    void doChangeChildNick();
    void doUpdateChildNick(const QString& text);
    void doChangeChildBirthday();
    void doChangePortrait();
    void doChangePortraitFromCamera();
    void doChangePortraitFromPhoto();
    void doUpdateChildPortrait(const QString& url, const QImage& withImage);
    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                            const QVariantMap& info) override;
    void imagePickerControllerDidCancel(ui::ImagePickerController* picker) override;
    void updateCommercialStatus() { updateUI(false); }
    // The application's will-enter-foreground notification: a full header
    // refresh.
    void appWillEnterForeground();
    // "child_photo/<school>/<child>/<child>_<milliseconds>.jpg"
    static QString portraitKey(qint64 schoolId, const QString& childId, qint64 milliseconds);
    ui::PopupMenu* childMenu() const { return childMenu_.get(); }
    ui::ImagePickerController* imagePicker() const { return _imgPicker.get(); }

    // Partner-offers entry and the home intro page.
    void reloadContractorItemDataList();
    void reloadActivityItemDataList();
    void showIntroViewsIfNeeded();
    void showIntroViews();
    void introDidFinish(ui::IntroPages* intro) override;
    ui::IntroPages* introPages() const { return intro_; }

    // Shows the chat list (the "IM" interface file's chat list, or the one
    // already in the stack) and opens the push's chat in it.
    void openQXIM(const std::shared_ptr<WFIMNotificationUserInfo>& payload);

    // Start-up chain.
    void doGetSchoolInfo(std::function<void()> completion);
    void getRelationshipInfos();
    void joinGroup(qint64 schoolId, qint64 classId);
    void handlePendingNotification();
    void updateUI(bool all);

    // The segue of a module type, or empty.
    static QString segueForModule(qint64 type);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void onBadgeChanged(const char* key, qint64 type, qint64 value);
    void onCurrentRelationshipChanged();
    void performSegue(const QString& identifier);
    // The callbacks through which the engine's lookups reach this screen.
    CSPavoSessionStart::VideoMemberHandlers videoMemberHandlers();
    std::function<void()> offersEnabledHandler();

    QList<QVariantList> _moduleInfos;
    QList<QPointer<ui::BadgeView>> _badges;
    bool _actionToCCTV = false;
    std::shared_ptr<CSPavoSchoolInfo> schoolInfo_;
    std::shared_ptr<CSPavoVideoMember> videoMember_;
    std::shared_ptr<CSPavoVideoMember> defaultVideoMember_;
    QPointer<ui::BadgeView> badgeCommercial;
    QPointer<QWidget> gridContent_;
    std::vector<pavo::Observation> observations_;
    std::unique_ptr<ui::PopupMenu> childMenu_;
    std::unique_ptr<ui::ImagePickerController> _imgPicker;
    QPointer<ui::Button> btnChildMenu_;
    QPointer<ui::IntroPages> intro_;
    std::unique_ptr<CSTextFieldDelegate> nickFilter_;
    // Sends the changed copy; on success `apply` writes the service's value
    // into the current child, on a refusal `failed` (or the service's message)
    // is shown and the child stays as it was.
    void sendChildUpdate(const std::shared_ptr<CSPavoChildInfo>& copy, const QString& waiting, const QString& done,
                         const QString& failed,
                         std::function<void(const CSPavoChildInfo& reply, CSPavoChildInfo& current)> apply);
    void pickPortrait(ui::ImagePickerController::SourceType source);
};
