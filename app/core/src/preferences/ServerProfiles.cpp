/*
 * Supplies the list of server profiles, each a map of name, tag, address and service keys.
 * profiles() returns, in order of precedence, a list set in-process with setProfiles, then a
 * cached result, then the file found by resolvedPath (an explicit path, the environment variable,
 * then the first existing candidate file). It falls back to the compiled-in list when no file is
 * found or parseProfiles refuses it. parseProfiles checks every entry and moves "prod" to the
 * front. One mutex guards the path, the given list and the cache; reload and setProfilesPath clear
 * the cache so the next call reads again.
 */
#include "pavo/appcore/CSPavoServerProfiles.h"

#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/Log.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <mutex>
#include <optional>

const char* const CSPavoServerProfiles::kEnvironmentVariable = "PAVO_SERVER_PROFILES";
const char* const CSPavoServerProfiles::kFileName = "server_profiles.json";

namespace {

const char* const kCategory = "preferences";
// Passed to readWholeFile as a size limit of 1 MiB. A larger file counts as unreadable and leads
// to the built-in profiles.
const qint64 kMaxFileBytes = 1024 * 1024;

// Function-local statics are built on first use, so they are ready even if another file's static
// initialisation calls in first.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
QString& explicitPath() {
    static QString path;
    return path;
}
// The given list is set by setProfiles and wins over everything, and reload does not clear it. The
// cache is cleared by reload and setProfilesPath.
std::optional<QVariantList>& given() {
    static std::optional<QVariantList> profiles;
    return profiles;
}
std::optional<QVariantList>& cache() {
    static std::optional<QVariantList> profiles;
    return profiles;
}

// Builds one map with the six keys that profileKeys requires. The name is read as UTF-8 and the
// other fields as Latin-1.
QVariantMap profile(const char* name, const char* tag, const char* url, const char* pushKey, const char* appKey,
                    const char* serviceId) {
    return {
        {QStringLiteral("name"), QString::fromUtf8(name)},
        {QStringLiteral("tag"), QString::fromLatin1(tag)},
        {QStringLiteral("url"), QString::fromLatin1(url)},
        {QStringLiteral("baidu_api_key"), QString::fromLatin1(pushKey)},
        {QStringLiteral("corvane_app_id"), QString::fromLatin1(appKey)},
        {QStringLiteral("corvane_service_user_id"), QString::fromLatin1(serviceId)},
    };
}

// Every profile must have a text under each of these keys, checked in this order, so the first
// missing key is the one named in the error.
const QStringList& profileKeys() {
    static const QStringList keys = {"name", "tag", "url", "baidu_api_key", "corvane_app_id",
                                     "corvane_service_user_id"};
    return keys;
}

// Tried in order: a resources folder beside the executable, then a share folder one level up, then
// the source tree. The first two need applicationDirPath, which needs an application object.
QStringList candidateFiles() {
    QStringList out;
    const QString fileName = QString::fromLatin1(CSPavoServerProfiles::kFileName);
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        out << appDir + "/resources/" + fileName << appDir + "/../share/pavonest/" + fileName;
    }
    // The source tree, for builds run in place (an absolute folder given by
    // the build: __FILE__ may be relative to the build folder).
    out << QDir::cleanPath(QString::fromUtf8(PAVO_APP_RESOURCES_DIR) + QLatin1Char('/') + fileName);
    return out;
}

}  // namespace

// Production comes first, matching the order parseProfiles produces. The tests expect the shipped
// file to parse to exactly this list.
QVariantList CSPavoServerProfiles::builtInProfiles() {
    return {
        profile("产品服务器", "prod", "https://api.wrenfold.example", "Pv4kQ8mX2tL7rB9nC3wF6hJ5", "p4v0n3st7k2q9",
                "KEFU145201000000001"),
        profile("测试服务器", "dev", "https://test-api.wrenfold.example", "Dv8sT3kR6pW1mN4qZ7xC2bG9", "d3vt35t8m1x4w",
                "KEFU145201000000002"),
    };
}

// Either the whole list passes or an empty list comes back with the reason in error; a partial
// list is never returned. Success clears error.
QVariantList CSPavoServerProfiles::parseProfiles(const QByteArray& json, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return QVariantList();
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // fromJson gives a null document on a syntax error, and parseError then carries the reason.
    if (doc.isNull()) return fail(QStringLiteral("not JSON: %1").arg(parseError.errorString()));
    if (!doc.isObject() || !doc.object().value("profiles").isArray())
        return fail(QStringLiteral("no \"profiles\" list"));
    const QJsonArray list = doc.object().value("profiles").toArray();
    QVariantList out;
    QSet<QString> tags;
    // Any bad item ends the parse at once, so later items are not checked.
    for (const QJsonValue& item : list) {
        if (!item.isObject()) return fail(QStringLiteral("a profile is not an object"));
        const QJsonObject object = item.toObject();
        QVariantMap entry;
        for (const QString& key : profileKeys()) {
            if (!object.value(key).isString())
                return fail(QStringLiteral("a profile has no text under \"%1\"").arg(key));
            entry.insert(key, object.value(key).toString());
        }
        const QString tag = entry.value("tag").toString();
        if (tag.isEmpty()) return fail(QStringLiteral("a profile has an empty tag"));
        if (tags.contains(tag)) return fail(QStringLiteral("the tag \"%1\" appears twice").arg(tag));
        tags.insert(tag);
        const QString url = entry.value("url").toString();
        if (!url.isEmpty() && !url.startsWith("https://") && !url.startsWith("http://"))
            return fail(QStringLiteral("the address of \"%1\" is not an http(s) address").arg(tag));
        // Tags are unique, so at most one "prod" exists and it ends up at index 0 whatever the
        // file order.
        if (tag == QLatin1String("prod")) {
            out.prepend(entry);  // production first
        } else {
            out.append(entry);
        }
    }
    // A list without "prod" is refused, so getServerSettings always has a production fallback.
    if (!tags.contains(QStringLiteral("prod"))) return fail(QStringLiteral("no \"prod\" profile"));
    if (error) error->clear();
    return out;
}

QVariantList CSPavoServerProfiles::readProfilesFile(const QString& path, QString* error) {
    QByteArray bytes;
    if (!pavo::readWholeFile(path, &bytes, kMaxFileBytes)) {
        if (error) *error = QStringLiteral("cannot read the file (missing, unreadable or too large)");
        return {};
    }
    return parseProfiles(bytes, error);
}

// The lock is held only while the explicit path is read. The environment path is returned without
// checking that the file exists, while candidate files must exist.
QString CSPavoServerProfiles::resolvedPath() {
    {
        std::lock_guard<std::mutex> guard(lock());
        if (!explicitPath().isEmpty()) return explicitPath();
    }
    const QString fromEnvironment = qEnvironmentVariable(kEnvironmentVariable);
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    for (const QString& candidate : candidateFiles()) {
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return QString();
}

// The lock is released while the file is read. The fallback result is cached too, so after fixing
// a broken file a reload is needed before it is read again.
QVariantList CSPavoServerProfiles::profiles() {
    {
        std::lock_guard<std::mutex> guard(lock());
        if (given()) return *given();
        if (cache()) return *cache();
    }
    QVariantList result;
    const QString path = resolvedPath();
    if (path.isEmpty()) {
        pavo::Log::warning(kCategory, QStringLiteral("No server profiles file found; using the built-in profiles"));
        result = builtInProfiles();
    } else {
        QString error;
        result = readProfilesFile(path, &error);
        if (result.isEmpty()) {
            pavo::Log::error(kCategory, QStringLiteral("Server profiles file %1 not used (%2); using the built-in "
                                                       "profiles")
                                            .arg(path, error));
            result = builtInProfiles();
        }
    }
    // If two callers both read the file, the later result overwrites the cache; both come from the
    // same path.
    std::lock_guard<std::mutex> guard(lock());
    cache() = result;
    return result;
}

void CSPavoServerProfiles::reload() {
    std::lock_guard<std::mutex> guard(lock());
    cache().reset();
}

bool CSPavoServerProfiles::setProfiles(const QVariantList& profiles, QString* error) {
    // An empty list clears the given profiles and lets the file or built-in list apply again.
    if (profiles.isEmpty()) {
        std::lock_guard<std::mutex> guard(lock());
        given().reset();
        return true;
    }
    // The list goes through JSON so that exactly the same checks as a file apply. On failure the
    // earlier given list stays in force.
    const QJsonObject document{{QStringLiteral("profiles"), QJsonArray::fromVariantList(profiles)}};
    const QVariantList checked = parseProfiles(QJsonDocument(document).toJson(QJsonDocument::Compact), error);
    if (checked.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(lock());
    given() = checked;
    return true;
}

void CSPavoServerProfiles::setProfilesPath(const QString& path) {
    std::lock_guard<std::mutex> guard(lock());
    // An empty path clears the override, and the cache reset makes the next profiles() call
    // resolve again.
    explicitPath() = path;
    cache().reset();
}

QStringList CSPavoServerProfiles::applyCommandLine(const QStringList& arguments) {
    QStringList rest;
    const QString option = QStringLiteral("--server-profiles");
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Takes both "--server-profiles path" and "--server-profiles=path". A bare option at the
        // very end has no value and is passed through. A later occurrence overrides an earlier
        // one.
        if (argument == option && i + 1 < arguments.size()) {
            setProfilesPath(arguments.at(++i));
        } else if (argument.startsWith(option + "=")) {
            setProfilesPath(argument.mid(option.size() + 1));
        } else {
            rest << argument;
        }
    }
    // Every other argument comes back in its original order, without the option or its value.
    return rest;
}
