// The chat settings (per-group do not disturb) and the chat push record.
#include "pavo/chatdata/WFIMSettingsModel.h"

#include <pavo/appcore/ports/MessagingPort.h>

#include <pavo/foundation/AtomicFile.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ChatSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // The settings archive file inside the temporary folder.
    QString path() const { return QDir(dir_.path()).filePath("WFIMSettingsModel.wfar"); }
    QTemporaryDir dir_;
};

TEST_F(ChatSettingsTest, FlagsSurviveARestartAndUnsetGroupsReadOff) {
    auto model = WFIMSettingsModel::open(dir_.path());
    ASSERT_TRUE(model);
    // Opening a fresh folder writes no archive until a flag changes.
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_FALSE(model->getGroupDisturbEnabled("12_3"));

    model->setGroup("12_3", true);
    model->setGroup("12_5", true);
    // Clearing "12_5" leaves its key stored with the flag off, which is why both keys appear after
    // rereading.
    model->setGroup("12_5", false);
    EXPECT_TRUE(model->getGroupDisturbEnabled("12_3"));
    ASSERT_TRUE(QFile::exists(path()));
    // Masking the group and other bits must leave nothing, so only the owner can read or write the
    // archive.
    EXPECT_EQ(QFile(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    auto reread = WFIMSettingsModel::open(dir_.path());
    EXPECT_TRUE(reread->getGroupDisturbEnabled("12_3"));
    EXPECT_FALSE(reread->getGroupDisturbEnabled("12_5"));
    EXPECT_FALSE(reread->getGroupDisturbEnabled("12_7"));
    EXPECT_EQ(reread->modelData().keys(), (QStringList{"12_3", "12_5"}));
}

TEST_F(ChatSettingsTest, SettingWithoutAGroupStoresNothingNewButWrites) {
    auto model = WFIMSettingsModel::open(dir_.path());
    // A null group id adds no key, yet the archive is still written.
    model->setGroup(QString(), true);
    ASSERT_TRUE(QFile::exists(path()));
    EXPECT_TRUE(model->modelData().isEmpty());
    EXPECT_TRUE(WFIMSettingsModel::open(dir_.path())->modelData().isEmpty());
}

TEST_F(ChatSettingsTest, AnUndecodableArchiveStartsEmptyAndIsReplacedOnTheNextChange) {
    // One archive is bytes that cannot be decoded, and the explicit length keeps what follows the
    // zero byte. The other is valid JSON with the wrong shape.
    for (const QByteArray& garbage : {QByteArray("\x00\x01 broken", 9), QByteArray("[]")}) {
        ASSERT_TRUE(pavo::writeFileAtomically(path(), garbage));
        // Loading fails, yet open still returns a usable model that starts empty.
        EXPECT_FALSE(WFIMSettingsModel::loadFromLocalData(dir_.path()));
        auto model = WFIMSettingsModel::open(dir_.path());
        ASSERT_TRUE(model);
        EXPECT_TRUE(model->modelData().isEmpty());
        model->setGroup("12_3", true);
        // The first change overwrites the bad archive, and a fresh open reads the new flag back.
        EXPECT_TRUE(WFIMSettingsModel::open(dir_.path())->getGroupDisturbEnabled("12_3"));
    }
    // A model without a folder keeps its flags in memory only.
    WFIMSettingsModel memoryOnly;
    memoryOnly.setGroup("1_2", true);
    EXPECT_TRUE(memoryOnly.getGroupDisturbEnabled("1_2"));
    // With no folder there is nowhere to write, so store reports failure.
    EXPECT_FALSE(memoryOnly.store());
}

TEST(ChatPushRecordTest, TheChatDictionaryFillsTheFourTexts) {
    const QByteArray payload =
        R"({"aps":{"alert":"王老师: 明天带伞"},"qx":{"cType":"PH","fId":"t_12_Some(7)_wang","oName":"王老师","tId":"p_12_Some(40)_138","extra":{"a":1}}})";
    const QVariantMap top = QJsonDocument::fromJson(payload).toVariant().toMap();
    // Only the "qx" dictionary is passed in, and the "aps" part plays no role.
    auto info = WFIMNotificationUserInfo::instanceWithDictionary(top.value("qx"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cType(), "PH");
    EXPECT_EQ(info->fId(), "t_12_Some(7)_wang");
    EXPECT_EQ(info->oName(), "王老师");
    EXPECT_EQ(info->tId(), "p_12_Some(40)_138");
    // rawDict keeps keys beyond the four texts, such as "extra".
    EXPECT_EQ(info->rawDict().value("extra").toMap().value("a").toInt(), 1);

    // Missing keys stay empty; numbers read as decimal text.
    auto partial = WFIMNotificationUserInfo::instanceWithDictionary(QVariantMap{{"cType", "SYS"}, {"tId", 12}});
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->cType(), "SYS");
    EXPECT_EQ(partial->tId(), "12");
    // Absent keys give null strings, not just empty ones.
    EXPECT_TRUE(partial->fId().isNull());
    EXPECT_TRUE(partial->oName().isNull());

    // A "qx" value that is no dictionary makes no record.
    EXPECT_FALSE(WFIMNotificationUserInfo::instanceWithDictionary(QVariant("qx")));
    EXPECT_FALSE(WFIMNotificationUserInfo::instanceWithDictionary(QVariant()));
}

}  // namespace
