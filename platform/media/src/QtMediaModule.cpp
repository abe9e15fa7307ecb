#include "QtMediaModule.h"

#include <pavo/foundation/Log.h>

#include <QString>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace media::qt_module {

namespace {

namespace fs = std::filesystem;

// The module's file name, and where the build made it.
constexpr const char* kFileName = PAVO_MEDIA_QT_MODULE_NAME;
constexpr const char* kBuildPath = PAVO_MEDIA_QT_MODULE;

struct Loader {
    std::mutex lock;
    std::string forced;             // a test's path, tried alone
    bool buildCopyHidden = false;  // a test playing a program copied elsewhere
    bool tried = false;
    std::string loaded;
    std::string failure;  // why nothing was loaded
    const Entry* entry = nullptr;
};

Loader& loader() {
    static Loader instance;
    return instance;
}

void report(Loader& state, const std::string& what) {
    state.failure = what;
    pavo::Log::error(QStringLiteral("media"),
                     QString::fromStdString(what) +
                         QStringLiteral("; sound plays through the silent fallback and movies cannot play"));
}

// The module's table from the file at `path`; null with the reason in `why`.
const Entry* open(const std::string& path, std::string& why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = "cannot load the Qt Multimedia module " + path + " (" + (error ? error : "unknown error") + ")";
        return nullptr;
    }
    dlerror();
    auto function = reinterpret_cast<EntryFunction>(dlsym(handle, kEntryName));
    if (!function) {
        const char* error = dlerror();
        why = "no entry in the Qt Multimedia module " + path + " (" + (error ? error : "unknown error") + ")";
        return nullptr;
    }
    const Entry* table = function();
    if (!table || table->version != kVersion) {
        why = "wrong version of the Qt Multimedia module " + path + " (built from other sources)";
        return nullptr;
    }
    return table;
}

// The folder of the running program; empty when it cannot be told.
fs::path programFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path();
}

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Why `path` (a folder or a file) is not trusted: someone else than this
// user or root could have put something there or changed it. Empty when
// nobody else can.
std::string notTrusted(const fs::path& path, const std::string& what) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return what + " " + path.string() + " cannot be examined (" + std::strerror(errno) + ")";
    if (info.st_mode & S_IWOTH) return "others can write to " + what + " " + path.string();
    if (info.st_mode & S_IWGRP) return "its group can write to " + what + " " + path.string();
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return what + " " + path.string() + " belongs to user " + std::to_string(info.st_uid) +
               ", neither this user nor root";
    return {};
}

// A module the search found is loaded only when neither it nor the folders
// it is in (as named, and where its links lead) can be changed by another
// user: a lib folder beside a program unpacked in a shared folder may have
// been made by anyone. `real` is the file to open. Empty when trusted.
std::string untrustedModule(const fs::path& module, fs::path& real) {
    std::error_code error;
    real = fs::canonical(module, error);
    if (error) return "its path cannot be resolved (" + error.message() + ")";
    std::string why = notTrusted(module.parent_path(), "its folder");
    if (why.empty() && real.parent_path() != module.parent_path())
        why = notTrusted(real.parent_path(), "the folder it links into");
    if (why.empty()) why = notTrusted(real, "the file");
    return why;
}

// Opens the module at `path`, noting it as loaded; reports why not.
const Entry* openReported(Loader& state, const std::string& path, const std::string& said = {}) {
    std::string why;
    if (const Entry* table = open(path, why)) {
        state.loaded = path;
        pavo::Log::debug(QStringLiteral("media"),
                         QStringLiteral("Qt Multimedia module loaded from %1").arg(QString::fromStdString(path)));
        return table;
    }
    report(state, why + said);
    return nullptr;
}

const Entry* load(Loader& state) {
    // A path named outright is the only one tried: a test's, or the setting's.
    if (!state.forced.empty()) return openReported(state, state.forced);
    const char* setting = std::getenv(kSetting);
    if (setting && *setting) {
        fs::path path(setting);
        std::error_code error;
        if (fs::is_directory(path, error)) path /= kFileName;
        return openReported(state, path.string(), std::string(", named by ") + kSetting);
    }
    // Otherwise where it was put with the program, then the build folder,
    // passing over a module that another user could have put there.
    std::vector<fs::path> folders;
    const fs::path program = programFolder();
    if (!program.empty()) folders = {program, program / "lib", program.parent_path() / "lib"};
    if (!state.buildCopyHidden) folders.push_back(fs::path(kBuildPath).parent_path());
    std::string looked, skipped;
    for (const fs::path& folder : folders) {
        const fs::path path = (folder / kFileName).lexically_normal();
        looked += (looked.empty() ? "" : ", ") + path.parent_path().string();
        if (!isFile(path)) continue;
        fs::path real;
        const std::string why = untrustedModule(path, real);
        if (why.empty()) {
            if (!skipped.empty())
                pavo::Log::warning(QStringLiteral("media"),
                                   QString::fromStdString("Qt Multimedia module passed over: " + skipped));
            return openReported(state, real.string());
        }
        skipped += (skipped.empty() ? "" : "; ") + path.string() + " (" + why + ")";
    }
    report(state, std::string("cannot load the Qt Multimedia module: ") + kFileName + " is not in " +
                      (looked.empty() ? std::string("any folder") : looked) +
                      (skipped.empty() ? std::string() : " where only this user or root can change it; passed over " + skipped) +
                      " (" + kSetting + " may name it)");
    return nullptr;
}

}  // namespace

const Entry* entry() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    if (!current.tried) {
        current.tried = true;
        current.entry = load(current);
    }
    return current.entry;
}

std::string modulePath() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    return current.loaded;
}

std::string loadFailure() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    return current.failure;
}

std::unique_ptr<AudioOutputQueue> makeQtAudioOutput() {
    const Entry* qt = entry();
    return std::unique_ptr<AudioOutputQueue>(qt ? qt->makeAudioOutput() : nullptr);
}

std::unique_ptr<AudioInputQueue> makeQtAudioInput() {
    const Entry* qt = entry();
    return std::unique_ptr<AudioInputQueue>(qt ? qt->makeAudioInput() : nullptr);
}

namespace testing {

void setModulePath(std::string path) {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    current.forced = std::move(path);
    current.tried = false;
    current.loaded.clear();
    current.failure.clear();
    current.entry = nullptr;
}

void hideBuildCopy() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    current.buildCopyHidden = true;
    current.tried = false;
    current.loaded.clear();
    current.failure.clear();
    current.entry = nullptr;
}

}  // namespace testing

}  // namespace media::qt_module
