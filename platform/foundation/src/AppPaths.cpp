/*
 * Resolves the home folder afresh on every call, in order: an override set under a mutex, the
 * PAVO_HOME variable, the platform's writable application-data folder, then a folder under the
 * user's home, so a later setHome takes effect at once. Each folder getter builds on home() and
 * creates its folder with owner-only permissions when asked.
 */
#include "pavo/foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

namespace pavo {

namespace {

std::mutex& pathsMutex() {
    static std::mutex m;
    return m;
}

QString& overrideHome() {
    static QString home;
    return home;
}

QString ensureDir(const QString& path) {
    QDir().mkpath(path);
    // Permissions are set on every call, also on a folder that already existed.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

QString AppPaths::home() {
    {
        std::lock_guard<std::mutex> lock(pathsMutex());
        // A copy is returned while the lock is held; the environment lookup runs unlocked.
        if (!overrideHome().isEmpty()) return overrideHome();
    }
    const QString env = qEnvironmentVariable("PAVO_HOME");
    if (!env.isEmpty()) return QDir(env).absolutePath();
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.pavonest");
    return base;
}

void AppPaths::setHome(const QString& path) {
    std::lock_guard<std::mutex> lock(pathsMutex());
    // Made absolute now, so a relative path resolves against the working directory at the time of
    // this call.
    overrideHome() = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

QStringList AppPaths::applyCommandLine(const QStringList& arguments) {
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // A trailing "--home" with no value after it is kept in the returned list unchanged.
        if (a == QStringLiteral("--home") && i + 1 < arguments.size()) {
            setHome(arguments.at(++i));
        } else if (a.startsWith(QStringLiteral("--home="))) {
            // "--home=" is 7 characters, so "--home=/x" gives "/x"; a bare "--home=" gives an
            // empty path and undoes the override.
            setHome(a.mid(7));
        } else {
            rest << a;
        }
    }
    return rest;
}

QString AppPaths::documentsDirectory() { return ensureDir(home() + QStringLiteral("/Documents")); }
QString AppPaths::cachesDirectory() { return ensureDir(home() + QStringLiteral("/Library/Caches")); }
QString AppPaths::temporaryDirectory() { return ensureDir(home() + QStringLiteral("/tmp")); }
QString AppPaths::preferencesDirectory() { return ensureDir(home() + QStringLiteral("/Library/Preferences")); }
QString AppPaths::userDefaultsFile() { return preferencesDirectory() + QStringLiteral("/defaults.json"); }

}  // namespace pavo
