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

#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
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

ChildRun runCopy(const QString& program, const QString& setting, const std::function<void()>& inChild = {}) {
    QProcess process;
    if (inChild) process.setChildProcessModifier(inChild);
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

// Makes `folder` and those above it that are missing with mode 0755, whatever
// the umask, so a case means the same under umask 002 and 022.
bool makeFolders(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir()) return true;
    if (!makeFolders(info.absolutePath())) return false;
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    return ::mkdir(path.constData(), 0700) == 0 && ::chmod(path.constData(), 0755) == 0;
}

// Copies a program or the module to `to` with mode 0755, making its folders.
bool copyFile(const QString& from, const QString& to) {
    if (!makeFolders(QFileInfo(to).absolutePath())) return false;
    if (!QFile::copy(from, to)) return false;
    return ::chmod(QFile::encodeName(to).constData(), 0755) == 0;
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

// A group another account than root and this user belongs to (its primary
// group), for the cases of a group others can write through; none when this
// machine has no such account.
std::optional<gid_t> sharedGroup() {
    std::optional<gid_t> shared;
    setpwent();
    while (const passwd* account = getpwent())
        if (account->pw_uid != 0 && account->pw_uid != ::geteuid() && getgrgid(account->pw_gid)) {
            shared = account->pw_gid;
            break;
        }
    endpwent();
    return shared;
}

// This user's group when nobody else belongs to it (as a user's private
// group, or root's group); none otherwise.
std::optional<gid_t> ownPrivateGroup() {
    const gid_t own = ::getegid();
    const group* entry = getgrgid(own);
    if (!entry) return std::nullopt;
    const passwd* me = getpwuid(::geteuid());
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (!me || std::strcmp(*member, me->pw_name) != 0) return std::nullopt;
    std::optional<gid_t> result = own;
    setpwent();
    while (const passwd* account = getpwent())
        if (account->pw_gid == own && account->pw_uid != ::geteuid() && account->pw_uid != 0) result.reset();
    endpwent();
    return result;
}

// A module found beside the program is loaded only when no other user could
// have put it there or swapped it: not from a folder its group (one others
// belong to) or others can write (a lib folder beside a program unpacked
// into a shared temporary folder may have been made by anyone first), not as
// a file they can write, not from a folder or file of another user, and not
// from below a folder another user could rename (unless it is root's with
// the sticky bit, as /tmp). Links are followed and where they lead is held
// to the same. The error says which module was passed over and why. What
// the setting names is the user's own choice.
TEST(QtMediaFindTest, AModuleAnotherUserCouldHavePutThereIsNotLoaded) {
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    const bool root = ::geteuid() == 0;
    const std::optional<gid_t> shared = sharedGroup();
    const std::optional<gid_t> own = ownPrivateGroup();
    enum Needs { Anyone, Root, SharedGroup, OwnPrivateGroup };
    struct Case {
        const char* what;
        mode_t aboveMode;   // of the folder the install is in (top/); 0: as made
        mode_t folderMode;  // of the module's folder; 0: as made
        mode_t fileMode;    // of the module's file; 0: as copied
        int group;          // given to the folder changed, and the file: 1 shared, 2 this user's own; 0: as made
        bool otherOwner;    // folder and file belong to another user (root only can do that)
        const char* link;   // the module's folder is a link to this folder of the install instead; empty: none
        bool bySetting;
        Needs needs;
        const char* said;   // in the error; empty: loaded
    } cases[] = {
        {"a shared folder's lib, anyone can write it", 0, 01777, 0, 0, false, "", false, Anyone,
         "others can write to its folder"},
        {"a lib folder anyone can write", 0, 0777, 0, 0, false, "", false, Anyone, "others can write to its folder"},
        {"a lib folder a group of others can write", 0, 0775, 0, 1, false, "", false, SharedGroup,
         "its group can write to its folder"},
        {"a module file anyone can write", 0, 0, 0757, 0, false, "", false, Anyone, "others can write to the file"},
        {"a module file a group of others can write", 0, 0, 0775, 1, false, "", false, SharedGroup,
         "its group can write to the file"},
        {"a lib folder of another user", 0, 0755, 0, 0, true, "", false, Root, "belongs to user 65534"},
        // What a build under umask 002 makes for a user with a private group.
        {"lib folder, module and the folder above writable by this user's own group", 0775, 0775, 0775, 2, false, "",
         false, OwnPrivateGroup, ""},
        {"a folder above anyone can write", 0777, 0, 0, 0, false, "", false, Anyone,
         "others can write to %top, a folder above it"},
        {"a folder above a group of others can write", 0775, 0, 0, 1, false, "", false, SharedGroup,
         "(which has other members) can write to %top, a folder above it"},
        {"a root folder above with the sticky bit, as /tmp", 01777, 0, 0, 0, false, "", false, Root, ""},
        {"lib is a link to a folder anyone can write", 0, 0777, 0, 0, false, "top/shared", false, Anyone,
         "others can write to its folder %dir/top/shared"},
        {"lib is a link to a folder of the install", 0, 0, 0, 0, false, "top/modules", false, Anyone, ""},
        {"named by the setting in a folder anyone can write", 0777, 0777, 0757, 0, false, "", true, Anyone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* cannot = c.needs == Root && !root                 ? "not root"
                             : c.needs == SharedGroup && (!root || !shared) ? "no group of others to give it"
                             : c.needs == OwnPrivateGroup && !own          ? "this user's group has other members"
                                                                           : nullptr;
        if (cannot) {
            // The other cases still run.
            std::printf("skipped \"%s\": %s\n", c.what, cannot);
            continue;
        }
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // An install's layout: the program in bin, the module in lib beside
        // it. Paths as the program sees its own, without links.
        const QDir base(QFileInfo(dir.path()).canonicalFilePath());
        const QString top = base.filePath("top");
        const QString program = top + QStringLiteral("/bin/app");
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        const QString folder = top + QStringLiteral("/lib");
        const QString module = folder + QLatin1Char('/') + moduleName;
        const QString real = *c.link ? base.filePath(QString::fromUtf8(c.link)) : folder;
        ASSERT_TRUE(copyFile(builtModule, real + QLatin1Char('/') + moduleName));
        if (*c.link) {
            ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(folder).constData()), 0);
        }
        const QByteArray realModule = QFile::encodeName(real + QLatin1Char('/') + moduleName);
        const QByteArray realFolder = QFile::encodeName(real);
        if (c.group) {
            const gid_t gid = c.group == 1 ? *shared : *own;
            ASSERT_EQ(::chown(realModule.constData(), -1, gid), 0);
            ASSERT_EQ(::chown(realFolder.constData(), -1, gid), 0);
            ASSERT_EQ(::chown(QFile::encodeName(top).constData(), -1, gid), 0);
        }
        if (c.fileMode) {
            ASSERT_EQ(::chmod(realModule.constData(), c.fileMode), 0);
        }
        if (c.folderMode) {
            ASSERT_EQ(::chmod(realFolder.constData(), c.folderMode), 0);
        }
        if (c.aboveMode) {
            ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), c.aboveMode), 0);
        }
        if (c.otherOwner) {
            ASSERT_EQ(::chown(realModule.constData(), 65534, 65534), 0);
            ASSERT_EQ(::chown(realFolder.constData(), 65534, 65534), 0);
        }

        const ChildRun run = runCopy(program, c.bySetting ? module : QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        if (!*c.said) {
            EXPECT_EQ(QFileInfo(QString::fromStdString(run.value("loaded"))).canonicalFilePath().toStdString(),
                      QFileInfo(module).canonicalFilePath().toStdString())
                << run.err.toStdString();
            EXPECT_EQ(run.value("qt-queue"), "1");
            EXPECT_EQ(run.value("failure"), "");
            continue;
        }
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_EQ(run.value("qt-queue"), "0");
        EXPECT_EQ(run.value("multimedia"), "0") << "the module's code ran";
        // One error line names the module passed over, why, and what to change.
        const QString failure = QString::fromStdString(run.value("failure"));
        QString said = QString::fromUtf8(c.said);
        said.replace(QStringLiteral("%top"), top).replace(QStringLiteral("%dir"), base.path());
        EXPECT_TRUE(failure.contains(module + QStringLiteral(" was passed over"))) << failure.toStdString();
        // Where there is no module it is said to be missing, whatever is above.
        EXPECT_TRUE(failure.contains(QStringLiteral("it is not in ") + top + QStringLiteral("/bin or ") + top +
                                     QStringLiteral("/bin/lib;")))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(said)) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("not writable by group or others")) ||
                    failure.contains(QStringLiteral("this user's or root's")))
            << failure.toStdString();
        EXPECT_EQ(run.err.count(QStringLiteral("cannot load the Qt Multimedia module")), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(failure)) << run.err.toStdString();
    }
}

// Gives `path` an access list that lets one more user or group (`user`,
// `id`) read, write and search it besides what its mode says (0755): the
// mask then shows as group write. The error number when it cannot.
int grantWrite(const QByteArray& path, bool user, uint32_t id) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t none = static_cast<uint32_t>(ACL_UNDEFINED_ID);
    const std::vector<Entry> entries = {
        {ACL_USER_OBJ, 7, none},
        {user ? uint16_t(ACL_USER) : uint16_t(ACL_GROUP_OBJ), uint16_t(user ? 7 : 5), user ? id : none},
        {user ? uint16_t(ACL_GROUP_OBJ) : uint16_t(ACL_GROUP), uint16_t(user ? 5 : 7), user ? none : id},
        {ACL_MASK, 7, none},
        {ACL_OTHER, 5, none},
    };
    std::string blob;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) blob.push_back(static_cast<char>((value >> (8 * i)) & 0xff));  // little-endian
    };
    put(POSIX_ACL_XATTR_VERSION, 4);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.id, 4);
    }
    if (::chmod(path.constData(), 0755) != 0) return errno;
    return ::setxattr(path.constData(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0 ? 0 : errno;
}

// Write that an access list gives counts as the mode's write does: a named
// user other than this one and root, or a named group others are in, can
// swap the module. The mode then shows only the mask as group write, and
// the folder's group may be this user's private one.
TEST(QtMediaFindTest, WriteAnAccessListGivesCountsAsWrite) {
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    const std::optional<gid_t> own = ownPrivateGroup();
    const std::optional<gid_t> shared = sharedGroup();
    if (!own) GTEST_SKIP() << "this user's group has other members";
    enum Where { File, Folder, Above };
    struct Case {
        const char* what;
        Where where;
        bool user;     // a named user; else a named group
        int64_t id;    // -1: this user; -2: a group of others
        const char* said;  // in the error; empty: loaded
    } cases[] = {
        {"the module's folder lets another user write", Folder, true, 65534,
         "its access list lets user 65534 write to its folder"},
        {"the module file lets another user write", File, true, 65534,
         "its access list lets user 65534 write to the file"},
        {"a folder above lets another user write", Above, true, 65534,
         "its access list lets user 65534 write to %top, a folder above it"},
        {"the module's folder lets a group of others write", Folder, false, -2, "(which has other members) write to its folder"},
        {"the module's folder lets this user write", Folder, true, -1, ""},
        {"a folder above lets this user's own group write", Above, false, *own, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.id == -2 && !shared) {
            std::printf("skipped \"%s\": no group of others to give it\n", c.what);
            continue;
        }
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir base(QFileInfo(dir.path()).canonicalFilePath());
        const QString top = base.filePath("top");
        const QString program = top + QStringLiteral("/bin/app");
        const QString module = top + QStringLiteral("/lib/") + moduleName;
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        ASSERT_TRUE(copyFile(builtModule, module));
        ASSERT_EQ(::chown(QFile::encodeName(top).constData(), -1, *own), 0);
        ASSERT_EQ(::chown(QFile::encodeName(top + "/lib").constData(), -1, *own), 0);
        ASSERT_EQ(::chown(QFile::encodeName(module).constData(), -1, *own), 0);
        const QString changed = c.where == File ? module : c.where == Folder ? top + "/lib" : top;
        const uint32_t id = c.id == -1 ? ::geteuid() : c.id == -2 ? *shared : static_cast<uint32_t>(c.id);
        const int error = grantWrite(QFile::encodeName(changed), c.user, id);
        if (error == ENOTSUP) GTEST_SKIP() << "no access lists on this file system";
        ASSERT_EQ(error, 0) << std::strerror(error);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(changed).constData(), &info), 0);
        ASSERT_EQ(info.st_mode & 0777, 0775u) << "the mask shows as group write";

        const ChildRun run = runCopy(program, QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        if (!*c.said) {
            EXPECT_EQ(QFileInfo(QString::fromStdString(run.value("loaded"))).canonicalFilePath().toStdString(),
                      QFileInfo(module).canonicalFilePath().toStdString())
                << failure.toStdString();
            continue;
        }
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_TRUE(failure.contains(module + QStringLiteral(" was passed over"))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.said).replace(QStringLiteral("%top"), top)))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("not writable by group or others"))) << failure.toStdString();
    }
}

// How often `folder` is named in `text` as a folder (not as the start of a
// longer path).
int timesNamed(const QString& text, const QString& folder) {
    int times = 0;
    for (qsizetype at = text.indexOf(folder); at >= 0; at = text.indexOf(folder, at + 1)) {
        const qsizetype end = at + folder.size();
        if (end == text.size() || (text[end] != QLatin1Char('/') && !text[end].isLetterOrNumber())) ++times;
    }
    return times;
}

// The error names each folder once: one the module is not in, or one the
// module found there was passed over for (never both), and says what to
// change. A module that is not there is not said to be passed over, even
// below a folder that would have made it so.
TEST(QtMediaFindTest, TheErrorNamesEachFolderOnceAndSaysWhatToChange) {
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    enum Layout { Install, LinkedLib, SharedAbove };
    struct Case {
        const char* what;
        Layout layout;
        const char* missing;                  // folders said to hold no module
        std::vector<const char*> passedOver;  // modules said to be passed over
        const char* folderOnce;               // the folder the reason names, once; empty: none
        const char* fix;
    } cases[] = {
        {"an install's bin and lib, lib anyone can write", Install, "%/bin or %/bin/lib", {"%/lib/"}, "",
         "make it not writable by group or others"},
        {"bin/lib is a link to lib, which anyone can write", LinkedLib, "%/bin;", {"%/bin/lib/"}, "%/lib",
         "make it not writable by group or others"},
        {"modules in bin and lib below a folder anyone can write", SharedAbove, "%/bin/lib;", {"%/bin/", "%/lib/"},
         "%", "make that folder not writable by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        auto at = [&](const char* pattern) { return QString::fromUtf8(pattern).replace(QLatin1Char('%'), base); };
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), at("%/bin/app")));
        ASSERT_TRUE(copyFile(builtModule, at("%/lib/") + moduleName));
        if (c.layout == SharedAbove) {
            ASSERT_TRUE(copyFile(builtModule, at("%/bin/") + moduleName));
            ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(at("%/lib")).constData(), 0777), 0);
        }
        if (c.layout == LinkedLib) {
            ASSERT_EQ(::symlink("../lib", QFile::encodeName(at("%/bin/lib")).constData()), 0);
        }

        const ChildRun run = runCopy(at("%/bin/app"), QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        EXPECT_TRUE(failure.contains(QStringLiteral("not in ") + at(c.missing))) << failure.toStdString();
        for (const char* module : c.passedOver) {
            EXPECT_EQ(failure.count(at(module) + moduleName), 1) << failure.toStdString();
        }
        EXPECT_EQ(failure.count(QStringLiteral("passed over")), 1) << failure.toStdString();
        // Every folder looked in, as a folder (not as the start of a longer
        // path): said once at most, and the one the reason names once.
        for (const char* folder : {"%/bin", "%/bin/lib", "%/lib", "%"}) {
            EXPECT_LE(timesNamed(failure, at(folder)), 1) << folder << ": " << failure.toStdString();
        }
        if (*c.folderOnce) {
            EXPECT_EQ(timesNamed(failure, at(c.folderOnce)), 1) << failure.toStdString();
        }
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.fix))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("PAVO_MEDIA_MODULE"))) << failure.toStdString();
    }
}

// Who belongs to a group, as the account databases say: group write is
// harmless only through a group nobody but this user and root is in.
TEST(QtMediaTrustTest, AGroupCountsAsPrivateOnlyWhenNobodyElseIsInIt) {
    using media::qt_module::Account;
    const std::vector<Account> accounts = {
        {"root", 0, 0}, {"ann", 1000, 1000}, {"bob", 1001, 1001}, {"svc", 998, 1000}, {"kim", 1002, 100},
    };
    struct Case {
        const char* what;
        gid_t gid;
        std::vector<std::string> listed;
        uid_t user;
        bool onlyUser;
    } cases[] = {
        {"bob's private group, for bob", 1001, {}, 1001, true},
        {"bob's private group listing bob", 1001, {"bob"}, 1001, true},
        {"bob's private group, for ann", 1001, {}, 1000, false},
        {"bob's group listing ann too", 1001, {"ann"}, 1001, false},
        {"bob's group listing root", 1001, {"root"}, 1001, true},
        {"a name no account has", 1001, {"ghost"}, 1001, false},
        {"ann's group, another account's primary group too", 1000, {}, 1000, false},
        {"root's group, for root", 0, {}, 0, true},
        {"root's group, for bob", 0, {}, 1001, true},
        {"a group of no account, listing none", 4242, {}, 1001, true},
        {"users, kim's primary group", 100, {}, 1001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(media::qt_module::onlyUserAndRootIn(c.gid, c.listed, c.user, accounts), c.onlyUser);
    }
}

// Whether a group is private is read from the whole account database, how
// large its entries are whatever: an account that does not fit a small
// buffer neither hides the accounts after it nor makes a group of this user
// alone count as shared. The database is the case's own, in a mount
// namespace of the program's, so only root can run these.
TEST(QtMediaFindTest, AGroupIsJudgedOnTheWholeAccountDatabase) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    const QByteArray wide(20000, 'w');  // more than a usual lookup buffer
    QByteArray rootMany;
    for (int i = 0; i < 4000; ++i) rootMany += i ? ",root" : "root";
    struct Case {
        const char* what;
        QByteArray passwd, group;
        gid_t gid;          // the lib folder's group, which can write to it
        const char* said;   // in the error; empty: loaded
    } cases[] = {
        {"an account of the group comes after a very wide one",
         "root:x:0:0:root:/root:/bin/sh\nwide:x:5000:5000:" + wide + ":/nonexistent:/bin/sh\n"
         "other:x:5001:4321::/nonexistent:/bin/sh\n",
         "root:x:0:\nwide:x:5000:\nshared:x:4321:\n", 4321, "group shared has other members"},
        {"the very wide account is the group's", "root:x:0:0:root:/root:/bin/sh\nwide:x:5000:4321:" + wide +
         ":/nonexistent:/bin/sh\n", "root:x:0:\nshared:x:4321:\n", 4321, "group shared has other members"},
        {"a group listing only root, very often", "root:x:0:0:root:/root:/bin/sh\n",
         "root:x:0:\nbig:x:4322:" + rootMany + "\n", 4322, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir base(QFileInfo(dir.path()).canonicalFilePath());
        const QString program = base.filePath("bin/app");
        const QString module = base.filePath("lib/") + moduleName;
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        ASSERT_TRUE(copyFile(builtModule, module));
        const QByteArray folder = QFile::encodeName(base.filePath("lib"));
        ASSERT_EQ(::chown(folder.constData(), 0, c.gid), 0);
        ASSERT_EQ(::chmod(folder.constData(), 0775), 0);
        const QByteArray passwd = QFile::encodeName(base.filePath("passwd"));
        const QByteArray group = QFile::encodeName(base.filePath("group"));
        for (const auto& [file, text] : {std::pair{passwd, c.passwd}, std::pair{group, c.group}}) {
            QFile out(QFile::decodeName(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(text), text.size());
        }
        // In the child, before it runs the program: only system calls.
        const ChildRun run = runCopy(program, QString(), [&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(passwd.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(group.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(77);
        });
        if (run.exitCode == 77) GTEST_SKIP() << "no mount namespace here";
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        if (!*c.said) {
            EXPECT_EQ(run.value("loaded"), module.toStdString()) << failure.toStdString();
            continue;
        }
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_TRUE(failure.contains(module + QStringLiteral(" was passed over"))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.said))) << failure.toStdString();
    }
}

// Without /proc (a bare chroot or container) a found module cannot be
// loaded as the file checked, and the program's folder is not known: the
// error says so and what to do, and the module the setting names, taken
// unchecked as it is, still loads.
TEST(QtMediaFindTest, WithoutProcTheErrorSaysSoAndTheSettingStillLoads) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their runtimes read the program's memory map and threads from /proc.
    GTEST_SKIP() << "a program under the address or thread sanitizer cannot run without /proc";
#endif
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir base(QFileInfo(dir.path()).canonicalFilePath());
    const QString program = base.filePath("bin/app");
    const QString module = base.filePath("lib/") + QFileInfo(builtModule).fileName();
    ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
    ASSERT_TRUE(copyFile(builtModule, module));
    for (const bool bySetting : {false, true}) {
        SCOPED_TRACE(bySetting ? "named by the setting" : "looked for");
        const ChildRun run = runCopy(program, bySetting ? module : QString(), [] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                ::_exit(77);
        });
        if (run.exitCode == 77) GTEST_SKIP() << "no mount namespace here";
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        if (bySetting) {
            EXPECT_EQ(run.value("loaded"), module.toStdString()) << failure.toStdString();
            EXPECT_EQ(run.value("qt-queue"), "1");
            continue;
        }
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_TRUE(failure.contains(QStringLiteral("/proc is not mounted"))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("mount /proc or set PAVO_MEDIA_MODULE"))) << failure.toStdString();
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
