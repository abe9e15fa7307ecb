// Navigation data (parsing, remembering, observers) and the local
// configuration property list.
#include "json_test_support.h"
#include "qx/configuration.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace qx;

namespace {

// QX_TEST_DATA is a string-literal macro naming the fixture directory, pasted onto "/" at compile
// time.
QString fixture(const char* name) { return QStringLiteral(QX_TEST_DATA "/") + QString::fromLatin1(name); }

QString readText(const char* name) {
    QFile f(fixture(name));
    // A missing fixture records a failure but carries on with empty text, which the code under
    // test then treats as a malformed answer.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(f.readAll());
}

// Keeps every pointer it is handed, so tests can count notifications and compare them with the
// manager's cache.
struct RecordingObserver : QXNaviObserver {
    std::vector<NaviDataPtr> seen;
    void OnNaviDataRefresh(NaviDataPtr data) override { seen.push_back(std::move(data)); }
};

}  // namespace

TEST(NaviData, FullAnswer) {
    const auto info = QXNaviDataInfo::decodeWithXmlString(readText("navi-full.xml"));
    EXPECT_EQ(info->server, "127.0.0.1:18443");
    EXPECT_EQ(info->uploadServer, "127.0.0.1:18080");
    EXPECT_EQ(info->voipServer, "127.0.0.1:18090");
    EXPECT_TRUE(info->isOpenLocation);
    EXPECT_EQ(info->locationSupportConversationTypes, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(info->locationDistanceFilter, 10);
    EXPECT_EQ(info->locationMaxParticipant, 5);
    EXPECT_EQ(info->locationRefreshInterval, 8);
    // decodeWithXmlString never sets this field, so it stays empty.
    EXPECT_FALSE(info->messageReceiptSupportConversationTypes);
}

TEST(NaviData, LocationSwitchedOffAndMalformedAnswers) {
    const auto off = QXNaviDataInfo::decodeWithXmlString(readText("navi-location-off.xml"));
    EXPECT_EQ(off->server, "10.0.0.1:443");
    EXPECT_FALSE(off->uploadServer);
    EXPECT_FALSE(off->isOpenLocation);
    EXPECT_EQ(off->locationMaxParticipant, 0);

    // 200 nested elements, well beyond the 64 that xmlToDictionary accepts.
    const QString deep = QString("<navi>") + QString("<a>").repeated(200) + QString("</a>").repeated(200) + "</navi>";
    // Each input fails for a different reason: empty or non-XML text, a mismatched closing tag,
    // too deep nesting, a root other than navi, location text that is not JSON, and JSON that is
    // not an object. Every case must still give a non-null info.
    for (const QString& xml : {QString(), QString("not xml"), QString("<navi><server>x</navi>"), deep,
                               QString("<other><server>x</server></other>"),
                               QString("<navi><location>{broken</location></navi>"),
                               QString("<navi><location>[1]</location></navi>")}) {
        const auto info = QXNaviDataInfo::decodeWithXmlString(xml);
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->server);
        EXPECT_FALSE(info->isOpenLocation);
    }
}

TEST(NaviData, ManagerRemembersTheXmlAndTellsObservers) {
    QTemporaryDir dir;
    auto defaults = std::make_shared<pavo::UserDefaults>(dir.filePath("defaults.json"));
    const QString xml = readText("navi-full.xml");
    {
        QXNaviDataManager manager(defaults);
        // A fresh defaults file holds no XML, so there is nothing to decode and the result is
        // nullptr.
        EXPECT_EQ(manager.getNaviData(), nullptr);
        auto first = std::make_shared<RecordingObserver>();
        auto second = std::make_shared<RecordingObserver>();
        manager.addNaviObserver(first);
        manager.addNaviObserver(second);
        manager.removeNaviObserver(second);
        manager.OnNaviData(xml);
        ASSERT_EQ(first->seen.size(), 1u);
        // Observers receive the same shared pointer the manager caches, not a separate object.
        EXPECT_EQ(first->seen[0], manager.getNaviData());
        EXPECT_TRUE(second->seen.empty());
    }
    // A new process reading the same defaults file, without any network.
    auto reread = std::make_shared<pavo::UserDefaults>(dir.filePath("defaults.json"));
    // The raw XML is stored verbatim under QX_NAVIDATAINFO_KEY, which is what lets the second
    // manager rebuild the data from this file alone.
    EXPECT_EQ(reread->string("QX_NAVIDATAINFO_KEY"), xml);
    QXNaviDataManager later(reread);
    ASSERT_TRUE(later.getNaviData());
    EXPECT_EQ(later.getNaviData()->server, "127.0.0.1:18443");
}

TEST(NaviData, ObserversAddedWhileDataArrive) {
    QTemporaryDir dir;
    QXNaviDataManager manager(std::make_shared<pavo::UserDefaults>(dir.filePath("d.json")));
    const QString xml = readText("navi-location-off.xml");
    std::atomic<bool> done{false};
    // One thread delivers 40 answers while the main thread keeps adding observers and trims the
    // list to 50, so notifications run on copies while the list changes. The test passes if
    // nothing crashes or deadlocks and the last answer is kept.
    std::thread connection([&] {
        for (int i = 0; i < 40; ++i) manager.OnNaviData(xml);
        done = true;
    });
    std::vector<std::shared_ptr<RecordingObserver>> observers;
    while (!done) {
        observers.push_back(std::make_shared<RecordingObserver>());
        manager.addNaviObserver(observers.back());
        if (observers.size() > 50) {
            manager.removeNaviObserver(observers.front());
            observers.erase(observers.begin());
        }
    }
    connection.join();
    EXPECT_EQ(manager.getNaviData()->server, "10.0.0.1:443");
}

TEST(LocalConfiguration, DefaultsWithoutAFile) {
    for (const QString& path : {QString("/nonexistent/QXConfig.plist"), fixture("QXConfig-binary.plist"),
                                fixture("navi-full.xml")}) {
        // A missing file, a binary plist rejected by its bplist prefix, and XML that is not a
        // plist all leave every default in place.
        const QXLocalConfiguration c(path);
        EXPECT_EQ(c.voiceEncodeBitRate, 5);
        EXPECT_FLOAT_EQ(c.imageQuality, 0.3f);
        EXPECT_EQ(c.imageWidth, 960u);
        EXPECT_EQ(c.imageHeight, 960u);
        EXPECT_EQ(c.thumbnailWidth, 240u);
        EXPECT_EQ(c.thumbnailHeight, 240u);
        EXPECT_FLOAT_EQ(c.thumbnailQuality, 0.3f);
        EXPECT_FALSE(c.forceKeepAlive);
        EXPECT_FALSE(c.isOpenMessageReceipt);
    }
}

TEST(LocalConfiguration, ValuesFromAListWrittenByPlistlib) {
    const QXLocalConfiguration c(fixture("QXConfig-full.plist"));
    EXPECT_EQ(c.voiceEncodeBitRate, 7);
    EXPECT_FLOAT_EQ(c.imageQuality, 0.5f);
    EXPECT_EQ(c.imageWidth, 1280u);
    EXPECT_EQ(c.imageHeight, 720u);
    EXPECT_EQ(c.thumbnailWidth, 200u);
    EXPECT_EQ(c.thumbnailHeight, 150u);
    EXPECT_FLOAT_EQ(c.thumbnailQuality, 0.6f);
    EXPECT_TRUE(c.forceKeepAlive);
    EXPECT_TRUE(c.isOpenMessageReceipt);

    // A partial list changes only the fields it contains; fromPropertyList keeps the defaults for
    // the rest.
    const QXLocalConfiguration partial(fixture("QXConfig-partial.plist"));
    EXPECT_EQ(partial.voiceEncodeBitRate, 5);  // 8000 is no AMR-NB rate
    EXPECT_EQ(partial.thumbnailWidth, 120u);
    EXPECT_EQ(partial.thumbnailHeight, 240u);
}

TEST(LocalConfiguration, BitRateToMode) {
    // 8000 and 0 are not in the table and fall back to 5, the same mode that 7950 maps to.
    const std::pair<qint64, int> cases[] = {{4750, 0}, {5150, 1}, {5900, 2},  {6700, 3}, {7400, 4},
                                            {7950, 5}, {10200, 6}, {12200, 7}, {8000, 5}, {0, 5}};
    for (const auto& [rate, mode] : cases) EXPECT_EQ(QXLocalConfiguration::modeForBitRate(rate), mode) << rate;
}

TEST(PropertyList, MalformedInputGivesNothing) {
    // In order: no element, a key without a value, a value without a key, a bad integer, an
    // unknown tag, a root other than plist, and a document cut off before its closing tags.
    for (const char* text : {"", "<plist><dict><key>a</key></dict></plist>", "<plist><dict><string>x</string></dict></plist>",
                             "<plist><integer>12x</integer></plist>", "<plist><unknown/></plist>", "<dict></dict>",
                             "<plist><dict><key>a</key><integer>1</integer>"}) {
        EXPECT_FALSE(readPropertyList(QByteArray(text))) << text;
    }
    QByteArray deep = "<plist>";
    // 500 nested arrays exceed the 65 levels that readValue allows.
    for (int i = 0; i < 500; ++i) deep += "<array>";
    EXPECT_FALSE(readPropertyList(deep));
    // <false/> is read as bool false, and the array keeps its order.
    const auto ok = readPropertyList("<plist><dict><key>A</key><array><real>1.5</real><false/></array></dict></plist>");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->toMap().value("A").toList(), (QVariantList{1.5, false}));
}
