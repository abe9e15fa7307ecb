// The crash reporter's stand-in: on a fatal signal (segmentation fault, bus
// error, abort, illegal instruction, arithmetic fault) one record with the
// signal and a stack trace is appended to a log file (mode 0600), then the
// signal takes its default course.
#pragma once

#include <QString>

namespace pavo {

class CrashLog {
public:
    // Installs the handlers writing to `path`; false when the path is too
    // long or its folder cannot be made. A second call changes the file.
    static bool install(const QString& path);
    static QString path();
};

}  // namespace pavo
