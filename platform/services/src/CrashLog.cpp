/*
 * Installs handlers for fatal signals. On a fatal signal, the handler appends the signal number,
 * the process id and a backtrace to the file named in a fixed buffer, then re-raises the signal
 * with its default action. install must prepare the buffer and prime backtrace before the handlers
 * are set, because the handler may call only async-signal-safe functions.
 */
#include "pavo/services/CrashLog.h"

#include <QDir>
#include <QFileInfo>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace pavo {

namespace {

char g_path[4096];  // read by the signal handler: a plain buffer, set before installing
QString g_pathText;

// Loops over partial writes; stops silently on an error or a zero-byte write.
void writeText(int fd, const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Builds the digits right to left in a stack buffer; 24 bytes hold the 20 digits of a 64-bit
// value, a sign and the terminator. Negating in unsigned keeps the most negative value correct.
void writeNumber(int fd, long value) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    const bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *--p = '-';
    writeText(fd, p);
}

// Only async-signal-safe calls here (backtrace is primed at install).
void onFatalSignal(int sig) {
    // The file is opened at each crash in append mode, so records from several crashes pile up.
    const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "fatal signal ");
        writeNumber(fd, sig);
        writeText(fd, " in process ");
        writeNumber(fd, static_cast<long>(::getpid()));
        writeText(fd, "\n");
        void* frames[64];
        const int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, fd);
        writeText(fd, "\n");
        ::close(fd);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

bool CrashLog::install(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    // The path must leave room in the buffer for the terminating nul.
    if (path.isEmpty() || bytes.size() >= static_cast<qsizetype>(sizeof g_path)) return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // The first call of backtrace loads the unwinder; do it now, not in a handler.
    void* frame[1];
    ::backtrace(frame, 1);
    std::memcpy(g_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    g_path[bytes.size()] = '\0';
    g_pathText = path;
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // The handler runs once; a fault inside it gets the default action.
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) ::sigaction(sig, &action, nullptr);
    return true;
}

QString CrashLog::path() { return g_pathText; }

}  // namespace pavo
