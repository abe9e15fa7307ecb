// The server profiles ("prod" and "dev"): base address, push channel API key,
// messaging application key and customer-service account of each. They are
// configuration, read from a profiles file:
//   1. the path given to setProfilesPath() or by "--server-profiles PATH";
//   2. the environment variable PAVO_SERVER_PROFILES;
//   3. "server_profiles.json" in the application's resources folder
//      (<app dir>/resources, <app dir>/../share/pavonest, the source tree's
//      app/resources);
// Profiles set with setProfiles() take precedence over all of these. Then
// the compiled-in values (the same as the shipped file) when no file is
// found or the file is broken (which is logged).
//
// File format: {"profiles": [{"name", "tag", "url", "baidu_api_key",
// "corvane_app_id", "corvane_service_user_id"}, ...]}, all texts; the "prod"
// profile must be there and is listed first.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

class CSPavoServerProfiles {
public:
    CSPavoServerProfiles() = delete;

    static const char* const kEnvironmentVariable;  // "PAVO_SERVER_PROFILES"
    static const char* const kFileName;             // "server_profiles.json"

    // The profiles in use (read once, then kept), production first.
    static QVariantList profiles();
    // Forgets the profiles read so far, so the next call reads again.
    static void reload();

    // An explicit profiles file (an empty path undoes it).
    static void setProfilesPath(const QString& path);
    // Profiles given in place of any file (checked like a file; the tests and
    // the demo point them at the local peers). False, with the reason, when
    // they cannot be used; an empty list undoes it.
    [[nodiscard]] static bool setProfiles(const QVariantList& profiles, QString* error = nullptr);
    // Takes "--server-profiles PATH" or "--server-profiles=PATH"; returns the
    // arguments without it.
    static QStringList applyCommandLine(const QStringList& arguments);
    // The file that profiles() reads, or an empty text when none is found.
    static QString resolvedPath();

    static QVariantList builtInProfiles();
    // Reads and checks a profiles file; an empty list and an error text when
    // it cannot be used.
    [[nodiscard]] static QVariantList readProfilesFile(const QString& path, QString* error);
    [[nodiscard]] static QVariantList parseProfiles(const QByteArray& json, QString* error);
};
