#include "QtMediaModule.h"

#include <pavo/foundation/Log.h>

#include <QString>

#include <dlfcn.h>

#include <cstdlib>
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
    const Entry* entry = nullptr;
};

Loader& loader() {
    static Loader instance;
    return instance;
}

void report(const std::string& what) {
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

// Opens the module at `path`, noting it as loaded; reports why not.
const Entry* openReported(Loader& state, const std::string& path, const std::string& said = {}) {
    std::string why;
    if (const Entry* table = open(path, why)) {
        state.loaded = path;
        pavo::Log::debug(QStringLiteral("media"),
                         QStringLiteral("Qt Multimedia module loaded from %1").arg(QString::fromStdString(path)));
        return table;
    }
    report(why + said);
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
    // Otherwise where it was put with the program, then the build folder.
    std::vector<fs::path> folders;
    const fs::path program = programFolder();
    if (!program.empty()) folders = {program, program / "lib", program.parent_path() / "lib"};
    if (!state.buildCopyHidden) folders.push_back(fs::path(kBuildPath).parent_path());
    std::string looked;
    for (const fs::path& folder : folders) {
        const fs::path path = (folder / kFileName).lexically_normal();
        if (isFile(path)) return openReported(state, path.string());
        looked += (looked.empty() ? "" : ", ") + path.parent_path().string();
    }
    report(std::string("cannot load the Qt Multimedia module: ") + kFileName + " is not in " +
           (looked.empty() ? std::string("any folder") : looked) + " (" + kSetting + " may name it)");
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
    current.entry = nullptr;
}

void hideBuildCopy() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    current.buildCopyHidden = true;
    current.tried = false;
    current.loaded.clear();
    current.entry = nullptr;
}

}  // namespace testing

}  // namespace media::qt_module
