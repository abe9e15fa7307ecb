#include "QtMediaModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace media::qt_module {

namespace {

struct Loader {
    std::mutex lock;
    std::string path = PAVO_MEDIA_QT_MODULE;
    bool tried = false;
    const Entry* entry = nullptr;
};

Loader& loader() {
    static Loader instance;
    return instance;
}

void report(const std::string& path, const char* what, const char* why) {
    std::fprintf(stderr, "media: %s %s (%s); sound plays through the silent fallback and movies cannot play\n",
                 what, path.c_str(), why ? why : "unknown error");
}

const Entry* load(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        report(path, "cannot load the Qt Multimedia module", dlerror());
        return nullptr;
    }
    dlerror();
    auto function = reinterpret_cast<EntryFunction>(dlsym(handle, kEntryName));
    if (!function) {
        report(path, "no entry in the Qt Multimedia module", dlerror());
        return nullptr;
    }
    const Entry* table = function();
    if (!table || table->version != kVersion) {
        report(path, "wrong version of the Qt Multimedia module", "built from other sources");
        return nullptr;
    }
    return table;
}

}  // namespace

const Entry* entry() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    if (!current.tried) {
        current.tried = true;
        current.entry = load(current.path);
    }
    return current.entry;
}

std::string modulePath() {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    return current.path;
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
    current.path = path.empty() ? std::string(PAVO_MEDIA_QT_MODULE) : std::move(path);
    current.tried = false;
    current.entry = nullptr;
}

}  // namespace testing

}  // namespace media::qt_module
