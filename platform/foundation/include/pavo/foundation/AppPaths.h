// Where the application keeps its files. Everything lives under one home
// folder, chosen in this order: setHome(), the "--home DIR" command-line
// option (applyCommandLine), the PAVO_HOME environment variable, the
// platform's per-user application data folder.
#pragma once

#include <QString>
#include <QStringList>

namespace pavo {

class AppPaths {
public:
    static QString home();
    // Overrides the home folder for this process (an empty path undoes it).
    static void setHome(const QString& path);
    // Reads "--home DIR" or "--home=DIR"; returns the arguments without it.
    static QStringList applyCommandLine(const QStringList& arguments);

    // Each folder is created (mode 0700) when asked for.
    static QString documentsDirectory();
    static QString cachesDirectory();
    static QString temporaryDirectory();
    static QString preferencesDirectory();
    // The one user-defaults file.
    static QString userDefaultsFile();
};

}  // namespace pavo
