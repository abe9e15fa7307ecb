// The preferences file as found on disk: read into a store, every key read in every form, then
// written back and read again, which must give the same keys.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pavo/foundation/UserDefaults.h>

#include <algorithm>
#include <cstdlib>

namespace {

QString storePath() {
    // In memory when the machine offers it: every write of the store is synced to disk.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/pavo-fuzz-defaults-XXXXXX")
                                                                       : QDir::tempPath() + QStringLiteral("/pavo-fuzz-defaults-XXXXXX"));
    if (!dir.isValid()) std::abort();
    return dir.filePath(QStringLiteral("defaults.plist"));
}

void readAll(const pavo::UserDefaults& d) {
    for (const QString& key : d.keys()) {
        (void)d.object(key);
        (void)d.string(key);
        (void)d.data(key);
        (void)d.boolValue(key);
        (void)d.integer(key);
        (void)d.doubleValue(key);
        (void)d.date(key);
        (void)d.array(key);
        (void)d.dictionary(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = storePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QStringList keys;
    {
        pavo::UserDefaults d(path);
        readAll(d);
        keys = d.keys();
        d.setBool(true, QStringLiteral("fuzz.marker"));
        if (!d.synchronize()) __builtin_trap();
    }
    pavo::UserDefaults back(path);
    QStringList keysBack = back.keys();
    keysBack.removeAll(QStringLiteral("fuzz.marker"));
    keys.removeAll(QStringLiteral("fuzz.marker"));
    std::sort(keys.begin(), keys.end());
    std::sort(keysBack.begin(), keysBack.end());
    if (keys != keysBack) __builtin_trap();  // a stored value was lost in the round trip
    QFile::remove(path);
    return 0;
}
