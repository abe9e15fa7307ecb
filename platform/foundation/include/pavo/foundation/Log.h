// Logging with categories, a capture hook for tests and masking of secrets.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pavo {

enum class LogLevel { Debug, Info, Warning, Error };

struct LogRecord {
    LogLevel level = LogLevel::Info;
    QString category;
    QString message;
};

class Log {
public:
    using Hook = std::function<void(const LogRecord&)>;

    static void write(LogLevel level, const QString& category, const QString& message);
    static void debug(const QString& category, const QString& message) { write(LogLevel::Debug, category, message); }
    static void info(const QString& category, const QString& message) { write(LogLevel::Info, category, message); }
    static void warning(const QString& category, const QString& message) { write(LogLevel::Warning, category, message); }
    static void error(const QString& category, const QString& message) { write(LogLevel::Error, category, message); }

    // Installs a hook that sees every record (in addition to the normal
    // output); returns an id for removeHook.
    static int addHook(Hook hook);
    static void removeHook(int id);

    // Keys whose values never reach a log line or a description.
    static bool isSecretKey(const QString& key);
    // A copy of the map (nested maps and lists too) with secret values masked.
    static QVariantMap redacted(const QVariantMap& map);
    static QVariant redacted(const QVariant& value);
    // The text printed in place of a secret.
    static QString mask();
};

// Collects the log records written while it lives (thread-safe). For tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    QStringList messages() const;
    QStringList messages(const QString& category) const;
    bool contains(const QString& messagePart) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    int hookId_ = 0;
};

}  // namespace pavo
