/*
 * Sends each log record to every registered hook. It also writes the record to stderr as "[level]
 * category: message", except for debug records when PAVO_LOG_DEBUG is unset. Hooks live in a
 * process-wide map keyed by increasing ids and are copied out under the mutex before being called,
 * so a hook may add or remove hooks. LogCapture uses a hook to collect records, and redacted()
 * masks secret keys in nested maps and lists.
 */
#include "pavo/foundation/Log.h"

#include <QStringList>

#include <cstdio>
#include <map>

namespace pavo {

namespace {

struct Hooks {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Log::Hook>> hooks;
    int nextId = 1;
};

Hooks& hooks() {
    static Hooks* h = new Hooks;  // never destroyed: logging may run during exit
    return *h;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "?";
}

bool debugEnabled() {
    // Read once; changing the variable later has no effect.
    static const bool enabled = qEnvironmentVariableIsSet("PAVO_LOG_DEBUG");
    return enabled;
}

}  // namespace

void Log::write(LogLevel level, const QString& category, const QString& message) {
    LogRecord record{level, category, message};
    std::vector<std::shared_ptr<Hook>> current;
    {
        std::lock_guard<std::mutex> lock(hooks().mutex);
        for (auto& [id, hook] : hooks().hooks) current.push_back(hook);
    }
    // Hooks receive debug records even when those are not printed.
    for (auto& hook : current) (*hook)(record);
    if (level == LogLevel::Debug && !debugEnabled()) return;
    const QByteArray line = QStringLiteral("[%1] %2: %3\n")
                                .arg(QString::fromLatin1(levelName(level)), category, message)
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

int Log::addHook(Hook hook) {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    // Ids start at 1 and are never reused.
    const int id = hooks().nextId++;
    hooks().hooks[id] = std::make_shared<Hook>(std::move(hook));
    return id;
}

void Log::removeHook(int id) {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().hooks.erase(id);
}

bool Log::isSecretKey(const QString& key) {
    static const QStringList secrets = {QStringLiteral("accessToken"), QStringLiteral("access_token"),
                                        QStringLiteral("token"), QStringLiteral("password")};
    // The match is exact and case-sensitive, so "Password" is not masked.
    return secrets.contains(key);
}

QString Log::mask() { return QStringLiteral("******"); }

QVariant Log::redacted(const QVariant& value) {
    // Lists are walked element by element, so a map inside a list is masked too; other values pass
    // through unchanged.
    if (value.typeId() == QMetaType::QVariantMap) return redacted(value.toMap());
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& v : list) v = redacted(v);
        return list;
    }
    return value;
}

QVariantMap Log::redacted(const QVariantMap& map) {
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (isSecretKey(it.key()))
            out.insert(it.key(), mask());
        else
            out.insert(it.key(), redacted(it.value()));
    }
    return out;
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    // The hook holds only a weak reference, so a write that copied the hook before removal finds
    // the state gone and does nothing.
    std::weak_ptr<State> weak = state_;
    hookId_ = Log::addHook([weak](const LogRecord& r) {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->records.push_back(r);
        }
    });
}

LogCapture::~LogCapture() { Log::removeHook(hookId_); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Returns a copy, so callers can read it while other threads keep logging.
    return state_->records;
}

QStringList LogCapture::messages() const {
    QStringList out;
    for (const auto& r : records()) out << r.message;
    return out;
}

QStringList LogCapture::messages(const QString& category) const {
    QStringList out;
    for (const auto& r : records())
        if (r.category == category) out << r.message;
    return out;
}

bool LogCapture::contains(const QString& part) const {
    for (const auto& r : records())
        if (r.message.contains(part)) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.clear();
}

}  // namespace pavo
