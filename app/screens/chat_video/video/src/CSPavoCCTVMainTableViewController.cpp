/*
 * The camera list screen signs in to the video platform, reads the account's devices and lists
 * each one with its online state; picking an online single-channel row presents the live player.
 * Every blocking kit call runs as kit work on the shared worker, and its result travels back to
 * the main thread in a shared record (the sign-in record, or ListRead for a list read), where
 * alerts are shown and rows are swapped. viewDidLoad defers zrLogin, and a successful sign-in
 * defers zrGetDeviceList, so the list is only read after sign-in. The tree handle and its root are
 * replaced inside kit work and released when the screen is about to disappear, or in the
 * destructor.
 */
#include "pavo/video/CSPavoCCTVMainTableViewController.h"

#include "pavo/video/CSPavoCCTVPlayViewController.h"
#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/RunLoop.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Theme.h>

#include <QVBoxLayout>

#include <cstring>

namespace {

constexpr int kTextBytes = 128;  // account and password buffers, terminator included

// Text as UTF-8 in a zero-filled buffer of kTextBytes, cut to kTextBytes - 1
// bytes without splitting a character.
QByteArray loginText(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > kTextBytes - 1) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so a character is dropped whole.
        // Example: 126 ASCII bytes followed by one 3-byte character at 126..128 give end 127, a
        // continuation byte, then 126, its lead byte, so 126 bytes are kept.
        int end = kTextBytes - 1;
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
        bytes.truncate(end);
    }
    // At most kTextBytes - 1 bytes are copied, so the last byte of the 128-byte buffer is always
    // zero and any unused bytes stay zero.
    QByteArray buffer(kTextBytes, '\0');
    std::memcpy(buffer.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
    return buffer;
}

QString failureText(const char* format, uint32_t code) {
    // The code is printed with %d, so the format must hold exactly one %d.
    return QString::asprintf(format, static_cast<int>(code));
}

}  // namespace

// What one list read found, handed from the kit work to the main thread.
struct CSPavoCCTVMainTableViewController::ListRead {
    // The last kit result; the done callback receives it.
    uint32_t code = 0;
    QString message;     // the message overlay's text
    // Set only once the device tree has been read; showList replaces the rows only then, so an
    // earlier failure keeps the rows already shown.
    bool rebuilt = false;
    std::vector<Row> rows;
};

// Builds a framed background image with the device name inset 16 points on each side, and the
// whole box inset 8 by 4 in the cell.
CSPavoCCTVItemTableViewCell::CSPavoCCTVItemTableViewCell() : ui::TableViewCell(QString::fromLatin1(kReuseIdentifier)) {
    imgBoxBg = new ui::ImageView(this);
    imgBoxBg->setObjectName(QStringLiteral("imgBoxBg"));
    imgBoxBg->setImageNamed(QStringLiteral("v2-box_看宝宝.png"), QMargins(8, 8, 8, 8));
    labDeviceName = new QLabel(imgBoxBg);
    labDeviceName->setObjectName(QStringLiteral("labDeviceName"));
    labDeviceName->setFont(ui::Theme::systemFont(15));
    auto* boxLayout = new QVBoxLayout(imgBoxBg);
    boxLayout->setContentsMargins(16, 0, 16, 0);
    boxLayout->addWidget(labDeviceName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(imgBoxBg);
}

CSPavoCCTVMainTableViewController::CSPavoCCTVMainTableViewController(CSCameraServices services)
    : services_(std::move(services)) {
    setTitle(QStringLiteral("看宝宝"));
}

CSPavoCCTVMainTableViewController::~CSPavoCCTVMainTableViewController() {
    // Kit work holds the screen while it runs, so none is running now.
    if (treeHandle_ && services_.zr) services_.zr->zr_release_device_tree(treeHandle_);
}

void CSPavoCCTVMainTableViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    tableView_ = new ui::TableView(root);
    tableView_->setObjectName(QStringLiteral("tableview"));
    layout->addWidget(tableView_);
    setView(root);
}

void CSPavoCCTVMainTableViewController::viewDidLoad() {
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    // The demo header is only built when the view loads, so the trial flag has to be set before
    // then.
    if (isTrail_) {
        auto* header = new QLabel(QString::fromUtf8(kDemoHeader));
        header->setObjectName(QStringLiteral("labTrailHeader"));
        header->setFixedSize(320, 44);
        header->setWordWrap(true);
        header->setFont(ui::Theme::systemFont(12));
        tableView_->setTableHeaderView(header);
    }
    tableView_->reloadData();
    // The shared pointer keeps the screen alive until the deferred sign-in runs on a later turn of
    // the main loop, after viewDidLoad has returned.
    auto self = std::static_pointer_cast<CSPavoCCTVMainTableViewController>(shared_from_this());
    pavo::RunLoop::main().performAfterDelay(0, this, [self] { self->zrLogin(); });
}

void CSPavoCCTVMainTableViewController::viewDidAppear(bool) { services_.pageBegan(title()); }

void CSPavoCCTVMainTableViewController::viewWillDisappear(bool) { releaseTree(); }

void CSPavoCCTVMainTableViewController::viewDidDisappear(bool) { services_.pageEnded(title()); }

void CSPavoCCTVMainTableViewController::releaseTree() {
    // Releasing as kit work puts the release in order behind any list read already queued, so the
    // tree is not freed while that read walks it.
    auto self = std::static_pointer_cast<CSPavoCCTVMainTableViewController>(shared_from_this());
    services_.kitWork([self] {
        if (self->treeHandle_) self->services_.zr->zr_release_device_tree(self->treeHandle_);
        self->treeHandle_ = nullptr;
        self->rootNodeHandle_ = nullptr;
    });
}

void CSPavoCCTVMainTableViewController::zrLogin(std::function<void(uint32_t)> done) {
    if (!services_.zr) return;
    struct SignIn {
        QByteArray host, user, password;
        void* previous = nullptr;
        void* session = nullptr;
        uint32_t code = 0;
    };
    // Shared by the work and done closures: the worker fills in session and code, and the main
    // thread reads them.
    auto job = std::make_shared<SignIn>();
    job->host = services_.videoServer.loginHost().toUtf8();
    job->user = loginText(videoMember_ ? videoMember_->account() : QString());
    job->password = loginText(videoMember_ ? videoMember_->password() : QString());
    services_.showWaiting(QStringLiteral("连接服务器"));
    // Each sign-in replaces the engine's earlier session.
    job->previous = services_.session();
    // The engine's handle is cleared here on the main thread before the worker signs it out, so
    // nothing picks up a session that is being closed.
    if (job->previous) services_.setSession(nullptr);

    auto self = std::static_pointer_cast<CSPavoCCTVMainTableViewController>(shared_from_this());
    const quint16 port = services_.videoServer.port;
    services_.kitWork(
        [self, job, port] {
            video::ZrApi& zr = *self->services_.zr;
            if (job->previous) zr.zr_logout(job->previous);
            // loginHost is empty when the platform setting was rejected; the earlier session has
            // still been signed out, and ZR_ERR_ARGUMENT leads to the failure alert.
            if (job->host.isEmpty()) {  // an unusable platform setting: nothing to sign in to
                job->code = ZR_ERR_ARGUMENT;
                return;
            }
            const _LOGIN_PARAM param{job->host.constData(), port, job->user.constData(), job->password.constData(),
                                     "ios", "iPhone", "v2.4.x", 60};
            char text[512] = {};
            job->code = zr.zr_login(&param, &job->session, text, sizeof text);
            // A session that comes with a refusal or a notice is not kept:
            // sign it out rather than leave it open.
            if (job->code != ZR_OK && job->session) {
                zr.zr_logout(job->session);
                job->session = nullptr;
            }
        },
        [self, job, done] {
            // On failure the engine keeps no session. The alert holds the screen only weakly and
            // pops it only if it is still the top screen when the button is tapped.
            if (job->code != ZR_OK) {
                self->services_.setSession(nullptr);
                self->services_.hide();
                auto weak = std::weak_ptr<CSPavoCCTVMainTableViewController>(self);
                auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("登录视频服务器失败，请稍后重试！"),
                                                QStringLiteral("确认"), {}, [weak](ui::AlertView*, int) {
                                                    auto screen = weak.lock();
                                                    if (!screen) return;
                                                    if (auto* nav = screen->navigationController();
                                                        nav && nav->topViewController() == screen)
                                                        nav->popViewControllerAnimated(true);
                                                });
                alert->show();
            } else {
                self->services_.setSession(job->session);
                // The list read is deferred to a later turn rather than started inside this done
                // callback.
                pavo::RunLoop::main().performAfterDelay(0, self.get(), [self] { self->zrGetDeviceList(); });
            }
            if (done) done(job->code);
        });
}

void CSPavoCCTVMainTableViewController::zrGetDeviceList(std::function<void(uint32_t)> done) {
    if (!services_.zr) return;
    services_.showWaiting(QStringLiteral("获取列表"));
    auto read = std::make_shared<ListRead>();
    // Read on the main thread now, so the worker uses the session that existed when the read was
    // asked for.
    void* session = services_.session();
    auto self = std::static_pointer_cast<CSPavoCCTVMainTableViewController>(shared_from_this());
    services_.kitWork(
        [self, read, session] {
            video::ZrApi& zr = *self->services_.zr;
            // Overlay changes have to happen on the main thread; from the worker, runOrPost queues
            // them there.
            auto onMain = [self](std::function<void(const CSCameraServices&)> fn) {
                pavo::MainQueue::runOrPost([self, fn] { fn(self->services_); });
            };
            read->code = zr.zr_get_group_list(session);
            if (read->code != ZR_OK) {
                read->message = failureText("获取列表失败(%d)", read->code);
                return;
            }
            int64_t serverTime = 0;
            // The server time is read, but neither its code nor its value is used.
            zr.zr_get_server_time(session, &serverTime);
            _USER_INFO* user = nullptr;
            read->code = zr.zr_get_user_info(session, &user);
            if (read->code != ZR_OK || !user) {
                read->message = failureText("获取用户信息失败(%d)", read->code);
                return;
            }
            int32_t useTransfer = 0;
            // Copies the four bytes at the field's offset into a local rather than reading the
            // member through the pointer.
            std::memcpy(&useTransfer, reinterpret_cast<const char*>(user) + offsetof(_USER_INFO, UseTransferService),
                        sizeof useTransfer);
            if (useTransfer != 0) {
                onMain([](const CSCameraServices& s) { s.showWaiting(QStringLiteral("获取穿透信息")); });
                read->code = zr.zr_get_transfer_info(session);
                // The overlay is hidden whatever the transfer result was; a failure then ends the
                // read with its message.
                onMain([](const CSCameraServices& s) { s.hide(); });
                if (read->code != ZR_OK) {
                    read->message = failureText("获取穿透信息失败(%d)", read->code);
                    return;
                }
            }
            onMain([](const CSCameraServices& s) { s.showWaiting(QStringLiteral("获取列表")); });
            // Any earlier tree is released before the new one is fetched; when the fetch yields no
            // tree, the root stays null and count stays 0, which gives the "no devices" message.
            if (self->treeHandle_) zr.zr_release_device_tree(self->treeHandle_);
            self->treeHandle_ = nullptr;
            zr.zr_get_device_tree(session, &self->treeHandle_);
            self->rootNodeHandle_ = nullptr;
            int count = 0;
            if (self->treeHandle_) {
                zr.zr_get_tree_root(self->treeHandle_, &self->rootNodeHandle_);
                zr.zr_get_device_count(self->treeHandle_, &count);
            }
            read->rebuilt = true;
            read->message = count <= 0 ? QStringLiteral("没有设备") : QStringLiteral("获取成功");
            for (int i = 0; i < count; ++i) {
                void* node = nullptr;
                // Nodes that fail to load are skipped, so there can be fewer rows than count.
                if (zr.zr_get_device_at(self->treeHandle_, i, &node) != ZR_OK || !node) continue;
                Row row;
                row.node = node;
                char* name = nullptr;
                if (zr.zr_get_node_name(node, &name) == ZR_OK && name) row.name = QString::fromUtf8(name);
                bool online = false;
                if (zr.zr_get_node_online(node, &online) == ZR_OK) row.online = online;
                int type = 0;
                if (zr.zr_get_node_type(node, &type) == ZR_OK) row.type = type;
                read->rows.push_back(row);
            }
        },
        [self, read, done] {
            self->showList(*read);
            if (done) done(read->code);
        });
}

void CSPavoCCTVMainTableViewController::showList(const ListRead& read) {
    // Every non-empty message is shown as an alert, the success text included.
    if (!read.message.isEmpty()) services_.showAlert(read.message);
    if (read.rebuilt) deviceList_ = read.rows;
    if (tableView_) tableView_->reloadData();
}

QString CSPavoCCTVMainTableViewController::rowText(const Row& row) {
    return row.online ? QStringLiteral("%1 (在线)").arg(row.name) : QStringLiteral("%1 (离线)").arg(row.name);
}

int CSPavoCCTVMainTableViewController::tableViewNumberOfRowsInSection(ui::TableView*, int) {
    return static_cast<int>(deviceList_.size());
}

ui::TableViewCell* CSPavoCCTVMainTableViewController::tableViewCellForRowAtIndexPath(ui::TableView* tableView,
                                                                                    ui::IndexPath indexPath) {
    auto* cell = static_cast<CSPavoCCTVItemTableViewCell*>(
        tableView->dequeueReusableCellWithIdentifier(QString::fromLatin1(CSPavoCCTVItemTableViewCell::kReuseIdentifier)));
    if (!cell) cell = new CSPavoCCTVItemTableViewCell;
    // Rows outside the list keep whatever text the reused cell already had.
    if (indexPath.row >= 0 && indexPath.row < static_cast<int>(deviceList_.size()))
        cell->labDeviceName->setText(rowText(deviceList_[static_cast<size_t>(indexPath.row)]));
    return cell;
}

void CSPavoCCTVMainTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView*, ui::IndexPath indexPath) {
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(deviceList_.size())) return;
    const Row& row = deviceList_[static_cast<size_t>(indexPath.row)];
    if (row.type != 1) return;  // only single-channel devices play here
    if (row.online) {
        // The player is presented modally by this code; the "segue.cctv.play" screen is not
        // involved on this path.
        auto player = std::make_shared<ZRPlayerView>(services_);
        player->setIsTrail(isTrail_);
        player->setCurNode(row.node);
        presentViewController(player, true);
    } else {
        // An offline device gets only this alert; no connection is attempted.
        auto* alert = new ui::AlertView(QString(), QStringLiteral("设备不在线"), QStringLiteral("确定"), {});
        alert->show();
    }
}

void CSPavoCCTVMainTableViewController::prepareForSegue(ui::Segue& segue, const ui::Sender& sender) {
    if (segue.identifier() != QStringLiteral("segue.cctv.play")) return;
    auto screen = segue.destination<CSPavoCCTVPlayViewController>();
    if (!screen) return;
    // Only a sender that holds a Row fills in the name and node; any other sender leaves them
    // unset, while the trial flag is always passed on.
    if (const Row* row = std::any_cast<Row>(&sender)) screen->setDeviceMeta(row->name, row->node);
    screen->setIsTrail(isTrail_);
}
