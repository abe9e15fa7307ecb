// The camera list: signs in to the video platform with the family's video
// account, reads the device tree and lists every device with its online
// state; an online single-channel device opens the live-video player.
//
// The kit's calls block until the platform answers, so they run as kit work
// (CSCameraServices::kitWork) and the screen continues on the main thread.
#pragma once

#include "pavo/video/CSCameraServices.h"

#include <pavo/appcore/CSScreenRoles.h>

#include <pavo/ui/TableView.h>
#include <pavo/ui/ViewController.h>

#include <QLabel>

#include <vector>

namespace ui {
class ImageView;
}

class CSPavoCCTVItemTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr const char* kReuseIdentifier = "CSPavoCCTVItemTableViewCell";
    CSPavoCCTVItemTableViewCell();
    QLabel* labDeviceName = nullptr;
    ui::ImageView* imgBoxBg = nullptr;
};

class CSPavoCCTVMainTableViewController : public ui::ViewController,
                                          public CSCameraListRole,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
    Q_OBJECT
public:
    // One listed device: its name and node, and its type and online state
    // as the list read found them.
    struct Row {
        QString name;
        void* node = nullptr;
        int type = 0;
        bool online = false;
    };

    static constexpr const char* kDemoHeader =
        "宝宝所在的幼儿园暂未开通此功能，该实时视频仅供演示，如需要开通，请联系幼儿园。";

    explicit CSPavoCCTVMainTableViewController(CSCameraServices services);
    ~CSPavoCCTVMainTableViewController() override;

    void setVideoMember(std::shared_ptr<CSPavoVideoMember> member) override { videoMember_ = std::move(member); }
    std::shared_ptr<CSPavoVideoMember> videoMember() const { return videoMember_; }
    void setIsTrail(bool isTrail) override { isTrail_ = isTrail; }
    bool isTrail() const { return isTrail_; }

    // Signs in (then reads the list); the code reaches `done` on the main thread.
    void zrLogin(std::function<void(uint32_t)> done = {});
    // Reads the tree and rebuilds the rows; the last code reaches `done`.
    void zrGetDeviceList(std::function<void(uint32_t)> done = {});

    const std::vector<Row>& deviceList() const { return deviceList_; }
    ui::TableView* tableView() const { return tableView_; }
    // The text a row shows.
    static QString rowText(const Row& row);

    int tableViewNumberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableViewCellForRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView*, ui::IndexPath) override { return 50; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView* tableView, ui::IndexPath indexPath) override;
    void prepareForSegue(ui::Segue& segue, const ui::Sender& sender) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    struct ListRead;
    void showList(const ListRead& read);
    void releaseTree();

    CSCameraServices services_;
    std::shared_ptr<CSPavoVideoMember> videoMember_;
    bool isTrail_ = false;
    std::vector<Row> deviceList_;
    void* treeHandle_ = nullptr;
    void* rootNodeHandle_ = nullptr;
    ui::TableView* tableView_ = nullptr;
};
