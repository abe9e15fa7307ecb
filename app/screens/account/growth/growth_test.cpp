// The growth-history screens against the simulated kindergarten service:
// publishing photos, text and a video; the month list's window, merge and
// deletion; video rows downloading and playing; the photo row's layout.
#include "AccountPeerFixture.h"

#include <pavo/growth/GrowthScreens.h>

#include <pavo/appcore/TextHelpers.h>

#include <pavo/foundation/AppPaths.h>

#include <pavo/media/MoviePlayer.h>

#include <pavo/ui/MultiImagePicker.h>
#include <pavo/ui/PhotoBrowser.h>
#include <pavo/ui/PopupMenu.h>
#include <pavo/ui/ShareSheet.h>

#include <QCoreApplication>
#include <QDir>
#include <QFocusEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QTemporaryDir>

namespace {

using accounttest::AccountPeerTest;
namespace kg = peers::kindergarten;

// A 40 by 30 picture of hue (20 + 37 * i) mod 360: i = 0 gives 20, i = 9 gives 353, i = 10 wraps
// to 30, so neighbours among the first ten differ by 37 degrees.
QImage colour(int i) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((20 + i * 37) % 360, 200, 200));
    return image;
}

// A few bytes that read as an MPEG-4 file.
QByteArray fakeMovie() { return QByteArray("\0\0\0\x18" "ftypisom", 12) + QByteArray(64, 'm'); }

// Each test gets a fresh temporary store and platform whose hooks answer at once and record what
// they were asked.
class GrowthTest : public AccountPeerTest {
protected:
    void SetUp() override {
        AccountPeerTest::SetUp();
        // The shared instance is the store the helpers and screens read.
        store = std::make_shared<CSCoreDataHelper>(dir.filePath(QStringLiteral("Pavonest.sqlite")));
        CSCoreDataHelper::setSharedInstance(store);
        // The default pieces with the fixture's client; most hooks are replaced below.
        platform = CSGrowthPlatform::defaults(client.get());
        platform->videoCache = std::make_shared<CSGrowthVideoCache>(dir.filePath(QStringLiteral("videos")));
        // Reads the member, so a test switches the link by setting wifi.
        platform->reachableViaWiFi = [this] { return wifi; };
        // Any existing file yields colour(1); a missing one gives a null picture.
        platform->thumbnailImage = [](const QUrl& file, double) {
            return QFile::exists(file.toLocalFile()) ? colour(1) : QImage();
        };
        // Copies the source to the requested output and records the output; nullopt reports
        // success, a pair of strings a failure.
        platform->exportVideo = [this](const QUrl& source, const QString& output, CSGrowthPlatform::ExportDone done) {
            exported << output;
            const bool ok = QFile::copy(source.toLocalFile(), output);
            done(ok ? std::nullopt : std::make_optional(std::make_pair(QStringLiteral("x"), QStringLiteral("y"))));
        };
        // Records the maximum asked for and answers at once with picked, which is nullopt unless a
        // test set it.
        platform->pickImages = [this](QWidget*, int max, std::function<void(std::optional<QList<QImage>>)> done) {
            pickerMax = max;
            done(picked);
        };
        // Writes the fake movie to chosen.mov on each call and hands back its URL.
        platform->pickVideoFile = [this](QWidget*, std::function<void(std::optional<QUrl>)> done) {
            QFile f(dir.filePath(QStringLiteral("chosen.mov")));
            f.open(QIODevice::WriteOnly);
            f.write(fakeMovie());
            f.close();
            done(QUrl::fromLocalFile(f.fileName()));
        };
        // Existence of the file is the whole check for both export and save.
        platform->canExportVideo = [](const QUrl& source) { return QFile::exists(source.toLocalFile()); };
        platform->canSaveVideo = [](const QString& path) { return QFile::exists(path); };
        // Players made during a test draw on FakeMovieSurface, whose source and state the tests
        // read back.
        media::MoviePlayerView::setSurfaceFactory([] { return std::make_unique<media::FakeMovieSurface>(); });
        // Records the path and reports success.
        platform->saveVideo = [this](const QString& path, std::function<void(bool)> done) {
            saved << path;
            done(true);
        };
        // Main holds the account scenes, a navigation scene rooted at the placeholder controller,
        // and the growth scenes with this platform.
        ui::Storyboard::registerTable(QStringLiteral("Main"), [this](ui::Storyboard& sb) {
            registerAccountScenes(sb, services());
            CSAppDelegate* delegate = app->delegate.get();
            addNavigationScene(sb, QStringLiteral("CSMainNavigationController"),
                               [delegate] { return std::make_shared<CSMainPlaceholderViewController>(delegate); });
            registerGrowthScenes(sb, services(), typeid(CSMainPlaceholderViewController), platform);
        });
        // Ids used in the expected keys and request paths.
        school = QString::number(peer->schoolId());
        child = engine()->currentRelationship()->child()->childId();
    }

    void TearDown() override {
        // Closes a player left open, then undoes the global settings made in SetUp.
        if (auto* player = media::MoviePlayerView::current()) player->dismiss();
        media::MoviePlayerView::setSurfaceFactory(nullptr);
        ui::MultiImagePicker::setResponder(nullptr);
        CSCoreDataHelper::setSharedInstance(nullptr);
        AccountPeerTest::TearDown();
    }

    template <class T>
    std::shared_ptr<T> open() {
        // Screens get the services, the fake platform and the storyboard so their segues resolve.
        auto screen = std::make_shared<T>();
        screen->setContext(CSGrowthContext{services(), platform});
        screen->setStoryboard(ui::Storyboard::storyboardWithName(QStringLiteral("Main")));
        nav()->pushViewController(screen, false);
        return screen;
    }
    std::shared_ptr<CSPavoHistoryListTableViewController> openList(qint64 year, qint64 month) {
        // No storyboard here. Year and month are set before the view loads, since viewDidLoad
        // reads them; tests call view() to load it.
        auto list = std::make_shared<CSPavoHistoryListTableViewController>();
        list->setContext(CSGrowthContext{services(), platform});
        list->setYear(year);
        list->setMonth(month);
        nav()->pushViewController(list, false);
        return list;
    }
    // The year screen and its editor, opened as the bar button does.
    std::pair<std::shared_ptr<CSPavoHistoryMainViewController>, std::shared_ptr<CSContentEditorViewController>> editor() {
        auto year = open<CSPavoHistoryMainViewController>();
        year->onBtnCreateNewClicked();
        // The editor pushed by the create segue must be on top, with the year screen as its
        // delegate.
        auto ed = top<CSContentEditorViewController>();
        EXPECT_TRUE(ed);
        if (ed) {
            EXPECT_EQ(ed->delegate, year.get());
        }
        return {year, ed};
    }
    // The upload host's log, one entry per media upload.
    std::vector<kg::LoggedRequest> uploads() const { return peer->requests(kg::Host::Upload); }
    // The value of the named multipart part, or empty when there is none.
    static std::string part(const kg::LoggedRequest& r, const std::string& name) {
        for (const auto& p : r.parts)
            if (p.name == name) return p.value;
        return {};
    }
    QJsonObject postedBody() {
        // Exactly one post is expected; with none the body is an empty object.
        const auto posts = requestsTo("/history/" + child.toStdString() + "/record", "POST");
        EXPECT_EQ(posts.size(), 1u);
        return posts.empty() ? QJsonObject() : QJsonDocument::fromJson(QByteArray::fromStdString(posts.back().body)).object();
    }
    // A month of records answered by the service instead of its own data.
    void serveMonth(const QJsonArray& records) {
        // Answers every GET under /kindergarten/ with status 200 and these records.
        peer->setFault(kg::Host::Service, "GET", "/kindergarten/*",
                       kg::Fault{200, QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json"});
    }
    // A service record with topic c2001 and content made from the id; ms defaults to one fixed
    // instant.
    static QJsonObject record(qint64 id, const QString& sender, const QString& type, const QJsonArray& medium,
                              double ms = 1765000000000.0) {
        return QJsonObject{{"id", id}, {"timestamp", ms}, {"content", QStringLiteral("记录%1").arg(id)},
                           {"topic", "c2001"}, {"sender", QJsonObject{{"id", sender}, {"type", type}}},
                           {"medium", medium}};
    }
    QString demoVideoUrl() const {
        // A video address on the download host in this school's video folder.
        return QString::fromStdString(peer->baseUrl(kg::Host::Download)) + "/history_video/" + school +
               "/topic_c2001/9104-1.mp4";
    }
    // Taps (or long-presses) a widget through its press gesture.
    void tap(CSPressGesture* g, QPoint at) {
        g->press(at);
        g->release(at);
    }
    void longPress(CSPressGesture* g) {
        // Held 0.6 s on the fixture clock between press and release.
        g->press({5, 5});
        app->clock->advance(0.6);
        g->release({5, 5});
    }

    // The store and held videos live here and vanish with the test.
    QTemporaryDir dir;
    std::shared_ptr<CSCoreDataHelper> store;
    std::shared_ptr<CSGrowthPlatform> platform;
    // Tests start on Wi-Fi.
    bool wifi = true;
    // Empty means the fake picker hands back nothing.
    std::optional<QList<QImage>> picked;
    int pickerMax = 0;
    QStringList exported;
    QStringList saved;
    QString school;
    QString child;
};

TEST_F(GrowthTest, NinePhotosUploadInOrderWithConsecutiveCountersThenOnePost) {
    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    picked = QList<QImage>();
    for (int i = 0; i < 9; ++i) picked->append(colour(i));
    ed->btnPhotoFromGallery->click();
    // The editor asks the picker for at most nine photos.
    EXPECT_EQ(pickerMax, 9);
    ASSERT_EQ(ed->imageList.size(), 9);
    // The surrounding spaces and newline are trimmed before posting.
    ed->textContent->setPlainText(QStringLiteral("  九张照片 \n"));
    ed->btnFinishEdit->click();
    // The publish has finished once the year screen is back on top.
    ASSERT_TRUE(waitFor([&] { return top<CSPavoHistoryMainViewController>() == year; }));
    EXPECT_EQ(shown(), "提交成功");

    // Nine uploads, one per photo.
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 9u);
    const QString prefix = QStringLiteral("history_img/%1/topic_%2/").arg(school, child);
    QStringList keys;
    int first = -1;
    for (size_t i = 0; i < sent.size(); ++i) {
        const QString key = QString::fromStdString(part(sent[i], "key"));
        keys << key;
        ASSERT_TRUE(key.startsWith(prefix)) << key.toStdString();
        ASSERT_TRUE(key.endsWith(".jpg"));
        // Dropping the prefix and .jpg leaves stamp and counter around the dash.
        const QStringList stampAndCounter = key.mid(prefix.size()).chopped(4).split('-');
        ASSERT_EQ(stampAndCounter.size(), 2);
        // Whole seconds written as milliseconds end in 000.
        EXPECT_TRUE(stampAndCounter[0].endsWith("000"));
        const int counter = stampAndCounter[1].toInt();
        if (first < 0) first = counter;
        // Counters run on by one per photo, since each upload starts only after the previous one
        // succeeded.
        EXPECT_EQ(counter, first + static_cast<int>(i));
        // Each photo went up in editor order (its colour survives JPEG).
        QImage up = QImage::fromData(QByteArray::fromStdString(part(sent[i], "file")), "JPEG");
        ASSERT_FALSE(up.isNull());
        // JPEG at quality 80 moves the hue a little; 12 degrees stays well below the 37 between
        // neighbouring colours.
        EXPECT_LT(std::abs(up.pixelColor(20, 15).hue() - colour(static_cast<int>(i)).pixelColor(0, 0).hue()), 12);
    }
    const QJsonObject body = postedBody();
    EXPECT_EQ(body.value("content").toString(), "九张照片");
    const QJsonArray medium = body.value("medium").toArray();
    ASSERT_EQ(medium.size(), 9);
    const QString base = QString::fromStdString(peer->baseUrl(kg::Host::Download));
    for (int i = 0; i < 9; ++i) {
        // Medium order and addresses match the uploads one for one.
        EXPECT_EQ(medium[i].toObject().value("url").toString(), base + "/" + keys[i]);
        EXPECT_EQ(medium[i].toObject().value("type").toString(), "image");
    }
    // The returned record is in the store for the month list.
    EXPECT_EQ(store->fetchMonth(QDate::currentDate().year(), QDate::currentDate().month(), child).size(), 1);
}

// Each uploaded photo goes into the shared image cache under its download
// address, in memory and on disk, so the new post's pictures show at once.
TEST_F(GrowthTest, UploadedPhotosAreCachedUnderTheirAddresses) {
    // A disk cache in the temporary folder is set on images.
    auto* disk = new QNetworkDiskCache(images.get());
    disk->setCacheDirectory(dir.filePath(QStringLiteral("Pavo-Cache")));
    images->setCache(disk);
    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    picked = QList<QImage>{colour(1), colour(2)};
    ed->btnPhotoFromGallery->click();
    ed->btnFinishEdit->click();
    ASSERT_TRUE(waitFor([&] { return top<CSPavoHistoryMainViewController>() == year; }));
    const QJsonArray medium = postedBody().value("medium").toArray();
    ASSERT_EQ(medium.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QUrl address(medium[i].toObject().value("url").toString());
        SCOPED_TRACE(address.toString().toStdString());
        // The disk write can land later, so the test waits for its metadata.
        EXPECT_TRUE(waitFor([&] { return disk->metaData(address).isValid(); }));
        ui::ImageView view;
        view.setImageWithURL(address, QPixmap());
        ASSERT_FALSE(view.image().isNull());  // from memory, before any load could answer
        EXPECT_EQ(view.image().size(), colour(i + 1).size());
        EXPECT_EQ(view.image().toImage().pixelColor(3, 3), colour(i + 1).pixelColor(0, 0));  // the picked image
    }
    // Neither picture was fetched from the download host.
    EXPECT_TRUE(peer->requests(kg::Host::Download).empty());
}

// The editor's placeholder follows the text, also a text set without a
// focus change, and hides while the text is edited.
TEST_F(GrowthTest, EditorPlaceholderFollowsTheText) {
    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    ASSERT_TRUE(ed->labTips);
    // The tip shows over an empty editor.
    EXPECT_EQ(ed->labTips->text(), "记录宝宝成长的点滴...");
    EXPECT_FALSE(ed->labTips->isHidden());
    // Setting text without any focus change hides the tip too.
    ed->textContent->setPlainText(QStringLiteral("今天会自己吃饭了"));
    EXPECT_TRUE(ed->labTips->isHidden());
    ed->textContent->clear();
    EXPECT_FALSE(ed->labTips->isHidden());

    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    // Focus in hides the tip and shows the hide-keyboard button; focus out with empty text undoes
    // both.
    QCoreApplication::sendEvent(ed->textContent, &in);
    EXPECT_TRUE(ed->labTips->isHidden());
    EXPECT_FALSE(ed->btnHideKeyboard->isHidden());
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(ed->textContent, &out);
    EXPECT_FALSE(ed->labTips->isHidden());
    EXPECT_TRUE(ed->btnHideKeyboard->isHidden());
}

TEST_F(GrowthTest, TextOnlyPostCarriesAnEmptyMediaListAndAnEmptyPostIsRefused) {
    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    // No text and no photos: refused before any request.
    ed->btnFinishEdit->click();
    EXPECT_EQ(shown(), "发布内容不能为空");
    // Flushing lets any stray request reach the log before the check.
    flush();
    EXPECT_TRUE(requestsTo("/record", "POST").empty());

    ed->textContent->setPlainText(QStringLiteral("今天会自己吃饭了"));
    ed->btnFinishEdit->click();
    ASSERT_TRUE(waitFor([&] { return top<CSPavoHistoryMainViewController>() == year; }));
    EXPECT_TRUE(uploads().empty());
    const QJsonObject body = postedBody();
    EXPECT_EQ(body.value("content").toString(), "今天会自己吃饭了");
    // A text post still carries medium, as an empty array.
    ASSERT_TRUE(body.value("medium").isArray());
    EXPECT_TRUE(body.value("medium").toArray().isEmpty());
}

TEST_F(GrowthTest, FailedUploadKeepsTheEditorAndARetryUsesNewKeys) {
    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    picked = QList<QImage>{colour(1), colour(2)};
    ed->btnPhotoFromGallery->click();
    // Every upload to the upload host now fails with 500.
    peer->setFault(kg::Host::Upload, "POST", "/", kg::Fault{500, "{}", "application/json"});
    ed->btnFinishEdit->click();
    // The uploading message gives way to a non-empty one.
    ASSERT_FALSE(settledText(QStringLiteral("上传图片中")).isEmpty());
    // The editor stays on top with its content.
    EXPECT_EQ(top<CSContentEditorViewController>(), ed);
    EXPECT_TRUE(requestsTo("/record", "POST").empty());
    // The first photo's failed key, kept to compare with the retry.
    const std::string failedKey = part(uploads().at(0), "key");

    peer->clearFaults();
    peer->clearLog();
    // The retry starts a new run from the editor's photos.
    ed->btnFinishEdit->click();
    ASSERT_TRUE(waitFor([&] { return top<CSPavoHistoryMainViewController>() == year; }));
    ASSERT_EQ(uploads().size(), 2u);
    // The counter has moved on, so the retried first photo goes up under a new key.
    EXPECT_NE(part(uploads()[0], "key"), failedKey);
}

TEST_F(GrowthTest, VideoPostExportsUploadsAndPostsAndIsHeldForTheList) {
    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    ed->textContent->setPlainText(QStringLiteral("跳舞"));
    ed->btnVideo->click();
    auto* sheet = ui::ActionSheet::current();
    ASSERT_TRUE(sheet);
    // Record, choose a file, cancel.
    EXPECT_EQ(sheet->buttonTitles(), (QStringList{"录像", "选择视频文件", "取消"}));
    ASSERT_TRUE(sheet->tapButtonWithTitle(QStringLiteral("选择视频文件")));
    ASSERT_TRUE(waitFor([&] { return top<CSPavoHistoryMainViewController>() == year; }));

    // Converted into the user's private folder under the fixed name.
    ASSERT_EQ(exported.size(), 1);
    // The converted file has a fixed name in the app's temporary folder.
    EXPECT_EQ(QFileInfo(exported[0]).fileName(), "wrenfold-tmp.mp4");
    EXPECT_TRUE(exported[0].startsWith(pavo::AppPaths::temporaryDirectory()));
    // 0077 masks the group and other permission bits; none may be set on the folder.
    EXPECT_EQ(QFileInfo(QFileInfo(exported[0]).path()).permissions().toInt() & 0x0077, 0);
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const QString key = QString::fromStdString(part(sent[0], "key"));
    EXPECT_TRUE(key.startsWith(QStringLiteral("history_video/%1/topic_%2/").arg(school, child))) << key.toStdString();
    EXPECT_TRUE(key.endsWith(".mp4"));
    // The fake export copies bytes, so the upload carries the fake movie unchanged.
    EXPECT_EQ(part(sent[0], "file"), fakeMovie().toStdString());
    for (const auto& p : sent[0].parts)
        if (p.name == "file") {
            // Videos go up with no content type.
            EXPECT_EQ(p.contentType, "");
        }

    const QJsonObject body = postedBody();
    EXPECT_EQ(body.value("content").toString(), "跳舞");
    const QJsonArray medium = body.value("medium").toArray();
    ASSERT_EQ(medium.size(), 1);
    const QString url = medium[0].toObject().value("url").toString();
    EXPECT_EQ(medium[0].toObject().value("type").toString(), "video");
    // The post's address is the download base and the upload key.
    EXPECT_EQ(url, QString::fromStdString(peer->baseUrl(kg::Host::Download)) + "/" + key);
    // The poster's own list plays it without downloading.
    EXPECT_TRUE(platform->videoCache->hasCacheForKey(CSKit::MD5HashEx(url)));
}

TEST_F(GrowthTest, YearGridShowsTheNewestPictureOrAHeldVideoOrThePlaceholder) {
    // Milliseconds for 09:00 on a given day of the given month.
    auto at = [](int month, int day) { return double(QDateTime(QDate(2025, month, day), QTime(9, 0)).toMSecsSinceEpoch()); };
    const QString base = QString::fromStdString(peer->baseUrl(kg::Host::Download));
    const QString picture = base + "/history_img/p-old.jpg";
    const QString notHeld = base + "/history_video/v-new.mp4";
    const QString held = base + "/history_video/v-held.mp4";
    auto post = [&](qint64 id, double ms, const QString& url, const QString& type) {
        return QVariant(record(id, "t5001", "t", {QJsonObject{{"url", url}, {"type", type}}}, ms).toVariantMap());
    };
    // Month 11 has a newer video not held and an older photo, month 10 a held video, month 9 a
    // video not held.
    store->updateEntities({post(1, at(11, 20), notHeld, "video"), post(2, at(11, 3), picture, "image"),
                           post(3, at(10, 8), held, "video"), post(4, at(9, 8), notHeld, "video")});
    // Only the month-10 video is held.
    ASSERT_TRUE(platform->videoCache->setData(fakeMovie(), CSKit::MD5HashEx(held)));

    apptest::calls().clear();
    auto year = open<CSPavoHistoryMainViewController>();
    EXPECT_EQ(year->title(), "成长经历");
    // Page statistics begin under the title.
    EXPECT_TRUE(apptest::calls().contains("page.begin:成长经历")) << apptest::calls().join(' ').toStdString();
    // The grid opens on the current year.
    EXPECT_EQ(year->year, pavo::RunLoop::main().now().date().year());
    EXPECT_EQ(year->navigationItem().rightBarButtonItem()->title(), "发布");
    // Switched to the records' year and reloaded by hand.
    year->year = 2025;
    year->doReloadHistory();
    ASSERT_EQ(year->monthCells.size(), 12);
    EXPECT_EQ(year->monthCells[10]->labTitle->text(), "11月");
    EXPECT_EQ(year->monthCells[10]->imgIcon->imageSource(), picture);  // the older photo, not the video
    EXPECT_TRUE(year->monthCells[9]->imgIcon->imageSource().isEmpty());  // the held video's first picture
    EXPECT_FALSE(year->monthCells[9]->imgIcon->image().isNull());
    // Month 9's only video isn't held, so the placeholder shows.
    EXPECT_TRUE(year->monthCells[8]->imgIcon->imageSource().contains("exp_default"));

    // One year back there are no records, so the placeholder shows.
    year->btnLeft->click();
    EXPECT_EQ(year->labTitle->text(), "2024");
    EXPECT_TRUE(year->monthCells[10]->imgIcon->imageSource().contains("exp_default"));
    year->btnRight->click();
    // Index 11 is month 12.
    year->collectionViewDidSelectItemAtIndexPath(11);
    auto list = top<CSPavoHistoryListTableViewController>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), "2025-12");
    EXPECT_EQ(list->year(), 2025);
    EXPECT_EQ(list->month(), 12);
}

TEST_F(GrowthTest, MonthWindowRunsToTheNextMonthsStart) {
    // Each month's expected window start and end at local start of day; the month-12 case crosses
    // into the next year.
    struct Case {
        qint64 year, month;
        const char* from;
        const char* to;
    } cases[] = {{2025, 12, "2025-12-01", "2026-01-01"}, {2025, 3, "2025-03-01", "2025-04-01"}, {2024, 1, "2024-01-01", "2024-02-01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        peer->clearLog();
        auto list = openList(c.year, c.month);
        // Loading the view sends the month's request.
        list->view();
        const std::string path = "/history/" + child.toStdString() + "/record";
        ASSERT_TRUE(waitFor([&] { return !requestsTo(path, "GET").empty(); }));
        // Flushing catches any second request before the one-request check.
        flush();
        const auto sent = requestsTo(path, "GET");
        ASSERT_EQ(sent.size(), 1u);
        auto ms = [](const char* day) {
            return std::to_string(QDate::fromString(QString::fromLatin1(day), Qt::ISODate).startOfDay().toMSecsSinceEpoch());
        };
        // from and to go out as milliseconds since the epoch.
        EXPECT_EQ(sent[0].queryValue("from").value_or(""), ms(c.from));
        EXPECT_EQ(sent[0].queryValue("to").value_or(""), ms(c.to));
        // Popped so each case opens a fresh list.
        nav()->popViewControllerAnimated(false);
    }
}

TEST_F(GrowthTest, ReloadOfKnownRecordsSaysNothingNew) {
    const double ms = QDateTime(QDate(2025, 11, 5), QTime(10, 0)).toMSecsSinceEpoch();
    // Two records a second apart; every reload returns both unchanged.
    serveMonth({record(71, "t5001", "t", {}, ms), record(72, "p1002", "p", {}, ms + 1000)});
    auto list = openList(2025, 11);
    list->view();
    ASSERT_TRUE(waitFor([&] { return list->tableView->numberOfRowsInSection(0) == 2; }));
    // The refresh button asks the service again.
    list->navigationItem().rightBarButtonItem()->trigger();
    // Nothing changed, so the waiting text turns into the no-new-data notice.
    EXPECT_EQ(settledText(QStringLiteral("获取数据中")), "没有新的数据");
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 2);
}

TEST_F(GrowthTest, LongPressOffersDeleteOnlyOnOwnPostsAndARefusedDeleteKeepsThePost) {
    const double ms = QDateTime(QDate(2025, 11, 5), QTime(10, 0)).toMSecsSinceEpoch();
    // Record 81 is the user's own and shows in row 0; record 82 is a teacher's.
    serveMonth({record(81, "p1001", "p", {}, ms + 1000), record(82, "t5001", "t", {}, ms)});
    auto list = openList(2025, 11);
    list->view();
    ASSERT_TRUE(waitFor([&] { return list->tableView->numberOfRowsInSection(0) == 2; }));
    auto* mine = dynamic_cast<CSPavoHistoryItemTableViewCell*>(list->tableView->cellForRowAtIndexPath({0, 0}));
    auto* teacher = dynamic_cast<CSPavoHistoryItemTableViewCell*>(list->tableView->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(mine && teacher);
    EXPECT_EQ(mine->labName->text(), "我");

    // A teacher's post offers no menu.
    longPress(teacher->longPressGes());
    EXPECT_FALSE(ui::PopupMenu::current());
    longPress(mine->longPressGes());
    ASSERT_TRUE(ui::PopupMenu::current());
    EXPECT_EQ(ui::PopupMenu::current()->itemTitles(), QStringList{"删除"});

    // Refused with a message at 200, failed at 500, accepted with code 0; only the last removes
    // the row.
    struct Case {
        const char* body;
        int status;
        QString seen;
        int rowsLeft;
    } cases[] = {{R"({"error_code":3,"error_msg":"只能删除自己的记录"})", 200, QStringLiteral("只能删除自己的记录"), 2},
                 {R"({"error_code":1})", 500, QString(), 2},
                 {R"({"error_code":0})", 200, QString(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer->clearLog();
        // Each case answers the delete with its own status and body.
        peer->setFault(kg::Host::Service, "DELETE", "/kindergarten/*", kg::Fault{c.status, c.body, "application/json"});
        longPress(mine->longPressGes());
        ASSERT_TRUE(ui::PopupMenu::current());
        ASSERT_TRUE(ui::PopupMenu::current()->selectItemWithTitle(QStringLiteral("删除")));
        // The row is pending while the request runs.
        EXPECT_TRUE(list->denyIndexPath);
        // The delete's outcome clears the pending row.
        ASSERT_TRUE(waitFor([&] { return !list->denyIndexPath; }));
        // One delete per case, for record 81.
        ASSERT_EQ(requestsTo("/record/81", "DELETE").size(), 1u);
        if (!c.seen.isEmpty()) {
            EXPECT_EQ(settledText(QStringLiteral("请稍等")), c.seen);
        }
        EXPECT_EQ(list->tableView->numberOfRowsInSection(0), c.rowsLeft);
        // The store keeps the record exactly when the table still shows it.
        EXPECT_EQ(store->queryEntityWithUid(81).has_value(), c.rowsLeft == 2);
    }
}

TEST_F(GrowthTest, VideoNotHeldAsksOnAMeteredLinkAndDownloadsAtOnceOnWifi) {
    const double ms = QDateTime(QDate(2025, 11, 5), QTime(10, 0)).toMSecsSinceEpoch();
    // One teacher video whose file isn't held.
    serveMonth({record(91, "t5001", "t", {QJsonObject{{"url", demoVideoUrl()}, {"type", "video"}}}, ms)});
    for (bool onWifi : {false, true}) {
        SCOPED_TRACE(onWifi);
        wifi = onWifi;
        // Removed before each pass, so both passes start without a held copy.
        platform->videoCache->removeCacheForKey(CSKit::MD5HashEx(demoVideoUrl()));
        peer->clearLog();
        auto list = openList(2025, 11);
        list->view();
        ASSERT_TRUE(waitFor([&] { return list->tableView->numberOfRowsInSection(0) == 1; }));
        auto* cell = dynamic_cast<CSPavoHistoryVideoItemTableViewCell*>(list->tableView->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(cell);
        // Not held yet, so the cell's URL is still the remote address.
        EXPECT_FALSE(cell->videoURL.isLocalFile());
        tap(cell->tapGes, {10, 10});
        // On a metered link a question comes first, and nothing downloads until it is confirmed.
        if (!onWifi) {
            auto* question = ui::AlertView::current();
            ASSERT_TRUE(question);
            EXPECT_EQ(question->title(), "提示");
            EXPECT_EQ(question->message(), "是否下载视频？建议在Wifi下进行下载。");
            flush();
            EXPECT_TRUE(peer->requests(kg::Host::Download).empty());
            ASSERT_TRUE(question->tapButtonWithTitle(QStringLiteral("确定")));
        } else {
            // On Wi-Fi the download starts without asking.
            EXPECT_FALSE(ui::AlertView::current());
        }
        EXPECT_EQ(shown(), "下载中");
        // Once held, the cell switches to the local file and shows its preview.
        ASSERT_TRUE(waitFor([&] { return cell->videoURL.isLocalFile(); }));
        EXPECT_EQ(peer->requests(kg::Host::Download).size(), 1u);
        EXPECT_TRUE(cell->viewPreview->isVisibleTo(cell));
        nav()->popViewControllerAnimated(false);
    }
}

// The address text the post carries is the one key text: a download is
// stored under it, so the row and the month grid find it, whatever a URL
// parser would make of the address (an encoded non-ASCII file name, an
// upper-case host).
TEST_F(GrowthTest, ADownloadedVideoIsKeptUnderItsAddressText) {
    const double ms = QDateTime(QDate(2025, 11, 5), QTime(10, 0)).toMSecsSinceEpoch();
    // An upper-case host and a percent-encoded non-ASCII file name.
    const QString address = "https://Media.EXAMPLE/history_video/" + school + "/topic_c2001/%E8%A7%86%E9%A2%91-1.mp4";
    serveMonth({record(94, "t5001", "t", {QJsonObject{{"url", address}, {"type", "video"}}}, ms)});
    QList<QUrl> asked;
    // Records each requested URL and answers at once with the fake movie.
    platform->download = [&](const QUrl& url, std::function<void(std::optional<QByteArray>)> done) {
        asked << url;
        done(fakeMovie());
    };
    auto list = openList(2025, 11);
    list->view();
    ASSERT_TRUE(waitFor([&] { return list->tableView->numberOfRowsInSection(0) == 1; }));
    auto* cell = dynamic_cast<CSPavoHistoryVideoItemTableViewCell*>(list->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    tap(cell->tapGes, {10, 10});
    ASSERT_EQ(asked.size(), 1);
    // The URL requested is the one parsed from the address text.
    EXPECT_EQ(asked[0], QUrl(address));
    // The cache key comes from the address text itself.
    EXPECT_TRUE(platform->videoCache->hasCacheForKey(CSKit::MD5HashEx(address)));
    ASSERT_TRUE(cell->videoURL.isLocalFile());
    EXPECT_TRUE(cell->viewPreview->isVisibleTo(cell));
    // The next tap plays it; nothing is downloaded again.
    tap(cell->tapGes, {10, 10});
    EXPECT_EQ(asked.size(), 1);
    ASSERT_TRUE(list->playerCtrl);

    // The month grid shows its first picture.
    auto year = open<CSPavoHistoryMainViewController>();
    year->year = 2025;
    year->doReloadHistory();
    // The grid finds the held file under the same key and shows a still rather than a URL.
    EXPECT_FALSE(year->monthCells[10]->imgIcon->image().isNull());
    EXPECT_TRUE(year->monthCells[10]->imgIcon->imageSource().isEmpty());
}

TEST_F(GrowthTest, DownloadWithoutDataHidesTheOverlayAtOnce) {
    const double ms = QDateTime(QDate(2025, 11, 5), QTime(10, 0)).toMSecsSinceEpoch();
    const QString missing = QString::fromStdString(peer->baseUrl(kg::Host::Download)) + "/history_video/none.mp4";
    serveMonth({record(93, "t5001", "t", {QJsonObject{{"url", missing}, {"type", "video"}}}, ms)});
    auto list = openList(2025, 11);
    list->view();
    ASSERT_TRUE(waitFor([&] { return list->tableView->numberOfRowsInSection(0) == 1; }));
    auto* cell = dynamic_cast<CSPavoHistoryVideoItemTableViewCell*>(list->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    bool answered = false;
    // Wraps the default download to see its answer before the cell does.
    auto download = platform->download;
    platform->download = [&, download](const QUrl& url, std::function<void(std::optional<QByteArray>)> done) {
        download(url, [&, done](std::optional<QByteArray> data) {
            // The missing file yields no data.
            EXPECT_FALSE(data);
            answered = true;
            done(data);
        });
    };
    tap(cell->tapGes, {10, 10});
    EXPECT_EQ(shown(), "下载中");
    ASSERT_TRUE(waitFor([&] { return answered; }));
    // Gone within the overlay's own hide delay, long before 60 s.
    app->clock->advance(0.5);
    // The overlay is gone and the cell keeps the remote address.
    EXPECT_FALSE(app->hud()->isShown());
    EXPECT_FALSE(cell->videoURL.isLocalFile());
}

TEST_F(GrowthTest, TappedHeldVideoOpensThePlayerWithSave) {
    const double ms = QDateTime(QDate(2025, 11, 5), QTime(10, 0)).toMSecsSinceEpoch();
    serveMonth({record(92, "p1001", "p", {QJsonObject{{"url", demoVideoUrl()}, {"type", "video"}}}, ms)});
    // Held before the list opens, so the cell starts on the local file.
    ASSERT_TRUE(platform->videoCache->setData(fakeMovie(), CSKit::MD5HashEx(demoVideoUrl())));
    auto list = openList(2025, 11);
    list->view();
    ASSERT_TRUE(waitFor([&] { return list->tableView->numberOfRowsInSection(0) == 1; }));
    auto* cell = dynamic_cast<CSPavoHistoryVideoItemTableViewCell*>(list->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->videoURL.isLocalFile());
    EXPECT_FALSE(cell->viewPreview->image().isNull());  // the first picture, nothing playing
    // A held video plays at once with no download.
    tap(cell->tapGes, {10, 10});
    EXPECT_TRUE(peer->requests(kg::Host::Download).empty());
    ASSERT_TRUE(list->playerCtrl);
    // The list's player is the one on screen.
    EXPECT_EQ(media::MoviePlayerView::current(), list->playerCtrl);
    auto* surface = dynamic_cast<media::FakeMovieSurface*>(list->playerCtrl->surface());
    ASSERT_TRUE(surface);
    // It plays the local file.
    EXPECT_EQ(surface->source(), cell->videoURL);
    EXPECT_EQ(surface->state(), media::MovieSurface::State::Playing);
    ASSERT_TRUE(list->btnSave);
    // The save button sits on the player's overlay.
    EXPECT_EQ(list->btnSave->parentWidget(), list->playerCtrl->overlayView());
    EXPECT_EQ(list->btnSave->currentTitle(), "保存");
    EXPECT_EQ(list->btnSave->size(), QSize(70, 32));
    // Saving hands the local path to the platform.
    list->btnSave->click();
    EXPECT_EQ(saved, QStringList{cell->videoURL.toLocalFile()});
    EXPECT_EQ(shown(), "保存成功");

    // A held entry older than a day counts as not downloaded.
    app->clock->advance(86401);
    // 86401 s is one second past a day of 86400 s.
    EXPECT_FALSE(platform->videoCache->hasCacheForKey(CSKit::MD5HashEx(demoVideoUrl())));
}

TEST_F(GrowthTest, SevenImagePostLaysOutThreeRowsAndAShorterPostHidesTheRest) {
    auto cell = std::make_unique<CSPavoHistoryItemTableViewCell>();
    cell->setContext(CSGrowthContext{services(), platform});
    EntityHistoryInfo info;
    info.uid = 7;
    info.content = QStringLiteral("七张");
    info.sender = EntitySenderInfo{QStringLiteral("t5001"), QStringLiteral("t")};
    // Seven photos on the download host.
    for (int i = 0; i < 7; ++i)
        info.medium << EntityMediaInfo{QStringLiteral("%1/p%2.jpg").arg(QString::fromStdString(peer->baseUrl(kg::Host::Download))).arg(i),
                                       QStringLiteral("image")};
    cell->setHistoryInfo(info);
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(n);
        auto* thumb = cell->viewWithTag(8192 + n);
        ASSERT_TRUE(thumb);
        // Three to a row: column n % 3 steps by 80, row n / 3 by 74, each 64 square; n = 4 sits at
        // (80, 74).
        EXPECT_EQ(thumb->geometry(), QRect((n % 3) * 80, (n / 3) * 74, 64, 64));
        EXPECT_FALSE(thumb->isHidden());
    }
    // Three rows of 70 each, the container starting 70 from the left.
    EXPECT_EQ(cell->viewImageContainer->height(), 3 * 70);
    EXPECT_EQ(cell->viewImageContainer->x(), 70);
    // A sender of type t is labelled as a teacher.
    EXPECT_EQ(cell->labName->text(), "教师");
    // The fixed parts for three rows add up to 5 + 51 + 224 + 28 = 308; the rest of the height at
    // width 375 is the text's.
    const double textH = CSPavoHistoryItemTableViewCell::calcHeight(info, 375) - (5 + 51 + (3 * 74 + 2) + 28);
    EXPECT_GT(textH, 0);

    // Cut to two photos on the same cell.
    info.medium = info.medium.mid(0, 2);
    cell->setHistoryInfo(info);
    for (int tag = 8194; tag <= 8198; ++tag) {
        auto* left = cell->viewWithTag(tag);
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->isHidden());
        // The unused thumbnails, tags 8194 to 8198, are hidden and shrunk to nothing.
        EXPECT_EQ(left->geometry().size(), QSize(0, 0));
    }
    EXPECT_EQ(cell->viewImageContainer->height(), 70);
    // A tap between thumbnails opens nothing; on the second one the browser opens there.
    int browsedAt = -1;
    // Records the page the browser would open at; it must get both addresses.
    platform->browsePhotos = [&](ui::ViewController*, const QList<QUrl>& urls, const QList<QImage>&, int index) {
        EXPECT_EQ(urls.size(), 2);
        browsedAt = index;
    };
    tap(cell->tapGes, {70, 10});
    EXPECT_EQ(browsedAt, -1);
    tap(cell->tapGes, {90, 10});
    EXPECT_EQ(browsedAt, 1);
}

TEST_F(GrowthTest, ShareAddressKeepsThePlainHttpRewriteAndSharesThePostsText) {
    // Only the scheme changes; an https inside the path stays.
    EXPECT_EQ(CSPavoHistoryCellBase::shareAddress(QUrl("https://k.example/s/ab")), "http://k.example/s/ab");
    EXPECT_EQ(CSPavoHistoryCellBase::shareAddress(QUrl("http://k.example/s/https")), "http://k.example/s/https");

    auto [year, ed] = editor();
    ASSERT_TRUE(ed);
    ed->textContent->setPlainText(QStringLiteral("分享这条"));
    ed->btnFinishEdit->click();
    ASSERT_TRUE(waitFor([&] { return top<CSPavoHistoryMainViewController>() == year; }));
    // The post just made, read back from the store.
    const auto posts = store->fetchMonth(QDate::currentDate().year(), QDate::currentDate().month(), child);
    ASSERT_EQ(posts.size(), 1);
    auto cell = std::make_unique<CSPavoHistoryItemTableViewCell>();
    cell->setContext(CSGrowthContext{services(), platform});
    cell->setHistoryInfo(posts.first());
    ui::ShareSheet::shares().clear();
    cell->btnShare->click();
    // The share token arrives asynchronously.
    ASSERT_TRUE(waitFor([&] { return !cell->shareToken.isEmpty(); }));
    app->clock->advance(0.2);
    ASSERT_TRUE(ui::ShareSheet::current());
    const auto& content = ui::ShareSheet::current()->content();
    EXPECT_EQ(content.title, "【Tallyhome】宝宝成长记录");
    // The share text is the post's text, and the link ends in the token.
    EXPECT_EQ(content.text, "分享这条");
    EXPECT_TRUE(content.url.toString().endsWith("/s/" + cell->shareToken));
    // Two WeChat targets, session then timeline.
    EXPECT_EQ(ui::ShareSheet::current()->targets(),
              (QList<ui::ShareSheet::Target>{ui::ShareSheet::WeChatSession, ui::ShareSheet::WeChatTimeline}));
    ui::ShareSheet::current()->dismiss();
}

}  // namespace

// The default platform pieces on the peer's real short video: the download
// queue fetches it, a still picture comes out of it, and it converts to an
// MPEG-4 file where the caller asks; a file that is no movie is refused.
TEST_F(GrowthTest, DefaultPiecesDownloadThumbnailAndConvertARealVideo) {
    // The real defaults, not the fixture's fakes.
    auto real = CSGrowthPlatform::defaults(client.get());
    std::optional<QByteArray> body;
    bool answered = false;
    // Downloads the peer's real video through the default download.
    real->download(QUrl(demoVideoUrl()), [&](std::optional<QByteArray> data) {
        body = std::move(data);
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(body);
    const QString source = dir.filePath(QStringLiteral("real.mp4"));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*body);
    f.close();

    // The still, export and save checks all accept the real file.
    EXPECT_FALSE(real->thumbnailImage(QUrl::fromLocalFile(source), 0).isNull());
    EXPECT_TRUE(real->canExportVideo(QUrl::fromLocalFile(source)));
    EXPECT_TRUE(real->canSaveVideo(source));

    struct Case {
        QString source;
        bool ok;
    };
    const QString notMovie = dir.filePath(QStringLiteral("not.mov"));
    QFile bad(notMovie);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(fakeMovie());
    bad.close();
    // The fake movie bytes are refused by the real checks.
    EXPECT_FALSE(real->canExportVideo(QUrl::fromLocalFile(notMovie)));
    EXPECT_FALSE(real->canSaveVideo(notMovie));
    for (const Case& c : {Case{source, true}, Case{notMovie, false}}) {
        SCOPED_TRACE(c.source.toStdString());
        const QString output = dir.filePath(QStringLiteral("out.mp4"));
        QFile::remove(output);
        // Outer optional: answered; inner: empty on success, the error pair on failure.
        std::optional<std::optional<std::pair<QString, QString>>> result;
        real->exportVideo(QUrl::fromLocalFile(c.source), output, [&](auto error) { result = error; });
        // Conversion is given up to 60 s.
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 60000));
        EXPECT_EQ(!result->has_value(), c.ok);
        // The output exists only after a successful conversion.
        EXPECT_EQ(QFile::exists(output), c.ok);
        if (c.ok) {
            EXPECT_FALSE(real->thumbnailImage(QUrl::fromLocalFile(output), 0).isNull());
        } else {
            // A failure carries a non-empty first string in its pair.
            EXPECT_FALSE((*result)->first.isEmpty());
        }
    }
}

// The default album picker hands back the picked photos in picking order,
// and nothing on cancel; the default browser shows the given page.
TEST_F(GrowthTest, DefaultPickerKeepsPickingOrderAndBrowserOpensAtTheIndex) {
    auto real = CSGrowthPlatform::defaults(client.get());
    QTemporaryDir library;
    // Three pictures, p0 to p2, in colours 1 to 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(colour(i + 1).save(library.filePath(QStringLiteral("p%1.png").arg(i))));
    // The default picker's library folder comes from this variable.
    qputenv("PAVO_PHOTO_LIBRARY", library.path().toUtf8());
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        // The responder acts as the user: picks the third, then the first, and tries the second
        // past the limit of two.
        ui::MultiImagePicker::setResponder([cancel](ui::MultiImagePicker* picker) {
            if (cancel) return picker->cancel();
            picker->selectItemAtIndex(2);
            picker->selectItemAtIndex(0);
            EXPECT_FALSE(picker->selectItemAtIndex(1));  // beyond the maximum of two
            picker->finish();
        });
        std::optional<std::optional<QList<QImage>>> got;
        // The picker answers before pickImages returns.
        real->pickImages(nullptr, 2, [&](std::optional<QList<QImage>> images) { got = images; });
        ASSERT_TRUE(got);
        if (cancel) {
            // Cancel answers with nullopt.
            EXPECT_FALSE(*got);
            continue;
        }
        ASSERT_TRUE(*got);
        ASSERT_EQ((*got)->size(), 2);
        // Picking order, not library order: the third picture, then the first.
        EXPECT_EQ((*got)->at(0).pixel(0, 0), colour(3).pixel(0, 0));
        EXPECT_EQ((*got)->at(1).pixel(0, 0), colour(1).pixel(0, 0));
    }
    qunsetenv("PAVO_PHOTO_LIBRARY");

    // Three pictures and no URLs, opened at index 1.
    real->browsePhotos(nullptr, {}, {colour(1), colour(2), colour(3)}, 1);
    auto* browser = ui::PhotoBrowser::current();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->count(), 3);
    EXPECT_EQ(browser->currentIndex(), 1);
    browser->dismiss();
}
