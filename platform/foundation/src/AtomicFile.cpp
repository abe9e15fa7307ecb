/*
 * Writes whole files by filling a uniquely named temporary beside the target, syncing it to disk
 * and renaming it over the target, so readers see either the old or the new content. A test flag
 * stops the write just before the rename. Reading gathers the file in 64 KiB pieces under a size
 * limit.
 */
#include "pavo/foundation/AtomicFile.h"

#include "pavo/foundation/Log.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pavo {

namespace {
std::atomic<bool> g_stopBeforeRename{false};
std::atomic<unsigned> g_counter{0};
}  // namespace

namespace faults {
void setStopBeforeRename(bool stop) { g_stopBeforeRename = stop; }
}  // namespace faults

bool writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    // The name is "<target>.tmp.<pid>.<counter>", distinct per process and call. Keeping it in the
    // same folder keeps the rename on one file system.
    const QByteArray temp = target + ".tmp." + QByteArray::number(::getpid()) + "." +
                            QByteArray::number(g_counter.fetch_add(1));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log::error(QStringLiteral("files"), QStringLiteral("cannot create %1: %2").arg(QString::fromLocal8Bit(temp), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    ::fchmod(fd, 0600);  // whatever the umask
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    bool ok = true;
    while (left > 0) {
        // A write may take fewer bytes than asked; the loop advances by what was written and
        // retries after EINTR.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // Syncing before the rename keeps the new name from pointing at data not yet on disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        Log::error(QStringLiteral("files"), QStringLiteral("cannot write %1").arg(path));
        ::unlink(temp.constData());
        return false;
    }
    // The temporary file is left in place, as a crash would leave it.
    if (g_stopBeforeRename) return false;  // simulated crash: the temporary file stays behind
    if (::rename(temp.constData(), target.constData()) != 0) {
        Log::error(QStringLiteral("files"), QStringLiteral("cannot replace %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool readWholeFile(const QString& path, QByteArray* out, qint64 maxBytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (f.size() > maxBytes) {
        Log::warning(QStringLiteral("files"), QStringLiteral("%1 is too large (%2 bytes)").arg(path).arg(f.size()));
        return false;
    }
    // Read in pieces: asking for maxBytes at once would allocate that much for every small file.
    QByteArray bytes;
    char piece[64 * 1024];
    for (;;) {
        const qint64 n = f.read(piece, sizeof piece);
        if (n < 0) return false;
        if (n == 0) break;
        bytes.append(piece, n);
        // The file may grow after the size check, so the limit is checked again; at most one piece
        // past maxBytes is held. On any failure *out is left untouched.
        if (bytes.size() > maxBytes) return false;
    }
    *out = std::move(bytes);
    return true;
}

}  // namespace pavo
