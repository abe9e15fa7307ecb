// The push inbox on virtual time, and the crash log in a child process.
#include "pavo/services/CrashLog.h"
#include "pavo/services/PushInbox.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns only the permission bits of `path`, or 0 when stat fails.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ASSERT_TRUE in a void helper returns from the helper only, so the caller's test goes on after a
// failed open.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Files 001 and 002 are written in reverse order yet delivered by name. Nothing arrives at 0.9 s
// and both arrive at 1.0 s. The .tmp file is neither read nor removed.
TEST(PushInbox, DeliversPayloadsInNameOrderOnTheRunLoopAndRemovesTheirFiles) {
    pavo::ScopedVirtualClock clock;
    QTemporaryDir home;
    const QString folder = home.filePath("inbox");
    pavo::PushInbox inbox(folder);
    QList<QVariantMap> got;
    inbox.start([&](const QVariantMap& p) { got.append(p); });
    // start() creates the folder readable by its owner only.
    EXPECT_EQ(modeOf(folder), 0700u);

    writeFile(folder + "/002.json", R"({"type":1,"child_id":"c7"})");
    writeFile(folder + "/001.json", R"({"qx":{"tId":"g1"}})");
    writeFile(folder + "/003.tmp", R"({"ignored":true})");  // not yet complete: not read
    clock->advance(0.9);
    EXPECT_TRUE(got.isEmpty());
    clock->advance(0.1);
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[0].contains("qx"));
    EXPECT_EQ(got[1].value("child_id").toString(), "c7");
    EXPECT_EQ(QDir(folder).entryList({"*.json"}, QDir::Files).size(), 0);
    EXPECT_TRUE(QFile::exists(folder + "/003.tmp"));

    // After stop() a new file stays unread however far the clock moves.
    inbox.stop();
    writeFile(folder + "/004.json", R"({"late":true})");
    clock->advance(5);
    EXPECT_EQ(got.size(), 2);
}

// The padded file exceeds kMaxPayloadBytes by its 10 wrapper bytes. The array and the broken text
// are both logged as "not a JSON object".
TEST(PushInbox, BadAndOversizedFilesAreDroppedWithALogLine) {
    pavo::ScopedVirtualClock clock;
    QTemporaryDir home;
    pavo::PushInbox inbox(home.filePath("inbox"));
    QStringList logged;
    const int hook = pavo::Log::addHook([&](const pavo::LogRecord& r) { logged << r.message; });
    QList<QVariantMap> got;
    inbox.start([&](const QVariantMap& p) { got.append(p); });
    const QString folder = inbox.folder();
    writeFile(folder + "/a.json", "[1,2,3]");
    writeFile(folder + "/b.json", "{broken");
    writeFile(folder + "/c.json", "{\"pad\":\"" + QByteArray(pavo::PushInbox::kMaxPayloadBytes, 'x') + "\"}");
    writeFile(folder + "/d.json", R"({"ok":1})");
    // poll() runs one pass at once and returns the number delivered. The rejected files are
    // removed too, which leaves the folder empty.
    EXPECT_EQ(inbox.poll(), 1);
    pavo::Log::removeHook(hook);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].value("ok").toInt(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 0);
    EXPECT_EQ(logged.filter("not a JSON object").size(), 2);
    EXPECT_EQ(logged.filter("larger than").size(), 1);
}

// install() refuses an empty path and a 5000-character path. The crash is raised in a forked child
// so that this process survives to read the record.
TEST(CrashLog, AFatalSignalLeavesARecordAndStillEndsTheProcess) {
    QTemporaryDir home;
    const QString path = home.filePath("logs/crash.log");
    EXPECT_FALSE(pavo::CrashLog::install(QString()));
    EXPECT_FALSE(pavo::CrashLog::install(QString(5000, 'x')));
    ASSERT_TRUE(pavo::CrashLog::install(path));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::raise(SIGABRT);
        ::_exit(0);  // never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Put the default actions back for the rest of this process.
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) ::signal(sig, SIG_DFL);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The record's first line names the signal number and the child's pid, and the trace lines
    // follow it.
    EXPECT_TRUE(text.startsWith("fatal signal " + QByteArray::number(SIGABRT) + " in process " +
                                QByteArray::number(child) + "\n"))
        << text.constData();
    EXPECT_GT(text.count('\n'), 2);  // a stack trace follows
    // The crash log is written readable and writable by its owner only.
    EXPECT_EQ(modeOf(path), 0600u);
}

}  // namespace
