// The family area: the parents and relatives of the current child, binding
// a pickup card, inviting a relative (invitation code, contact picking), and
// the overlay that invites sharing the app's download link.
#pragma once

#include "pavo/account/CSAccountServices.h"

#include <pavo/appshell/CSKit.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/PeoplePicker.h>
#include <pavo/ui/ShareSheet.h>
#include <pavo/ui/TableView.h>
#include <pavo/ui/TextField.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>
#include <QPointer>

#include <memory>

// The share overlay: a dimmed page with a share button over the owner's
// navigation view; the background button closes it.
class WFShareIntroView : public QWidget {
    Q_OBJECT
public:
    static WFShareIntroView* instance(const CSAccountServices& services);
    void showInView(QWidget* view);
    void onBtnBgClicked();
    void onBtnShareClicked() { doShare(); }
    void doShare();
    // The share content: the download link ("https" turned into "http"),
    // the title, the text and the logo.
    static ui::ShareContent shareContent(const QUrl& downloadLink);

    QPointer<ui::Button> btnBg, btnShare;

private:
    explicit WFShareIntroView(const CSAccountServices& services);
    CSAccountServices services_;
};

class WFFamilyItemTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    explicit WFFamilyItemTableViewCell(const QString& reuseIdentifier);
    QPointer<ui::ImageView> imgIcon;
    QPointer<QLabel> labName, labPhone;
};

class WFFamilyTableViewController : public ui::ViewController,
                                    public CSServicedScreen,
                                    private ui::TableViewDataSource,
                                    private ui::TableViewDelegate {
    Q_OBJECT
public:
    QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships;
    QPointer<WFShareIntroView> shareIntroView;
    QPointer<ui::TableView> tableView;
    QPointer<ui::Button> btnShare;

    void reloadChildRelationships();
    void onBtnShareClicked() { showIntroViews(); }
    void showIntroViews();

    int numberOfSectionsInTableView(ui::TableView*) override { return 2; }
    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) override { return 54; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
};

class WFBindCardViewController : public ui::ViewController, public CSServicedScreen {
    Q_OBJECT
public:
    QPointer<ui::TextField> fieldCardNo;
    QPointer<ui::Button> btnBindCard;

    void onBtnBindCardClicked();

protected:
    void loadView() override;
    void viewDidLoad() override;
};

class WFAddFamilyViewController : public ui::ViewController,
                                  public CSServicedScreen,
                                  private ui::PeoplePickerNavigationControllerDelegate {
    Q_OBJECT
public:
    QPointer<ui::TextField> fieldPhone, fieldPasscode, fieldName, fieldRelationship;
    QPointer<ui::Button> btnGetPasscode, btnInvite, btnPickContact, btnShare;
    std::unique_ptr<CSTextFieldDelegate> fieldDelegate;
    QPointer<WFShareIntroView> shareIntroView;
    std::shared_ptr<ui::PeoplePickerNavigationController> peoplePicker;

    void closeKeyboard();
    void onBtnPickContactClicked();
    void onBtnGetPasscodeClicked();
    void onBtnInviteClicked();
    void onBtnShareClicked();
    void onGetInviteCode();
    bool checkInputs();
    void showIntroViews();

    // People-picker delegate.
    bool peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(ui::PeoplePickerNavigationController* picker,
                                                                           const ui::PickerPerson& person,
                                                                           int identifier) override;
    void peoplePickerNavigationControllerDidCancel(ui::PeoplePickerNavigationController* picker) override;

    // A picked phone value without its dashes and spaces.
    static QString cleanedPhone(const QString& value);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void accessAnswered(bool granted);
    void createInvitation();
    // Text for a failed reply's body, by its "error_code".
    static QString failureText(const QByteArray& body, const QString& notJson,
                               const QList<QPair<qint64, QString>>& known, const QString& other);
};
