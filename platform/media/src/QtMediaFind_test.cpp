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

#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/wait.h>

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

// An install in a temporary folder: a copy of this program in bin and of
// the build's module in lib, by the paths the program sees (without links).
struct Install {
    QTemporaryDir dir;
    QDir base{QFileInfo(dir.path()).canonicalFilePath()};
    QString program = base.filePath("bin/app");
    QString module = base.filePath("lib/") + QFileInfo(QStringLiteral(PAVO_MEDIA_QT_MODULE)).fileName();
    bool made = dir.isValid() && copyFile(QCoreApplication::applicationFilePath(), program) &&
                copyFile(QStringLiteral(PAVO_MEDIA_QT_MODULE), module);
};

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
// group, not root's or this user's), for the cases of a group others can
// write through; none when this machine has no such account.
std::optional<gid_t> sharedGroup() {
    std::optional<gid_t> shared;
    setpwent();
    while (const passwd* account = getpwent())
        if (account->pw_uid != 0 && account->pw_uid != ::geteuid() && account->pw_gid != 0 &&
            account->pw_gid != ::getegid() && getgrgid(account->pw_gid)) {
            shared = account->pw_gid;
            break;
        }
    endpwent();
    return shared;
}

std::string groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return (entry ? std::string(entry->gr_name) + " (" : "(") + std::to_string(gid) + ")";
}

// How the error names the user `uid`: its name with its number.
std::string userName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? std::string(entry->pw_name) + " (" + std::to_string(uid) + ")" : std::to_string(uid);
}

// The group of user `uid` when it is that user's private group: it has the
// user's name, is its primary group and lists nobody else. None otherwise.
std::optional<gid_t> privateGroupOfUser(uid_t uid) {
    const passwd* user = getpwuid(uid);
    const group* entry = user ? getgrgid(user->pw_gid) : nullptr;
    if (!entry || std::strcmp(entry->gr_name, user->pw_name) != 0) return std::nullopt;
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) != 0) return std::nullopt;
    return entry->gr_gid;
}

std::optional<gid_t> ownPrivateGroup() { return privateGroupOfUser(::geteuid()); }

// The advice the error gives for every place at fault, another user's (the
// module, a folder on the way to it or a link, however it is reached) or one
// others can write (root's sticky folder holding the module, as /tmp,
// included): a fresh install where only the user or root can write, which
// touches nothing of anyone's and carries no link along; and for a place
// whose owner the user namespace does not show (that advice once: later
// places end as kUnseen does). The error ends with kOrSet. The setting is for
// a copy the user trusts, never for the module just passed over.
constexpr const char* kInstall =
    " (install the program afresh, from its package or a build of your own, in a place only you or root can write "
    "to, or set PAVO_MEDIA_MODULE to a copy of the module you trust, one you built or installed yourself)";
constexpr const char* kHidden =
    " is not visible in this user namespace (the setting PAVO_MEDIA_MODULE names a copy of the module you trust, one "
    "you built or installed yourself)";
constexpr const char* kUnseen = " is not visible in this user namespace;";
constexpr const char* kOrSet =
    "; or set PAVO_MEDIA_MODULE to a copy of the module you trust, one you built or installed yourself";

// Puts the child, before it runs the program, in a user namespace with the
// id map `map` ("%": this user's id, or its group's), written from outside
// it by a process the child forks, as only there may a map of other ids
// than this user's be written; an empty map is not written, so that the
// namespace maps no one. Exits 77 when it cannot. Only system calls run in
// the child.
std::function<void()> inUserNamespace(const char* map) {
    auto with = [map](unsigned id) { return QString::fromUtf8(map).replace(QLatin1Char('%'), QString::number(id)).toStdString(); };
    const std::string users = with(::geteuid()), groups = with(::getegid());
    return [users, groups] {
        if (users.empty()) {
            if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
            return;
        }
        const int self = ::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC);
        int made[2];
        if (self < 0 || ::pipe2(made, O_CLOEXEC) != 0) ::_exit(77);
        const pid_t writer = ::fork();
        if (writer == 0) {
            auto put = [self](const char* file, const char* text, size_t size) {
                const int fd = ::openat(self, file, O_WRONLY | O_CLOEXEC);
                const bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
                if (fd >= 0) ::close(fd);
                return written;
            };
            char byte = 0;
            ::close(made[1]);
            ::_exit(::read(made[0], &byte, 1) == 1 && put("setgroups", "deny", 4) &&
                            put("uid_map", users.data(), users.size()) && put("gid_map", groups.data(), groups.size())
                        ? 0
                        : 1);
        }
        const bool unshared = writer > 0 && ::unshare(CLONE_NEWUSER) == 0 && ::write(made[1], "1", 1) == 1;
        ::close(made[1]);
        int status = 1;
        if (writer > 0) ::waitpid(writer, &status, 0);
        if (!unshared || status != 0) ::_exit(77);
    };
}

// What a case needs of the user running it.
enum class Needs { Anyone, Root, NotRoot, SharedGroup, OwnPrivateGroup };

// Why a case that needs `needs` cannot run here; null when it can.
const char* cannotRun(Needs needs) {
    const bool root = ::geteuid() == 0;
    switch (needs) {
        case Needs::Root: return root ? nullptr : "needs root to give files to other users";
        case Needs::NotRoot: return root ? "root searches any folder" : nullptr;
        case Needs::SharedGroup:
            return root && sharedGroup() ? nullptr : "needs root and a group of others to give files to";
        case Needs::OwnPrivateGroup: return ownPrivateGroup() ? nullptr : "this user's group is not its private group";
        case Needs::Anyone: break;
    }
    return nullptr;
}

// A module found beside the program is loaded only when no other user could
// have put it there or swapped it: not from a folder its group (one others
// belong to) or others can write (a lib folder beside a program unpacked
// into a shared temporary folder may have been made by anyone first), not as
// a file they can write, not from a folder or file of another user, and not
// from below a folder another user could rename (unless it is root's with
// the sticky bit, as /tmp). Links are followed and where they lead is held
// to the same, as are the link itself and the folder it is in. The error
// names the module passed over and every place at fault, with advice that
// never makes what someone else put there pass and harms no one else's:
// for every place at fault the program is to be installed afresh where only
// the user or root can write (nothing there is removed, moved or copied: a
// copy of a module passed over would load); an owner a user namespace does
// not show is said to be so, with the advice once however many places it is
// said of. What the setting names is the user's own choice: a copy
// the user trusts.
struct PassedOverCase {
    const char* name;
    mode_t aboveMode;   // of the folder the install is in (top/); 0: as made
    mode_t folderMode;  // of the module's folder; 0: as made
    mode_t fileMode;    // of the module's file; 0: as copied
    int group;          // given to the folder changed, and the file: 1 shared, 2 this user's own; 0: as made
    bool otherOwner;    // folder and file belong to another user (root only can do that)
    const char* link;   // top/lib is a link to this folder (absolute, below the case's folder); empty: none
    bool linkOfOther;   // the link belongs to another user
    bool bySetting;
    Needs needs;
    // In the error (%top: the install, %dir: the case's folder, %module: the
    // module's file name, %shared: the shared group's name and number,
    // %other: user 65534's; %fix, %install and %sticky: kInstall; %hidden
    // and %unseen: kHidden and kUnseen); none: loaded.
    std::vector<const char*> said;
    // The link is the module's file in top/lib (a folder, given folderMode),
    // to the module in the folder `link` names.
    bool moduleLink = false;
    // The program runs in a user namespace with this id map ("%": this
    // user's; empty: none written, so it maps no one): owners it does not
    // map show as the overflow user (65534). None: in this one.
    const char* userNamespace = nullptr;
    // The install is made beside this program, where from / down only root
    // can write, not in the temporary folder: that shows as the overflow
    // user's in a user namespace and anyone can write to it, which says the
    // install is at fault whatever else is.
    bool rootOnlyPlace = false;
    // The folder the install is in (top/) belongs to another user.
    bool aboveOfOther = false;
    // The module's file alone belongs to another user.
    bool moduleOfOther = false;
};

void PrintTo(const PassedOverCase& c, std::ostream* out) { *out << c.name; }

class QtMediaPassedOverTest : public ::testing::TestWithParam<PassedOverCase> {};

// This program's folder when from / down each folder is root's and only
// root can write to it; empty otherwise.
QString rootOnlyFolder() {
    const QString folder = QCoreApplication::applicationDirPath();
    for (QString at = folder;; at = QFileInfo(at).path()) {
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022))
            return {};
        if (at == QStringLiteral("/")) return folder;
    }
}

TEST_P(QtMediaPassedOverTest, AModuleAnotherUserCouldHavePutThereIsNotLoaded) {
    const PassedOverCase& c = GetParam();
    if (const char* why = cannotRun(c.needs)) GTEST_SKIP() << why;
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    const QString place = c.rootOnlyPlace ? rootOnlyFolder() : QDir::tempPath();
    if (place.isEmpty()) GTEST_SKIP() << "others can write to this program's folder or one above it";
    QTemporaryDir dir(place + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("-XXXXXX"));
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
    const QByteArray realModule = QFile::encodeName(real + QLatin1Char('/') + moduleName);
    const QByteArray link = QFile::encodeName(c.moduleLink ? module : folder);
    if (*c.link) {
        ASSERT_TRUE(!c.moduleLink || makeFolders(folder));
        const QByteArray target = c.moduleLink ? realModule : QFile::encodeName(real);
        ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
    }
    if (c.linkOfOther) {
        ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
    }
    const QByteArray realFolder = QFile::encodeName(c.moduleLink ? folder : real);
    if (c.group) {
        const gid_t gid = c.group == 1 ? *sharedGroup() : *ownPrivateGroup();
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
    if (c.aboveOfOther) {
        ASSERT_EQ(::chown(QFile::encodeName(top).constData(), 65534, 65534), 0);
    }
    if (c.moduleOfOther) {
        ASSERT_EQ(::chown(realModule.constData(), 65534, 65534), 0);
    }

    const ChildRun run = runCopy(program, c.bySetting ? module : QString(),
                                 c.userNamespace ? inUserNamespace(c.userNamespace) : std::function<void()>());
    if (run.exitCode == 77) GTEST_SKIP() << "no user namespace here";
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString failure = QString::fromStdString(run.value("failure"));
    if (c.said.empty()) {
        EXPECT_EQ(QFileInfo(QString::fromStdString(run.value("loaded"))).canonicalFilePath().toStdString(),
                  QFileInfo(module).canonicalFilePath().toStdString())
            << run.err.toStdString();
        EXPECT_EQ(run.value("qt-queue"), "1");
        EXPECT_EQ(failure, QString());
        return;
    }
    EXPECT_EQ(run.value("loaded"), "");
    EXPECT_EQ(run.value("qt-queue"), "0");
    EXPECT_EQ(run.value("multimedia"), "0") << "the module's code ran";
    // One error line names the module passed over, and each place at fault
    // with what to change.
    EXPECT_TRUE(failure.contains(module + QStringLiteral(" was passed over"))) << failure.toStdString();
    // Where there is no module it is said to be missing, whatever is above.
    EXPECT_TRUE(failure.contains(QStringLiteral("it is not in ") + top + QStringLiteral("/bin or ") + top +
                                 QStringLiteral("/bin/lib;")))
        << failure.toStdString();
    for (const char* said : c.said) {
        QString text = QString::fromUtf8(said);
        text.replace(QStringLiteral("%top"), top)
            .replace(QStringLiteral("%dir"), base.path())
            .replace(QStringLiteral("%module"), moduleName)
            .replace(QStringLiteral("%shared"), c.group == 1 ? QString::fromStdString(groupName(*sharedGroup())) : QString())
            .replace(QStringLiteral("%other"), QString::fromStdString(userName(65534)))
            .replace(QStringLiteral("%fix"), QString::fromUtf8(kInstall))
            .replace(QStringLiteral("%install"), QString::fromUtf8(kInstall))
            .replace(QStringLiteral("%sticky"), QString::fromUtf8(kInstall))
            .replace(QStringLiteral("%hidden"), QString::fromUtf8(kHidden))
            .replace(QStringLiteral("%unseen"), QString::fromUtf8(kUnseen));
        EXPECT_TRUE(failure.contains(text)) << text.toStdString() << "\n in: " << failure.toStdString();
    }
    // Every place of another user's, above the module, holding it or below
    // another of theirs, is advised on the one way: none is to be removed,
    // moved or copied (a copy of their module would pass).
    const QString theirs = QStringLiteral(" belongs to user ") + QString::fromStdString(userName(65534));
    EXPECT_EQ(failure.count(theirs), failure.count(theirs + QString::fromUtf8(kInstall))) << failure.toStdString();
    EXPECT_LE(failure.count(QStringLiteral("(the setting PAVO_MEDIA_MODULE names")), 1) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(QString::fromUtf8(kOrSet))) << failure.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("cannot load the Qt Multimedia module")), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(failure)) << run.err.toStdString();
}

const PassedOverCase kPassedOverCases[] = {
    // The module directly in a shared folder: when root runs the case the
    // folder is root's, as /tmp is, which is not to be changed, and what
    // others put there is not this user's to move.
    {"LibInASharedFolderAnyoneCanWrite", 0, 01777, 0, 0, false, "", false, false, Needs::Anyone,
     {"others can write to %top/lib%sticky"}},
    {"LibFolderAnyoneCanWrite", 0, 0777, 0, 0, false, "", false, false, Needs::Anyone,
     {"others can write to %top/lib%fix"}},
    {"LibFolderAGroupOfOthersCanWrite", 0, 0775, 0, 1, false, "", false, false, Needs::SharedGroup,
     {"group %shared, not a private group of this user or root, can write to %top/lib%fix"}},
    {"ModuleFileAnyoneCanWrite", 0, 0, 0757, 0, false, "", false, false, Needs::Anyone,
     {"others can write to %top/lib/%module%fix"}},
    // Root's file with the sticky bit (as a chmod -R 1777 leaves it): moved
    // out of its folder it stays writable by others, so it is renewed.
    {"RootsModuleFileAnyoneCanWriteWithTheStickyBit", 0, 0, 01757, 0, false, "", false, false, Needs::Root,
     {"others can write to %top/lib/%module%fix"}},
    {"ModuleFileAGroupOfOthersCanWrite", 0, 0, 0775, 1, false, "", false, false, Needs::SharedGroup,
     {"group %shared, not a private group of this user or root, can write to %top/lib/%module%fix"}},
    {"LibFolderAndModuleOfAnotherUser", 0, 0755, 0, 0, true, "", false, false, Needs::Root,
     {"%top/lib belongs to user %other%install", "%top/lib/%module belongs to user %other%install"}},
    {"LibFolderAndModuleOfAUserThisUserNamespaceDoesNotMap", 0, 0755, 0, 0, true, "", false, false, Needs::Root,
     {"the owner of %top/lib%hidden", "the owner of %top/lib/%module%unseen"}, false, "0 % 1"},
    // A namespace as a container's: this user as root, and a range of other
    // ids that holds the overflow user too.
    {"LibFolderAndModuleOfAUserAContainersUserNamespaceDoesNotMap", 0, 0755, 0, 0, true, "", false, false, Needs::Root,
     {"the owner of %top/lib%hidden", "the owner of %top/lib/%module%unseen"}, false, "0 % 1\n1 100000 65536"},
    // This user as the overflow user: an owner not mapped shows as this user.
    // Root is not mapped either, so / is the first place not seen.
    {"LibFolderAndModuleOfAnotherUserSeenWhereThisUserIsTheOverflowUser", 0, 0755, 0, 0, true, "", false, false,
     Needs::Root, {"the owner of /%hidden", "the owner of %top/lib%unseen", "the owner of %top/lib/%module%unseen"},
     false, "65534 % 1"},
    // A namespace made without a map (unshare -U): every owner, and this
    // user, shows as the overflow user.
    {"LibFolderAndModuleOfAnotherUserInAUserNamespaceWithoutAMap", 0, 0755, 0, 0, true, "", false, false, Needs::Root,
     {"the owner of /%hidden", "the owner of %top/lib%unseen", "the owner of %top/lib/%module%unseen"}, false, "",
     true},
    // An ordinary user's namespace maps root's / to no one.
    {"TheRootFolderSeenFromAUserNamespaceOfAnOrdinaryUser", 0, 0, 0, 0, false, "", false, false, Needs::NotRoot,
     {"the owner of /%hidden"}, false, "0 % 1"},
    // What a build under umask 002 makes for a user with a private group.
    {"WritableByThisUsersOwnGroup", 0775, 0775, 0775, 2, false, "", false, false, Needs::OwnPrivateGroup, {}},
    {"AFolderAboveAnyoneCanWrite", 0777, 0, 0, 0, false, "", false, false, Needs::Anyone,
     {"others can write to %top%fix"}},
    {"AFolderAboveAGroupOfOthersCanWrite", 0775, 0, 0, 1, false, "", false, false, Needs::SharedGroup,
     {"group %shared, not a private group of this user or root, can write to %top%fix"}},
    {"ARootFolderAboveWithTheStickyBit", 01777, 0, 0, 0, false, "", false, false, Needs::Root, {}},
    // Not the module's place to remove, nor this user's to move.
    {"AFolderAboveOfAnotherUser", 0, 0, 0, 0, false, "", false, false, Needs::Root,
     {"%top belongs to user %other%install"}, false, nullptr, false, true},
    // Another user's install: its lib and module are that user's too, and
    // not to be removed from under their folder.
    {"AnInstallOfAnotherUser", 0, 0, 0, 0, true, "", false, false, Needs::Root,
     {"%top belongs to user %other%install", "%top/lib belongs to user %other%install",
      "%top/lib/%module belongs to user %other%install"},
     false, nullptr, false, true},
    // A link in another user's folder leads where that user chose: what it
    // leads to is not to be removed either, though it be another user's.
    {"ALinkInAFolderOfAnotherUser", 0, 0, 0, 0, true, "elsewhere", false, false, Needs::Root,
     {"%top belongs to user %other%install", "%dir/elsewhere belongs to user %other%install",
      "%dir/elsewhere/%module belongs to user %other%install"},
     false, nullptr, false, true},
    {"LibLinksToAFolderAnyoneCanWrite", 0, 0777, 0, 0, false, "top/shared", false, false, Needs::Anyone,
     {"others can write to %dir/top/shared%fix"}},
    {"LibLinksToAFolderOfTheInstall", 0, 0, 0, 0, false, "top/modules", false, false, Needs::Anyone, {}},
    // Where the link leads is not below the folder it is in: only the link
    // and that folder stand for who chose it.
    {"LibIsALinkOfAnotherUser", 0, 0, 0, 0, false, "elsewhere", true, false, Needs::Root,
     {"%top/lib, a link, belongs to user %other%install"}},
    {"LibIsALinkInAFolderAnyoneCanWrite", 0777, 0, 0, 0, false, "elsewhere", false, false, Needs::Anyone,
     {"others can write to %top%fix"}},
    // One run tells every fault, not the first one alone.
    {"EveryPlaceAtFaultIsNamed", 0777, 0777, 0757, 0, false, "", false, false, Needs::Anyone,
     {"others can write to %top (", "others can write to %top/lib (", "others can write to %top/lib/%module ("}},
    {"NamedByTheSettingInAFolderAnyoneCanWrite", 0777, 0777, 0757, 0, false, "", false, true, Needs::Anyone, {}},
    {"TheModuleIsALinkToTheInstallsCopy", 0, 0, 0, 0, false, "top/modules", false, false, Needs::Anyone, {}, true},
    // The module's own folder has no sticky exception, though the module be a
    // link: where hard links are not protected (fs.protected_hardlinks=0)
    // anyone can link there a link of this user's that leads elsewhere.
    {"TheModuleIsALinkInARootFolderWithTheStickyBit", 0, 01777, 0, 0, false, "top/modules", false, false, Needs::Root,
     {"others can write to %top/lib%install"}, true},
    // Another user's module in a root folder with the sticky bit (as one put
    // in /tmp beside a program run there): none but that user and root can
    // move it or remove it, and moved as a copy (as mv does across file
    // systems) it would pass.
    {"AnotherUsersModuleInARootFolderWithTheStickyBit", 0, 01777, 0, 0, false, "", false, false, Needs::Root,
     {"others can write to %top/lib%install", "%top/lib/%module belongs to user %other%install"}, false, nullptr,
     false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, QtMediaPassedOverTest, ::testing::ValuesIn(kPassedOverCases),
                         [](const ::testing::TestParamInfo<PassedOverCase>& info) { return info.param.name; });

// Another user's place, met on the install's own way or through a link (the
// lib folder, or the module's name), above the module's folder or holding
// the module, or the whole install that user's, is advised on by installing
// the program afresh in a place of this user's: followed as said (a fresh
// copy of the program and of the built module in bin and lib of a new
// folder), it ends the fault, and that install loads. Nothing of
// theirs is to be removed, moved or copied: moved, their program and lib
// would be theirs still, the lib an absolute link would lead into their
// folder still, and a copy of their module would pass.
struct InstallAdviceCase {
    const char* name;
    const char* link;     // top/lib is a link to this folder (below the case's folder); empty: none
    const char* ofOther;  // this folder (below the case's folder) belongs to another user
    bool moduleLink = false;  // the link is the module's name in the folder top/lib, to the module in `link`
    bool installOfOther = false;  // the program, its folder, the lib and the module belong to that user too
};

void PrintTo(const InstallAdviceCase& c, std::ostream* out) { *out << c.name; }

class QtMediaInstallAdviceTest : public ::testing::TestWithParam<InstallAdviceCase> {};

TEST_P(QtMediaInstallAdviceTest, FollowingTheAdviceAsSaidEndsTheFault) {
    const InstallAdviceCase& c = GetParam();
    if (const char* why = cannotRun(Needs::Root)) GTEST_SKIP() << why;
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir base(QFileInfo(dir.path()).canonicalFilePath());
    const QString top = base.filePath("top");
    ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), top + QStringLiteral("/bin/app")));
    const QString real = *c.link ? base.filePath(QString::fromUtf8(c.link)) : top + QStringLiteral("/lib");
    ASSERT_TRUE(copyFile(builtModule, real + QLatin1Char('/') + moduleName));
    const QString link = top + QStringLiteral("/lib") + (c.moduleLink ? QLatin1Char('/') + moduleName : QString());
    if (*c.link) {
        ASSERT_TRUE(makeFolders(QFileInfo(link).path()));
        const QString target = c.moduleLink ? real + QLatin1Char('/') + moduleName : real;
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    }
    const QString other = base.filePath(QString::fromUtf8(c.ofOther));
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), 65534, 65534), 0);
    if (c.installOfOther) {
        for (const char* place : {"/bin", "/bin/app", "/lib"}) {
            ASSERT_EQ(::chown(QFile::encodeName(top + QString::fromUtf8(place)).constData(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chown(QFile::encodeName(real + QLatin1Char('/') + moduleName).constData(), 65534, 65534), 0);
    }

    const ChildRun run = runCopy(top + QStringLiteral("/bin/app"), QString());
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString failure = QString::fromStdString(run.value("failure"));
    EXPECT_EQ(run.value("loaded"), "");
    const QString theirs = QStringLiteral(" belongs to user ") + QString::fromStdString(userName(65534));
    const QString advice = QString::fromUtf8(kInstall);
    ASSERT_TRUE(failure.contains(other + theirs + advice))
        << advice.toStdString() << "\n in: " << failure.toStdString();
    // Each of their places is advised on the same way, and said once.
    EXPECT_EQ(failure.count(theirs), failure.count(theirs + advice)) << failure.toStdString();
    EXPECT_EQ(failure.count(other + theirs), 1) << failure.toStdString();

    // Followed as said: the program and its module, fresh from the build,
    // installed in a folder of this user's.
    const QString installed = base.filePath("installed");
    ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), installed + QStringLiteral("/bin/app")));
    const QString module = installed + QStringLiteral("/lib/") + moduleName;
    ASSERT_TRUE(copyFile(builtModule, module));
    const ChildRun after = runCopy(installed + QStringLiteral("/bin/app"), QString());
    ASSERT_EQ(after.exitCode, 0) << after.out.toStdString() << after.err.toStdString();
    EXPECT_EQ(after.value("failure"), "");
    EXPECT_EQ(after.value("loaded"), module.toStdString()) << after.err.toStdString();
    EXPECT_EQ(after.value("qt-queue"), "1");
}

const InstallAdviceCase kInstallAdviceCases[] = {
    {"TheInstallsFolderIsAnotherUsers", "", "top"},
    {"TheLibIsALinkBelowAFolderOfAnotherUser", "elsewhere/modules", "elsewhere"},
    {"TheModuleIsALinkBelowAFolderOfAnotherUser", "elsewhere/modules", "elsewhere", true},
    // The lib is an absolute link into that folder: moved, it would lead there still.
    {"TheLibIsALinkIntoTheInstallsFolderOfAnotherUser", "top/modules", "top"},
    // Their program and lib, moved out of their folder, would be theirs still.
    {"TheWholeInstallIsAnotherUsers", "", "top", false, true},
    // The folder the link leads to holds the module itself (as a home with
    // the module in it): it is that user's own, not to be removed.
    {"TheLibIsALinkToAFolderOfAnotherUser", "elsewhere", "elsewhere"},
    {"TheModuleIsALinkIntoAFolderOfAnotherUser", "elsewhere", "elsewhere", true},
};

INSTANTIATE_TEST_SUITE_P(Advice, QtMediaInstallAdviceTest, ::testing::ValuesIn(kInstallAdviceCases),
                         [](const ::testing::TestParamInfo<InstallAdviceCase>& info) { return info.param.name; });

// The advice takes nothing of the install passed over along: "its lib
// folder" is the folder the module was passed over in, and the program put
// in a place of this user's with that lib folder (a copy, as cp -r or
// install(1) makes, this user's then) loads the module another user could
// have planted. What ends the fault is the program installed afresh, from a
// copy the user trusts. The places at fault differ in kind; the advice for
// each is the same.
TEST(QtMediaFindTest, TheAdviceTakesNothingOfTheInstallPassedOverAlong) {
    if (const char* why = cannotRun(Needs::Root)) GTEST_SKIP() << why;
    const QString moduleName = QFileInfo(QStringLiteral(PAVO_MEDIA_QT_MODULE)).fileName();
    struct Case {
        const char* what;
        const char* ofOther;  // this place (below the case's folder) belongs to another user; null: none
        mode_t libMode;       // of top/lib
    } cases[] = {
        {"another user's module", "top/lib/%module", 0755},
        {"a lib folder anyone can write", nullptr, 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir base(QFileInfo(dir.path()).canonicalFilePath());
        const QString module = base.filePath("top/lib/") + moduleName;
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), base.filePath("top/bin/app")));
        ASSERT_TRUE(copyFile(QStringLiteral(PAVO_MEDIA_QT_MODULE), module));
        ASSERT_EQ(::chmod(QFile::encodeName(base.filePath("top/lib")).constData(), c.libMode), 0);
        if (c.ofOther) {
            const QString other = base.filePath(QString::fromUtf8(c.ofOther).replace(QStringLiteral("%module"), moduleName));
            ASSERT_EQ(::chown(QFile::encodeName(other).constData(), 65534, 65534), 0);
        }
        const ChildRun run = runCopy(base.filePath("top/bin/app"), QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        ASSERT_TRUE(failure.contains(module + QStringLiteral(" was passed over"))) << failure.toStdString();

        // The program with its lib folder, as they are, in a folder of this user's.
        const QString carried = base.filePath("carried/lib/") + moduleName;
        ASSERT_TRUE(copyFile(base.filePath("top/bin/app"), base.filePath("carried/bin/app")));
        ASSERT_TRUE(copyFile(module, carried));
        const ChildRun after = runCopy(base.filePath("carried/bin/app"), QString());
        ASSERT_EQ(after.exitCode, 0) << after.out.toStdString() << after.err.toStdString();
        ASSERT_EQ(after.value("loaded"), carried.toStdString()) << "the module passed over, copied, loads";
        EXPECT_FALSE(failure.contains(QStringLiteral("its lib folder"))) << failure.toStdString();
    }
}

// Another user's folder met more than once, by one walk (again through a
// link met past its fault) or by the walks to several folders looked in (each
// through its own link, or as the module's folder in one and above it in
// another), is one place at fault: said once, with one piece of advice, as
// two would say different things or contradict each other.
TEST(QtMediaFindTest, AFolderOfAnotherUserMetSeveralWaysIsSaidOnce) {
    if (const char* why = cannotRun(Needs::Root)) GTEST_SKIP() << why;
    const QString moduleName = QFileInfo(QStringLiteral(PAVO_MEDIA_QT_MODULE)).fileName();
    struct Case {
        const char* what;
        const char* ofOther;                 // the folder of another user's (% the case's folder)
        std::vector<const char*> modules;    // folders holding the module
        std::vector<std::pair<const char*, const char*>> links;  // a link and where it leads
    } cases[] = {
        {"the install in it, the lib an absolute link into it", "%/top", {"%/top/modules"},
         {{"%/top/lib", "%/top/modules"}}},
        {"the lib an absolute link into it, and the program's lib a link to that lib", "%/elsewhere",
         {"%/elsewhere/modules"}, {{"%/top/lib", "%/elsewhere/modules"}, {"%/top/bin/lib", "../lib"}}},
        {"the program's folder, holding a module and a lib with one", "%/top/bin", {"%/top/bin", "%/top/bin/lib"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        auto at = [&](const char* pattern) { return QString::fromUtf8(pattern).replace(QLatin1Char('%'), base); };
        const QString program = at("%/top/bin/app");
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        for (const char* folder : c.modules) {
            ASSERT_TRUE(copyFile(QStringLiteral(PAVO_MEDIA_QT_MODULE), at(folder) + QLatin1Char('/') + moduleName));
        }
        for (const auto& [link, target] : c.links) {
            ASSERT_EQ(::symlink(QFile::encodeName(at(target)).constData(), QFile::encodeName(at(link)).constData()), 0);
        }
        ASSERT_EQ(::chown(QFile::encodeName(at(c.ofOther)).constData(), 65534, 65534), 0);

        const ChildRun run = runCopy(program, QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_EQ(failure.count(at(c.ofOther) + QStringLiteral(" belongs to user ")), 1) << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QString::fromUtf8(kOrSet))) << failure.toStdString();
    }
}

// A root folder others (or a group of others) can write, above another
// user's install or above their folder the lib links into: the module's
// place is that user's, so the advice for the shared folder may not be to put
// a fresh copy of the module in place, which would write into their folder
// over their module (and which an ordinary user cannot do), against the
// advice given for their places. The shared folder is still said to be at
// fault.
TEST(QtMediaFindTest, AFolderOthersCanWriteAboveAnotherUsersPlaceIsNotAdvisedToRenewTheirModule) {
    if (const char* why = cannotRun(Needs::Root)) GTEST_SKIP() << why;
    const QString moduleName = QFileInfo(QStringLiteral(PAVO_MEDIA_QT_MODULE)).fileName();
    struct Case {
        const char* what;
        mode_t sharedMode;  // of %/shared, root's
        bool groupOfOthers;  // %/shared is given a group of others
        const char* ofOther;  // the folder of another user's, its contents theirs too (% the case's folder)
        const char* modules;  // the folder holding the module
        const char* lib;      // %/top/lib is a link to this folder; null: none
    } cases[] = {
        {"anyone can write, another user's install in it", 0777, false, "%/shared/top", "%/shared/top/lib", nullptr},
        {"a group of others can write, another user's install in it", 0775, true, "%/shared/top", "%/shared/top/lib",
         nullptr},
        {"anyone can write, the lib a link into another user's folder in it", 0777, false, "%/shared/theirs",
         "%/shared/theirs/modules", "%/shared/theirs/modules"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.groupOfOthers && !sharedGroup()) continue;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        auto at = [&](const char* pattern) { return QString::fromUtf8(pattern).replace(QLatin1Char('%'), base); };
        const QString top = c.lib ? at("%/top") : at("%/shared/top");
        const QString program = top + QStringLiteral("/bin/app");
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
        const QString module = at(c.modules) + QLatin1Char('/') + moduleName;
        ASSERT_TRUE(copyFile(QStringLiteral(PAVO_MEDIA_QT_MODULE), module));
        if (c.lib) {
            ASSERT_EQ(::symlink(QFile::encodeName(at(c.lib)).constData(), QFile::encodeName(top + "/lib").constData()),
                      0);
        }
        const QByteArray shared = QFile::encodeName(at("%/shared"));
        if (c.groupOfOthers) {
            ASSERT_EQ(::chown(shared.constData(), -1, *sharedGroup()), 0);
        }
        ASSERT_EQ(::chmod(shared.constData(), c.sharedMode), 0);
        const QString theirs = at(c.ofOther);
        QStringList places{theirs, module};
        for (QString place = QFileInfo(module).path(); place != theirs; place = QFileInfo(place).path())
            places << place;
        if (!c.lib) places << theirs + QStringLiteral("/bin") << program;
        for (const QString& place : places) {
            ASSERT_EQ(::chown(QFile::encodeName(place).constData(), 65534, 65534), 0) << place.toStdString();
        }

        const ChildRun run = runCopy(program, QString());
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_TRUE(failure.contains(QStringLiteral("can write to ") + at("%/shared") + QStringLiteral(" (")))
            << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral("put a fresh copy of the module in place")))
            << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QString::fromUtf8(kOrSet))) << failure.toStdString();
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
// the folder's group is this user's private one.
struct AccessListCase {
    const char* name;
    enum Where { File, Folder, Above } where;
    bool user;         // a named user; else a named group
    int64_t id;        // -1: this user; -2: a group of others; -3: this user's own group
    const char* said;  // in the error (%top, %module, %other: user 65534); empty: loaded
};

void PrintTo(const AccessListCase& c, std::ostream* out) { *out << c.name; }

class QtMediaAccessListTest : public ::testing::TestWithParam<AccessListCase> {};

TEST_P(QtMediaAccessListTest, WriteAnAccessListGivesCountsAsWrite) {
    const AccessListCase& c = GetParam();
    if (const char* why = cannotRun(Needs::OwnPrivateGroup)) GTEST_SKIP() << why;
    if (const char* why = c.id == -2 ? cannotRun(Needs::SharedGroup) : nullptr) GTEST_SKIP() << why;
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    const gid_t own = *ownPrivateGroup();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir base(QFileInfo(dir.path()).canonicalFilePath());
    const QString top = base.filePath("top");
    const QString program = top + QStringLiteral("/bin/app");
    const QString module = top + QStringLiteral("/lib/") + moduleName;
    ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), program));
    ASSERT_TRUE(copyFile(builtModule, module));
    ASSERT_EQ(::chown(QFile::encodeName(top).constData(), -1, own), 0);
    ASSERT_EQ(::chown(QFile::encodeName(top + "/lib").constData(), -1, own), 0);
    ASSERT_EQ(::chown(QFile::encodeName(module).constData(), -1, own), 0);
    const QString changed = c.where == AccessListCase::File     ? module
                            : c.where == AccessListCase::Folder ? top + "/lib"
                                                                : top;
    const uint32_t id = c.id == -1   ? ::geteuid()
                        : c.id == -2 ? *sharedGroup()
                        : c.id == -3 ? own
                                     : static_cast<uint32_t>(c.id);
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
        return;
    }
    EXPECT_EQ(run.value("loaded"), "");
    EXPECT_TRUE(failure.contains(module + QStringLiteral(" was passed over"))) << failure.toStdString();
    const QString said = QString::fromUtf8(c.said)
                             .replace(QStringLiteral("%top"), top)
                             .replace(QStringLiteral("%module"), moduleName)
                             .replace(QStringLiteral("%other"), QString::fromStdString(userName(65534)))
                             .replace(QStringLiteral("%shared"),
                                      c.id == -2 ? QString::fromStdString(groupName(*sharedGroup())) : QString());
    EXPECT_TRUE(failure.contains(said + QString::fromUtf8(kInstall))) << said.toStdString() << "\n in: " << failure.toStdString();
}

const AccessListCase kAccessListCases[] = {
    {"TheModulesFolderLetsAnotherUserWrite", AccessListCase::Folder, true, 65534,
     "the access list of %top/lib lets user %other write"},
    {"TheModuleFileLetsAnotherUserWrite", AccessListCase::File, true, 65534,
     "the access list of %top/lib/%module lets user %other write"},
    {"AFolderAboveLetsAnotherUserWrite", AccessListCase::Above, true, 65534,
     "the access list of %top lets user %other write"},
    {"TheModulesFolderLetsAGroupOfOthersWrite", AccessListCase::Folder, false, -2,
     "the access list of %top/lib lets group %shared, not a private group of this user or root, write"},
    {"TheModulesFolderLetsThisUserWrite", AccessListCase::Folder, true, -1, ""},
    {"AFolderAboveLetsThisUsersOwnGroupWrite", AccessListCase::Above, false, -3, ""},
};

INSTANTIATE_TEST_SUITE_P(Lists, QtMediaAccessListTest, ::testing::ValuesIn(kAccessListCases),
                         [](const ::testing::TestParamInfo<AccessListCase>& info) { return info.param.name; });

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
    enum Layout { Install, LinkedLib, SharedAbove, SharedAboveAndLib };
    struct Case {
        const char* what;
        Layout layout;
        const char* missing;                  // folders said to hold no module
        std::vector<const char*> passedOver;  // modules said to be passed over
        std::vector<const char*> atFault;     // the folders the reasons name, once each
    } cases[] = {
        {"an install's bin and lib, lib anyone can write", Install, "%/bin or %/bin/lib", {"%/lib/"}, {"%/lib"}},
        {"bin/lib is a link to lib, which anyone can write", LinkedLib, "%/bin;", {"%/bin/lib/", "%/lib/"}, {"%/lib"}},
        {"modules in bin and lib below a folder anyone can write", SharedAbove, "%/bin/lib;", {"%/bin/", "%/lib/"},
         {"%"}},
        {"and lib anyone can write too", SharedAboveAndLib, "%/bin/lib;", {"%/bin/", "%/lib/"}, {"%", "%/lib"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        auto at = [&](const char* pattern) { return QString::fromUtf8(pattern).replace(QLatin1Char('%'), base); };
        ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), at("%/bin/app")));
        ASSERT_TRUE(copyFile(builtModule, at("%/lib/") + moduleName));
        if (c.layout == SharedAbove || c.layout == SharedAboveAndLib) {
            ASSERT_TRUE(copyFile(builtModule, at("%/bin/") + moduleName));
            ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
        }
        if (c.layout != SharedAbove) {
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
        // path): said once at most, and each one a reason names once, with
        // what to change.
        for (const char* folder : {"%/bin", "%/bin/lib", "%/lib", "%"}) {
            EXPECT_LE(timesNamed(failure, at(folder)), 1) << folder << ": " << failure.toStdString();
        }
        for (const char* folder : c.atFault) {
            EXPECT_EQ(timesNamed(failure, at(folder)), 1) << folder << ": " << failure.toStdString();
            EXPECT_TRUE(failure.contains(QStringLiteral("others can write to ") + at(folder) + QString::fromUtf8(kInstall)))
                << folder << ": " << failure.toStdString();
        }
        EXPECT_TRUE(failure.contains(QStringLiteral("PAVO_MEDIA_MODULE"))) << failure.toStdString();
    }
}

// Each folder is looked in by its name: a lib reached through a link in a
// folder others can write is passed over, and the lib it leads to, looked
// in by its own name, is sound and loads.
TEST(QtMediaFindTest, ALibPassedOverThroughALinkStillLoadsByItsOwnName) {
    const Install install;
    ASSERT_TRUE(install.made);
    ASSERT_EQ(::symlink("../lib", QFile::encodeName(install.base.filePath("bin/lib")).constData()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(install.base.filePath("bin")).constData(), 0777), 0);

    const ChildRun run = runCopy(install.program, QString());
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.value("loaded"), install.module.toStdString()) << run.value("failure");
    const QString passedOver = install.base.filePath("bin/lib/") + QFileInfo(install.module).fileName();
    EXPECT_TRUE(run.err.contains(passedOver + QStringLiteral(" was passed over"))) << run.err.toStdString();
}

// What stops the walk to a module (a link loop, a folder that cannot be
// searched) is said as what was met there, not as a module passed over:
// none was found.
struct StopCase {
    const char* name;
    Needs needs;
    const char* link;  // bin/lib is a link to this; empty: none
    mode_t libMode;    // of lib, which then holds a module; 0: no lib
    const char* said;  // in the error, % the case's folder
    // bin/lib is a link to a folder of the case's whose name is as long as
    // a name can be, so the module's is longer (link is then unused).
    bool longest = false;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class QtMediaStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(QtMediaStopTest, WhatStopsTheSearchIsSaidAsWhatItIs) {
    const StopCase& c = GetParam();
    if (const char* why = cannotRun(c.needs)) GTEST_SKIP() << why;
    const QString builtModule = QStringLiteral(PAVO_MEDIA_QT_MODULE);
    const QString moduleName = QFileInfo(builtModule).fileName();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    auto at = [&](const char* pattern) { return QString::fromUtf8(pattern).replace(QLatin1Char('%'), base); };
    ASSERT_TRUE(copyFile(QCoreApplication::applicationFilePath(), at("%/bin/app")));
    if (*c.link) {
        ASSERT_EQ(::symlink(c.link, QFile::encodeName(at("%/bin/lib")).constData()), 0);
    }
    if (c.longest) {
        QString longest = at("%/long");
        while (longest.size() + 201 < PATH_MAX - 1) longest += QLatin1Char('/') + QString(200, QLatin1Char('n'));
        longest += QLatin1Char('/') + QString(PATH_MAX - 2 - longest.size(), QLatin1Char('n'));
        ASSERT_EQ(longest.size(), PATH_MAX - 1);
        ASSERT_TRUE(QDir().mkpath(longest));
        ASSERT_EQ(::symlink(QFile::encodeName(longest).constData(), QFile::encodeName(at("%/bin/lib")).constData()), 0);
    }
    const QByteArray lib = QFile::encodeName(at("%/lib"));
    if (c.libMode) {
        ASSERT_TRUE(copyFile(builtModule, at("%/lib/") + moduleName));
        ASSERT_EQ(::chmod(lib.constData(), c.libMode), 0);
    }
    const ChildRun run = runCopy(at("%/bin/app"), QString());
    ::chmod(lib.constData(), 0755);  // so that the folder can be removed
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString failure = QString::fromStdString(run.value("failure"));
    EXPECT_EQ(run.value("loaded"), "");
    EXPECT_TRUE(failure.contains(at(c.said))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("passed over"))) << failure.toStdString();
}

const StopCase kStopCases[] = {
    {"ALinkLoop", Needs::Anyone, "lib", 0, "%/bin/lib is a link loop"},
    {"AFolderThatCannotBeSearched", Needs::NotRoot, "", 0600, "%/lib cannot be searched (Permission denied)"},
    // Each place said in the error is a name the kernel would take, so the
    // error's length has a bound however deep a link leads.
    {"APathLongerThanANameCanBe", Needs::Anyone, "", 0, "could not be looked for: the path through %/long/", true},
};

INSTANTIATE_TEST_SUITE_P(Stops, QtMediaStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A group's write is harmless only through a user's private group: one
// with the user's name, that is the user's primary group and lists nobody
// else.
TEST(QtMediaTrustTest, AGroupIsPrivateByTheUserPrivateGroupRule) {
    using media::qt_module::Account;
    const Account bob{"bob", 1001, 1001};
    struct Case {
        const char* what;
        const char* name;
        gid_t gid;
        std::vector<std::string> listed;
        bool privateGroup;
    } cases[] = {
        {"bob's group", "bob", 1001, {}, true},
        {"bob's group listing bob", "bob", 1001, {"bob"}, true},
        {"bob's group listing ann too", "bob", 1001, {"bob", "ann"}, false},
        {"bob's group listing root", "bob", 1001, {"root"}, false},
        {"bob's primary group under another name", "staff", 1001, {}, false},
        {"a group named bob that is not bob's primary group", "bob", 1002, {}, false},
        {"users, a group of no one's name", "users", 100, {"bob"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(media::qt_module::privateGroupOf(bob, c.name, c.gid, c.listed), c.privateGroup);
    }
}

// A group's write is harmless only through a user's private group, by the
// usual rule: the group has the user's name, is the user's primary group and
// lists no member but the user. The account databases are the case's own, in
// a mount namespace of the program's, so only root (the user here) can run
// these.
TEST(QtMediaFindTest, AGroupCountsAsPrivateByTheUserPrivateGroupRule) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const QByteArray wide(20000, 'w');  // more than a usual lookup buffer
    const QByteArray rootAccount = "root:x:0:4300:root:/root:/bin/sh\n";
    struct Case {
        const char* what;
        QByteArray passwd, group;
        const char* said;  // in the error; empty: loaded
    } cases[] = {
        {"root's private group", rootAccount, "root:x:4300:\n", ""},
        {"root's private group listing root", rootAccount, "root:x:4300:root\n", ""},
        {"root's private group, root's account very wide", "root:x:0:4300:" + wide + ":/root:/bin/sh\n",
         "root:x:4300:\n", ""},
        {"a group named as root, not its primary group", "root:x:0:0:root:/root:/bin/sh\n",
         "wheel:x:0:\nroot:x:4300:\n", "group root (4300), not a private group of this user or root"},
        {"root's primary group under another name", rootAccount, "staff:x:4300:\n",
         "group staff (4300), not a private group of this user or root"},
        {"root's primary group listing another user", rootAccount + "other:x:5001:5001::/nonexistent:/bin/sh\n",
         "root:x:4300:other\nother:x:5001:\n", "group root (4300), not a private group of this user or root"},
        {"a group of no account", "root:x:0:0:root:/root:/bin/sh\n", "root:x:0:\nloose:x:4300:\n",
         "group loose (4300), not a private group of this user or root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Install install;
        ASSERT_TRUE(install.made);
        const QDir& base = install.base;
        const QString& module = install.module;
        const QByteArray folder = QFile::encodeName(base.filePath("lib"));
        ASSERT_EQ(::chown(folder.constData(), 0, 4300), 0);
        ASSERT_EQ(::chmod(folder.constData(), 0775), 0);
        const QByteArray passwd = QFile::encodeName(base.filePath("passwd"));
        const QByteArray group = QFile::encodeName(base.filePath("group"));
        for (const auto& [file, text] : {std::pair{passwd, c.passwd}, std::pair{group, c.group}}) {
            QFile out(QFile::decodeName(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(text), text.size());
        }
        // In the child, before it runs the program: only system calls.
        const ChildRun run = runCopy(install.program, QString(), [&] {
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

// A group a user namespace does not map shows as the overflow group, as an
// owner it does not map shows as the overflow user; where the program runs
// as the overflow user (a container's range of ids holds it) and the account
// databases make that group the overflow user's own (the user "nobody" and
// its group "nobody", as many systems name them), a folder a group of others
// can write must not pass for one of this user's private group. The same
// install without the group's write loads there, so the namespace and the
// databases alone refuse nothing. Only root can set these up.
TEST(QtMediaFindTest, AGroupTheUserNamespaceDoesNotMapIsNotTakenForTheOverflowUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and to map other ids";
    struct Case {
        const char* what;
        bool groupWrite;  // lib is writable by group 4322, which the namespace does not map
    } cases[] = {
        {"a folder a group the namespace does not map can write", true},
        {"the same folder without the group's write", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Install install;
        ASSERT_TRUE(install.made);
        // The program runs as user 4321 outside the namespace, which must reach it.
        ASSERT_EQ(::chmod(QFile::encodeName(install.base.path()).constData(), 0755), 0);
        const QByteArray folder = QFile::encodeName(install.base.filePath("lib"));
        if (c.groupWrite) {
            ASSERT_EQ(::chown(folder.constData(), -1, 4322), 0);
            ASSERT_EQ(::chmod(folder.constData(), 0775), 0);
        }
        const QByteArray passwd = QFile::encodeName(install.base.filePath("passwd"));
        const QByteArray group = QFile::encodeName(install.base.filePath("group"));
        for (const auto& [file, text] :
             {std::pair{passwd, QByteArray("root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n")},
              std::pair{group, QByteArray("root:x:0:\nnobody:x:65534:\n")}}) {
            QFile out(QFile::decodeName(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(text), text.size());
        }
        // Root as itself, and user and group 4321 as the overflow user and
        // group, whom the program then runs as. Only system calls.
        const std::function<void()> mapped = inUserNamespace("0 % 1\n65534 4321 1");
        const ChildRun run = runCopy(install.program, QString(), [&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(passwd.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(group.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(77);
            mapped();
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(78);
        });
        if (run.exitCode == 77) GTEST_SKIP() << "no mount or user namespace here";
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        if (!c.groupWrite) {
            EXPECT_EQ(run.value("loaded"), install.module.toStdString()) << failure.toStdString();
            continue;
        }
        EXPECT_EQ(run.value("loaded"), "");
        EXPECT_EQ(run.value("multimedia"), "0") << "the module's code ran";
        EXPECT_TRUE(failure.contains(install.module + QStringLiteral(" was passed over"))) << failure.toStdString();
    }
}

// What a tree root built under umask 002 has: folders and the module
// root's, writable by root's group, root's private group. That group's write
// is harmless for an ordinary user running it too, and where the file system
// keeps no access lists (the lib folder a ramfs in a mount namespace of the
// program's) the mode says who may write. Only root can set these up.
TEST(QtMediaFindTest, ATreeRootBuiltUnderUmask002Loads) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and to run as another user";
    if (privateGroupOfUser(0) != gid_t(0)) GTEST_SKIP() << "root's group is not its private group here";
    struct Case {
        const char* what;
        bool ramfs;     // lib is a ramfs, the module copied there by the child
        bool asNobody;  // the child runs the program as user 65534
    } cases[] = {
        // First: where no ramfs can be mounted the test is skipped there.
        {"run by an ordinary user", false, true},
        {"the lib folder on a file system without access lists", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Install install;
        ASSERT_TRUE(install.made);
        const QByteArray lib = QFile::encodeName(install.base.filePath("lib"));
        const QByteArray module = QFile::encodeName(install.module);
        for (const QString& place : {install.base.path(), install.base.filePath("bin"), install.base.filePath("lib"),
                                     install.module}) {
            const QByteArray path = QFile::encodeName(place);
            ASSERT_EQ(::chown(path.constData(), 0, 0), 0);
            ASSERT_EQ(::chmod(path.constData(), 0775), 0);
        }
        // In the child, before it runs the program: only system calls.
        const ChildRun run = runCopy(install.program, QString(), [&] {
            if (c.ramfs) {
                // The module copied onto the ramfs mounted over its folder.
                const int from = ::open(module.constData(), O_RDONLY | O_CLOEXEC);
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("none", lib.constData(), "ramfs", 0, "mode=0775") != 0)
                    ::_exit(77);
                const int to = ::open(module.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
                ssize_t length = 0;
                while (from >= 0 && to >= 0 && (length = ::sendfile(to, from, nullptr, 1 << 20)) > 0) {
                }
                if (from < 0 || to < 0 || length != 0 || ::fchmod(to, 0775) != 0) ::_exit(78);
                ::close(from);
                ::close(to);
            }
            if (c.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(78);
        });
        if (run.exitCode == 77) GTEST_SKIP() << "no mount namespace or ramfs here";
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.value("loaded"), module.toStdString()) << run.value("failure");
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
    const Install install;
    ASSERT_TRUE(install.made);
    const QString& program = install.program;
    const QString& module = install.module;
    // The program runs in the module's folder: a setting of the bare file
    // name names the file there, not one the loader's search path finds.
    const QByteArray folder = QFile::encodeName(install.base.filePath("lib"));
    for (const QString& setting : {QString(), module, QFileInfo(module).fileName()}) {
        SCOPED_TRACE(setting.isEmpty() ? "looked for" : "named by the setting: " + setting.toStdString());
        const ChildRun run = runCopy(program, setting, [&folder] {
            if (::chdir(folder.constData()) != 0) ::_exit(78);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                ::_exit(77);
        });
        if (run.exitCode == 77) GTEST_SKIP() << "no mount namespace here";
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString failure = QString::fromStdString(run.value("failure"));
        if (!setting.isEmpty()) {
            EXPECT_EQ(run.value("loaded"), setting.toStdString()) << failure.toStdString();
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
