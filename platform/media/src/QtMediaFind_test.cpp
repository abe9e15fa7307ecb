// A program finds the Qt Multimedia module where it was put with it: beside
// the program, in a lib folder beside it or beside its bin folder, or where
// PAVO_MEDIA_MODULE says. A copied or installed program therefore keeps real
// sound and movies once the build folder is gone; without a module anywhere
// it says where it looked.
//
// The program is this test program: a copy of it runs the child case below
// with the build folder's module hidden from it.
#include "QtMediaModule.h"
#include "pavo/media/AudioQueue.h"
#include "pavo/media/FakeAudio.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kChild = "PAVO_MEDIA_FIND_CHILD";

bool multimediaLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libQt6Multimedia") != std::string::npos;
}

// In the copied program: asks for sound as a player does and prints what
// came of it.
TEST(QtMediaFindChild, ReportsTheModuleASoundQueueLoads) {
    if (!qEnvironmentVariableIsSet(kChild)) GTEST_SKIP() << "run by QtMediaFindTest in a copy of this program";
    media::qt_module::testing::hideBuildCopy();
    auto queue = media::makeAudioOutputQueue();
    ASSERT_NE(queue, nullptr);
    const bool qtQueue = media::qt_module::makeQtAudioOutput() != nullptr;
    std::printf("loaded=%s\n", media::qt_module::entry() ? media::qt_module::modulePath().c_str() : "");
    std::printf("qt-queue=%d\n", qtQueue ? 1 : 0);
    std::printf("multimedia=%d\n", multimediaLoaded() ? 1 : 0);
    std::printf("failure=%s\n", media::qt_module::loadFailure().c_str());
    std::fflush(stdout);
}

struct ChildRun {
    int exitCode = -1;
    QString out, err;
    std::string value(const QString& key) const {
        for (const QString& line : out.split(QLatin1Char('\n')))
            if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1).toStdString();
        return "<none>";
    }
};

ChildRun runCopy(const QString& program, const QString& setting) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    env.remove(QStringLiteral("PAVO_AUDIO"));
    env.remove(QStringLiteral("PAVO_MEDIA_MODULE"));
    if (!setting.isEmpty()) env.insert(QStringLiteral("PAVO_MEDIA_MODULE"), setting);
    process.setProcessEnvironment(env);
    process.start(program, {QStringLiteral("--gtest_filter=QtMediaFindChild.*")});
    ChildRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

bool copyFile(const QString& from, const QString& to) {
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) return false;
    if (!QFile::copy(from, to)) return false;
    return QFile::setPermissions(to, QFile::permissions(from));
}

TEST(QtMediaFindTest, ACopiedProgramFindsTheModuleItWasPutWith) {
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    ASSERT_TRUE(QFileInfo(builtModule).isFile()) << builtModule.toStdString();
    struct Case {
        const char* what;
        QString program;  // relative to the new folder
        QString module;   // relative to the new folder; empty: none
        bool bySetting;   // PAVO_MEDIA_MODULE names it
    } cases[] = {
        {"beside the program", "app", moduleName, false},
        {"in a lib folder beside it", "app", "lib/" + moduleName, false},
        {"an install: bin and lib", "bin/app", "lib/" + moduleName, false},
        {"named by the setting", "app", "elsewhere/media.so", true},
        {"nowhere", "app", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString program = dir.filePath(c.program);
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        const QString module = c.module.isEmpty() ? QString() : dir.filePath(c.module);
        if (!module.isEmpty()) {
            ASSERT_TRUE(copyFile(builtModule, module));
        }

        const ChildRun run = runCopy(program, c.bySetting ? module : QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        if (module.isEmpty()) {
            EXPECT_EQ(run.value("loaded"), "");
            EXPECT_EQ(run.value("qt-queue"), "0");
            EXPECT_EQ(run.value("multimedia"), "0");
            // It says what it looked for, where, and what to set.
            EXPECT_TRUE(run.err.contains(moduleName)) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QFileInfo(program).absolutePath())) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("PAVO_MEDIA_MODULE"))) << run.err.toStdString();
            // The program can tell what the search looked for, as the error line does.
            const QString failure = QString::fromStdString(run.value("failure"));
            EXPECT_TRUE(failure.contains(moduleName)) << failure.toStdString();
            EXPECT_TRUE(failure.contains(QFileInfo(program).absolutePath())) << failure.toStdString();
            EXPECT_TRUE(run.err.contains(failure)) << run.err.toStdString();
            continue;
        }
        const QString loaded = QString::fromStdString(run.value("loaded"));
        EXPECT_EQ(QFileInfo(loaded).canonicalFilePath().toStdString(), QFileInfo(module).canonicalFilePath().toStdString())
            << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.value("qt-queue"), "1");
        EXPECT_EQ(run.value("multimedia"), "1");
        EXPECT_EQ(run.value("failure"), "");
    }
}

// A module found beside the program is loaded only when no other user could
// have put it there: not from a folder its group or others can write (a lib
// folder beside a program unpacked into a shared temporary folder may have
// been made by anyone first), not as a file they can write, and not from a
// folder or file of another user. The error says which module was passed
// over and why. What the setting names is the user's own choice.
TEST(QtMediaFindTest, AModuleAnotherUserCouldHavePutThereIsNotLoaded) {
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t folderMode;  // of the module's folder; 0: as made
        mode_t fileMode;    // of the module's file; 0: as copied
        bool otherOwner;    // folder and file belong to another user (root only can do that)
        bool bySetting;
        const char* said;   // in the error; empty: loaded
    } cases[] = {
        {"a shared folder's lib, anyone can write it", 01777, 0, false, false, "others can write to its folder"},
        {"a lib folder anyone can write", 0777, 0, false, false, "others can write to its folder"},
        {"a lib folder its group can write", 0775, 0, false, false, "its group can write to its folder"},
        {"a module file anyone can write", 0, 0757, false, false, "others can write to the file"},
        {"a module file its group can write", 0, 0775, false, false, "its group can write to the file"},
        {"a lib folder of another user", 0755, 0, true, false, "belongs to user 65534"},
        {"named by the setting in a folder anyone can write", 0777, 0, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && !root) {
            // Only root can give a folder to another user; as anyone else
            // this case cannot be set up (the mode cases still run).
            std::printf("skipped \"%s\": not root\n", c.what);
            continue;
        }
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // An install's layout: the program in bin, the module in lib beside it.
        const QString program = dir.filePath("bin/app");
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        const QString folder = dir.filePath("lib");
        const QString module = folder + QLatin1Char('/') + moduleName;
        ASSERT_TRUE(copyFile(builtModule, module));
        if (c.fileMode) ASSERT_EQ(::chmod(QFile::encodeName(module).constData(), c.fileMode), 0);
        if (c.folderMode) ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(module).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }

        const ChildRun run = runCopy(program, c.bySetting ? module : QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        if (!*c.said) {
            EXPECT_EQ(QFileInfo(QString::fromStdString(run.value("loaded"))).canonicalFilePath().toStdString(),
                      QFileInfo(module).canonicalFilePath().toStdString())
                << run.err.toStdString();
            EXPECT_EQ(run.value("qt-queue"), "1");
            continue;
        }
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_EQ(run.value("qt-queue"), "0");
        EXPECT_EQ(run.value("multimedia"), "0") << "the module's code ran";
        // One error line names the module passed over and why.
        const QString failure = QString::fromStdString(run.value("failure"));
        EXPECT_TRUE(failure.contains(module)) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.said))) << failure.toStdString();
        EXPECT_EQ(run.err.count(QStringLiteral("cannot load the Qt Multimedia module")), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(failure)) << run.err.toStdString();
    }
}

// A setting that names no loadable module is said as such, with its name;
// the module found elsewhere is not used behind its back.
TEST(QtMediaFindTest, ASettingThatNamesNoModuleIsReported) {
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("app");
    ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
    ASSERT_TRUE(copyFile(builtModule, dir.filePath(QFileInfo(builtModule).fileName())));
    const QString missing = dir.filePath("missing/media.so");
    const ChildRun run = runCopy(program, missing);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.value("loaded"), "");
    EXPECT_TRUE(run.err.contains(missing)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("PAVO_MEDIA_MODULE"))) << run.err.toStdString();
}

}  // namespace
