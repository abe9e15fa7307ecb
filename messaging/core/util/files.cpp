// File-system helpers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messaging/core_util.h"

namespace Corvane {

bool pathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool makeDirectories(const std::string& path, mode_t mode) {
    if (path.size() > 1024) return false;
    // Every prefix that ends just before a '/' is one level.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (path[i - 1] == '/') continue;  // "a//b": the empty level is not a level
        std::string level = path.substr(0, i);
        struct stat st;
        if (::stat(level.c_str(), &st) == 0) continue;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        if (::mkdir(level.c_str(), mode) != 0) {
            if (errno == EEXIST) continue;
            std::printf("create directory error,%s,dir:%s,per:%d\n", std::strerror(errno), path.c_str(),
                        static_cast<int>(mode));
            return false;
        }
    }
    return true;
}

bool storeDirectories(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    std::string base = dir;
    if (base.empty() || base.back() != '/') base += '/';
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        std::string full = base + name;
        if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::string store = full + "/storage";
        if (::stat(store.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(d);
    return true;
}

bool isSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// "~" and 32 lower-case hexadecimal digits: the shape of a mapped folder name.
bool looksMapped(std::string_view name) {
    if (name.size() != 33 || name.front() != '~') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string userFolderName(std::string_view userId) {
    // Only an id in the shape of a mapped name could take the folder of another id: it is mapped
    // too. Any other id keeps the folder named after it, as stores made before have it.
    if (isSafePathComponent(userId) && userId.size() <= 255 && !looksMapped(userId)) return std::string(userId);
    return "~" + md5Hex(userId);
}

}  // namespace Corvane
