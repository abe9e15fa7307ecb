// The settings area: the button panel (feedback, password change, child
// selection, about, store update check, logout), the profile table (name,
// relationship and portrait edits, customer-service chat, logout), about,
// feedback, the two developer screens and child selection.
#pragma once

#include "pavo/account/CSAccountServices.h"

#include <pavo/appshell/CSKit.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/ImagePicker.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/RichTextView.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>

#include <memory>

// Logout of both settings screens: the confirmation, then the release of
// this phone's binding, then the local logout whatever the service says.
void confirmLogout(const CSAccountServices& services);
// Both logout entry points (the panel's logout button and the profile table's logout row) go
// through confirmLogout. The tests show the result: a confirmed logout sends one POST to the
// binding endpoint, then lands on the login navigation root with the login info cleared, even when
// that request cannot reach the service. A cancelled logout sends nothing.
void doLogout(const CSAccountServices& services);

// The settings button panel. Each button's handler either pushes its screen or starts its action.
// For example, the child-selection button pushes CSPavoSelectChildViewController, and feedback
// pushes CSPavoFeedbackViewController.
class CSPavoSettingsViewController : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
public:
    QPointer<ui::Button> btnFeedback, btnChangePswd, btnSelectChild, btnAboutUs, btnCheckUpdates, btnLogout;
    // Hidden unless the developer-screens setting is on. While it is hidden, its handler leaves
    // this panel on top, and the Main storyboard carries no devsettings segue.
    QPointer<ui::Button> btnDevSettings;

    void onBtnFeedbackClicked();
    void onBtnChangePswdClicked();
    void onBtnSelectChildClicked();
    void onBtnAboutUsClicked();
    void onBtnCheckUpdatesClicked() { doCheckUpdates(); }
    void onBtnLogoutClicked() { confirmLogout(services()); }
    void onBtnDevSettingsClicked();
    // Shows a checking text and sends the app's id to the store lookup host. Any store version
    // that differs from ours is offered, even a lower one: if the store reports the version 2.9.0
    // matches, ours 2.9.0 gets "no update", while 3.0.0 and 2.8.9 both get the new-version
    // question. Zero results also give "no update". Confirming the question opens the result's
    // trackViewUrl only when it is a web address.
    void doCheckUpdates();

protected:
    void loadView() override;
    void viewDidLoad() override;
    // pageBegin and pageEnd are keyed by the screen title, so the visible period is reported under
    // whatever title the screen has at each call.
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
};

// The profile table. Section 0 holds the portrait and name header, 100 high. Section 1 holds the
// five rows of the enum, 44 high each. Each section has a 20-high header.
class CSPavoSettings2ViewController : public ui::ViewController,
                                      public CSServicedScreen,
                                      private ui::TableViewDataSource,
                                      private ui::TableViewDelegate,
                                      private ui::ImagePickerControllerDelegate {
    Q_OBJECT
public:
    // Rows of section 1.
    enum { RowService = 0, RowFamily = 1, RowCard = 2, RowMore = 3, RowLogout = 4 };

    // Held only while a portrait pick is in progress; the tests find it empty again once the
    // picked image has been uploaded.
    std::shared_ptr<ui::ImagePickerController> imgPicker;
    // The delegates given to showTextDialog for the name and relationship dialogs. Those dialogs
    // accept at most twelve characters: typing a thirteenth leaves the text unchanged.
    std::unique_ptr<CSTextFieldDelegate> nickFieldDelegate, relationshipFieldDelegate;
    // Shows the parent's name and is refreshed after a successful name update.
    QPointer<QLabel> labName;
    QPointer<ui::ImageView> imgPortrait;
    QPointer<QWidget> viewPortrait;
    QPointer<ui::Button> btnPortrait;
    QPointer<ui::TableView> tableView;

    void reloadData();
    // Opens a popup menu with three items, in order: name, relationship and portrait. The first
    // two open a text dialog; the third starts the portrait change.
    void onBtnPortraitClicked();
    void doChangeName();
    void doChangeRelationship();
    void doChangePortrait();
    void doChangePortraitFromCamera();
    void doChangePortraitFromPhoto();
    // An empty name is refused locally with an input-error text and sends no request. On success
    // the new name is written to the parent of every relationship. A reply carrying an error_code
    // shows the reply's error_msg and changes no stored name.
    void doUpdateParentName(const QString& name);
    // Refused locally with an invalid-card text when the current relationship has no card.
    // Otherwise it POSTs to /relationship/<card>. On success the new value goes to every
    // relationship record with the current uid, including separate copies, and records with other
    // uids keep theirs.
    void doUpdateRelationship(const QString& relationship);
    // Stores `url` as the parent's portrait on every relationship. After an upload, the tests find
    // that URL under the download host's parent_photo path. The key comes from portraitKey: school
    // 8, parent "p1" and 1420113600123 ms give "parent_photo/8/p1/p1_1420113600123.jpg".
    void doUpdateParentPortrait(const QString& url, const QImage& withImage);
    void onLogoutClicked() { confirmLogout(services()); }
    // The storage key of a portrait picked at `msecs` since 1970.
    static QString portraitKey(qint64 schoolId, const QString& parentId, qint64 msecs);

    // The service row pushes the scene that the "IM" storyboard registers under the public-service
    // chat role. It hands that scene conversation type 7 and the server setting
    // corvane_service_user_id as target, and titles it for customer service. The logout row raises
    // the confirmation alert.
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }

private:
    int numberOfSectionsInTableView(ui::TableView*) override { return 2; }
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForHeaderInSection(ui::TableView*, int) override { return 20; }
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) override {
        return indexPath.section == 0 ? 100 : 44;
    }
    QWidget* tableViewViewForHeaderInSection(ui::TableView* tableView, int section) override;
    // A finished pick leads to a progress text, the upload, and one POST to the parent endpoint.
    // The picker is released afterwards.
    void imagePickerControllerDidFinishPickingMediaWithInfo(ui::ImagePickerController* picker,
                                                            const QVariantMap& info) override;
    void imagePickerControllerDidCancel(ui::ImagePickerController* picker) override;
    // Opens an alert with one text field, prefilled with `text` (the relationship dialog starts
    // with the current relationship). Its message states the twelve-character limit, and `done`
    // receives the entered text.
    void showTextDialog(const QString& title, const QString& placeholder, const QString& text,
                        CSTextFieldDelegate* delegate, std::function<void(const QString&)> done);
    void applyParentReply(const QVariant& reply, bool portrait);
    void presentPicker(ui::ImagePickerController::SourceType source);
    QWidget* profile_ = nullptr;
    std::unique_ptr<ui::PopupMenu> menu_;
};

class CSPavoAboutViewController : public ui::ViewController,
                                  public CSServicedScreen,
                                  private ui::RichTextViewDelegate {
    Q_OBJECT
public:
    QPointer<QScrollArea> scrollView;
    // Renders the about text with its markup applied: tags such as <title> never show in the plain
    // text. Its links can be touched.
    QPointer<ui::RichTextView> coreTextView;

    // The about text with the version and build filled in; empty when the
    // resource is missing.
    QString textForView() const;
    static QList<ui::RichTextStyle> coreTextStyle();
    // Opens the touched link's URL. When the system refuses to open it, shows an operation-failed
    // text.
    void coreTextViewReceivedTouchOnData(ui::RichTextView* view, const QVariantMap& data) override;
    // Where the about text is read from (a resource path by default).
    static void setTextResource(const QString& path);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewDidLayoutSubviews();
};

// Feedback. The tips label is hidden once the body holds any text. Sending an empty body is
// refused locally. Any other body, even spaces only, is sent exactly as typed, together with the
// account name as phone. On success it thanks the user and returns to the previous screen; a
// refusal shows the reply's error_msg and stays.
class CSPavoFeedbackViewController : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
public:
    QPointer<QWidget> viewContent;
    QPointer<ui::ImageView> imgContentBg;
    QPointer<QPlainTextEdit> textMsgBody;
    QPointer<QLabel> labTips;

    void reloadTips();
    void onBtnSendClicked();
    void doSendText(const QString& text);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
};

// A read-only report. It includes "api_key:" followed by the masked key, for example "abcde" shown
// as "ab********de". A "Push Notifications:" section appears only once a notification has been
// received.
class CSPavoDeveloperSettingsViewController : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
public:
    QPointer<QPlainTextEdit> textLog;
    // The API key with all but its first two and last two characters hidden
    // behind eight asterisks; keys of four characters or fewer unchanged.
    static QString maskedKey(const QString& key);
    QString report() const;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
};

// Switches the server profile. serverList holds the profile maps, and labServerName shows the
// current profile's name. Choosing the profile already in use stores it again without any alert.
// Choosing another one updates the label and raises an alert that ends the program with exit code
// 0.
class CSPavoDevSettingsViewController : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
public:
    QPointer<QLabel> labServerName;
    QPointer<ui::Button> btnSwitchServer;
    QVariantList serverList;

    void updateContent();
    void onBtnSwitchServerClicked();
    void actionSheetClickedButtonAtIndex(const QString& title);
    void alertToExit();
    void onBtnBackClicked();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
};

// A child row whose portrait is drawn round with no border, unlike the parent's white-bordered
// one.
class CSPavoChildCell : public ui::TableViewCell {
    Q_OBJECT
public:
    explicit CSPavoChildCell(QWidget* parent = nullptr);
    QPointer<ui::ImageView> imgChildPortrait;
    QPointer<QLabel> labChildName;
};

// One row per relationship, each showing the child's nick. Selecting a row makes that relationship
// current, shows a success text and returns to the settings panel.
class CSPavoSelectChildViewController : public ui::ViewController,
                                        public CSServicedScreen,
                                        private ui::TableViewDataSource,
                                        private ui::TableViewDelegate {
    Q_OBJECT
public:
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships;
    QPointer<ui::TableView> tableview;

    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) override { return 64; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool) override { pageBegin(title()); }
    void viewDidDisappear(bool) override { pageEnd(title()); }
};

// The customer-service chat: a stand-in until the public-service chat screen
// is wired; it shows its conversation type, target and title.
class CSServiceChatStandIn : public ui::ViewController {
    Q_OBJECT
public:
    CSServiceChatStandIn(int conversationType, QString targetId);
    int conversationType() const { return type_; }
    QString targetId() const { return target_; }

protected:
    void loadView() override;

private:
    int type_;
    QString target_;
};
