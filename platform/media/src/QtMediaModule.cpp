#include "QtMediaModule.h"

#include <pavo/foundation/Log.h>

#include <QString>

#include <acl/libacl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <link.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace media::qt_module {

namespace {

namespace fs = std::filesystem;

// The module's file name, and where the build made it.
constexpr const char* kFileName = PAVO_MEDIA_QT_MODULE_NAME;
constexpr const char* kBuildPath = PAVO_MEDIA_QT_MODULE;
// Links followed while resolving one path, as the kernel allows.
constexpr int kMaxLinks = 40;

struct Loader {
    std::mutex lock;
    std::string forced;            // a test's path, tried alone
    bool buildCopyHidden = false;  // a test playing a program copied elsewhere
    bool tried = false;
    std::string loaded;
    std::string failure;  // why nothing was loaded
    const Entry* entry = nullptr;
    std::function<void(const std::string&)> beforeLoad;  // a test's
    void forget() {
        tried = false;
        loaded.clear();
        failure.clear();
        entry = nullptr;
    }
};

Loader& loader() {
    static Loader instance;
    return instance;
}

// A file descriptor closed with its owner.
struct Descriptor {
    int fd;
    explicit Descriptor(int open = -1) : fd(open) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);  // `other` closes what this held
        return *this;
    }
    ~Descriptor() { if (fd >= 0) ::close(fd); }
    explicit operator bool() const { return fd >= 0; }
};

std::string errorText(int error) { return std::strerror(error); }

std::string loaderError() {
    const char* error = dlerror();
    return error ? error : "unknown error";
}

// Adds `item` to `list` unless it is empty or there already.
void addOnce(std::vector<std::string>& list, std::string item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

std::string joined(const std::vector<std::string>& items, const std::string& between, const std::string& last) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : between) + items[i];
    return text;
}

// The name that reaches the file open at `fd`, O_PATH or not.
std::string nameOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether files open here can be reached by their descriptor's name.
bool procMounted() { return ::access("/proc/self/fd", X_OK) == 0; }

// The account `uid` as the user database has it; none when it has none.
std::optional<Account> accountOf(uid_t uid) {
    std::vector<char> buffer(64 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

// An account or group as said: its name, when it has one, with its number.
std::string called(const char* name, unsigned id) {
    return name ? name + (" (" + std::to_string(id) + ")") : std::to_string(id);
}

std::string userCalled(uid_t uid) {
    const std::optional<Account> account = accountOf(uid);
    return "user " + called(account ? account->name.c_str() : nullptr, uid);
}

// Whether this user namespace shows the user or group `id` (`kind` "uid" or
// "gid") as who it is: one it does not map shows as the overflow user or
// group, whom it may map too (a container's range of ids, or this user
// mapped as that user), so that one is never taken as shown. All are shown
// where every id is mapped; a map that is empty (a namespace made without
// one) or cannot be read maps none.
bool visible(unsigned id, const std::string& kind) {
    unsigned long overflow = 65534, inside = 0, outside = 0, count = 0;
    std::ifstream("/proc/sys/kernel/overflow" + kind) >> overflow;
    std::ifstream map("/proc/self/" + kind + "_map");
    return id != overflow || ((map >> inside >> outside >> count) && count == 4294967295UL);
}

// Whether `gid` is a private group of this user or of root (privateGroupOf),
// as the group and user databases say; `name` gets the group as said.
// An entry too large for the buffer is no private group's, which lists one
// member at most; a group this user namespace does not show is none.
bool privateGroup(gid_t gid, std::string& name) {
    std::vector<char> buffer(64 * 1024);
    struct group entry {};
    struct group* found = nullptr;
    const bool known = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    name = "group " + called(known ? found->gr_name : nullptr, gid);
    if (!known || !visible(gid, "gid")) return false;
    std::vector<std::string> listed;
    for (char** member = found->gr_mem; *member; ++member) listed.emplace_back(*member);
    for (const uid_t uid : {::geteuid(), uid_t(0)}) {
        const std::optional<Account> account = accountOf(uid);
        if (account && privateGroupOf(*account, found->gr_name, gid, listed)) return true;
    }
    return false;
}

// What another user's place, or one others can write, holds may have been
// planted. The advice is what is safe and possible wherever the place is and
// whoever reads it: a fresh install where only this user or root can write,
// which removes, moves or copies nothing of anyone's (a copy of a module
// refused, or of its lib folder, would pass) and carries no link along; or
// the setting, for a copy the user trusts, never the module refused.
constexpr const char* kTrusted = "a copy of the module you trust, one you built or installed yourself";
const std::string kInstall =
    std::string(" (install the program afresh, from its package or a build of your own, in a place only you or root "
                "can write to, or set ") + kSetting +
    " to " + kTrusted + ")";
const std::string kUnseen = std::string(" (the setting ") + kSetting + " names " + kTrusted + ")";
constexpr const char* kNotPrivate = ", not a private group of this user or root, ";

// The rule. Only this user and root may be able to change the module, so
// each place on the way to it (the file, its folder, every folder above it
// up to /, every link met and the folder the link is in) is at fault when:
//  - it belongs to another user, or to one this user namespace does not
//    show (a link's owner chooses where it leads);
//  - others can write to it;
//  - its group can write to it, or a user or group its access list names,
//    unless that is this user, root, or a private group of either;
// except that anyone may write to a root folder above the module with the
// sticky bit (as /tmp), out of which nobody moves what is not theirs. The
// module's own folder has no such exception, the module's name a link or
// not: where hard links are unprotected anyone may link one of this user's
// there. Says the fault, naming `path`, with what to change; empty when
// there is none. `fd` is open at the place.
std::string faultOf(int fd, const struct stat& info, const std::string& path, bool above) {
    const uid_t me = ::geteuid();
    const bool link = S_ISLNK(info.st_mode);
    const std::string what = path + (link ? ", a link," : "");
    if (!visible(info.st_uid, "uid")) return "the owner of " + what + " is not visible in this user namespace" + kUnseen;
    if (info.st_uid != me && info.st_uid != 0) return what + " belongs to " + userCalled(info.st_uid) + kInstall;
    if (link || (above && info.st_uid == 0 && (info.st_mode & S_ISVTX))) return {};
    if (info.st_mode & S_IWOTH) return "others can write to " + path + kInstall;
    if (!(info.st_mode & S_IWGRP)) return {};
    // With an access list the mode's group write is the list's mask, so each
    // entry's own write is what it gives; libacl gives the mode as a list
    // when there is none.
    acl_t list = acl_get_file(nameOf(fd).c_str(), ACL_TYPE_ACCESS);
    if (!list && errno == ENOTSUP) list = acl_from_mode(info.st_mode);
    if (!list) return "the access list of " + path + " cannot be read (" + errorText(errno) + ")" + kInstall;
    std::string fault, group;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; fault.empty() && acl_get_entry(list, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0 ||
            acl_get_perm(permissions, ACL_WRITE) != 1)
            continue;
        if (tag == ACL_GROUP_OBJ && !privateGroup(info.st_gid, group))
            fault = group + kNotPrivate + "can write to " + path;
        if (tag != ACL_USER && tag != ACL_GROUP) continue;
        void* qualifier = acl_get_qualifier(entry);
        const id_t id = qualifier ? *static_cast<id_t*>(qualifier) : static_cast<id_t>(-1);
        acl_free(qualifier);
        if (tag == ACL_USER && id != me && id != 0)
            fault = "the access list of " + path + " lets " + userCalled(id) + " write";
        if (tag == ACL_GROUP && !privateGroup(id, group))
            fault = "the access list of " + path + " lets " + group + kNotPrivate + "write";
    }
    acl_free(list);
    return fault.empty() ? fault : fault + kInstall;
}

// What a search met: folders without the module, walks stopped (with what
// stopped them), modules passed over and every fault met, once though
// several modules share it; the advice for owners not seen said once.
struct Search {
    std::vector<std::string> missing, stopped, passedOver, faults;
    std::string passedOverSaid() const {
        std::vector<std::string> said = faults;
        bool advised = false;
        for (std::string& fault : said)
            if (fault.ends_with(kUnseen) && std::exchange(advised, true)) fault.resize(fault.size() - kUnseen.size());
        return joined(passedOver, ", ", " and ") + (passedOver.size() > 1 ? " were" : " was") + " passed over: " +
               joined(said, "; ", "; ");
    }
};

// Walks to the module in `folder` (absolute) from / down, following links
// itself: each folder is opened and the next name looked up in it without
// following links, so every place the path passes through is judged
// (faultOf), what was judged is what the file is found in, and the file
// judged is the one returned open, to be loaded. The walk goes on past a
// fault, so a module that is not there is said to be missing, and every
// fault is said. Closed when there is no module to load, noted in `search`.
Descriptor examine(const fs::path& folder, Search& search) {
    const fs::path path = folder / kFileName;
    auto stop = [&](const std::string& what) {
        search.stopped.push_back(path.string() + " could not be looked for: " + what);
        return Descriptor();
    };
    struct Folder {
        Descriptor fd;
        struct stat info;
        std::string path;
    };
    std::vector<Folder> folders;  // from / to where the walk is
    std::deque<std::string> names(path.begin(), path.end());
    std::vector<std::string> faults;
    for (int links = 0; !names.empty();) {
        const std::string name = names.front();
        names.pop_front();
        if (name == "/") {  // the path's start, or an absolute link's: from / again
            folders.clear();
            folders.push_back({Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, "/"});
            if (!folders[0].fd || ::fstat(folders[0].fd.fd, &folders[0].info) != 0)
                return stop("/ cannot be examined (" + errorText(errno) + ")");
            continue;
        }
        if (name.empty() || name == "." || name == "..") {
            if (name == ".." && folders.size() > 1) folders.pop_back();
            continue;
        }
        const Folder& in = folders.back();
        const std::string at = (in.path == "/" ? "" : in.path) + "/" + name;
        // No name the kernel would take is longer; and each place named in
        // the error is at most this long, so the error stays bounded.
        if (at.size() >= PATH_MAX)
            return stop("the path through " + in.path + " is too long (" + errorText(ENAMETOOLONG) + ")");
        Descriptor next(::openat(in.fd.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next && (errno == ENOENT || errno == ENOTDIR)) break;
        if (!next && errno == EACCES) return stop(in.path + " cannot be searched (" + errorText(errno) + ")");
        if (!next || ::fstat(next.fd, &info) != 0) return stop(at + " cannot be examined (" + errorText(errno) + ")");
        // The folder a name is looked up in holds the module's name (strict)
        // or a folder or link on the way to it.
        addOnce(faults, faultOf(in.fd.fd, in.info, in.path, !names.empty()));
        if (S_ISLNK(info.st_mode)) {
            addOnce(faults, faultOf(next.fd, info, at, true));
            if (++links > kMaxLinks)
                return stop(at + " is a link loop (or leads through more than " + std::to_string(kMaxLinks) + " links)");
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(next.fd, "", target, sizeof target);
            if (length <= 0 || length == sizeof target) return stop(at + " cannot be read as a link");
            const fs::path to(std::string(target, static_cast<size_t>(length)));
            names.insert(names.begin(), to.begin(), to.end());
        } else if (!names.empty()) {
            if (!S_ISDIR(info.st_mode)) break;
            folders.push_back({std::move(next), info, at});
        } else {
            if (!S_ISREG(info.st_mode)) break;
            addOnce(faults, faultOf(next.fd, info, at, false));
            if (faults.empty()) return next;
            search.passedOver.push_back(path.string());
            for (std::string& fault : faults) addOnce(search.faults, std::move(fault));
            return Descriptor();
        }
    }
    search.missing.push_back(folder.string());  // nothing there, or not a file
    return Descriptor();
}

// The device and inode /proc/self/maps gives for the mapping that holds
// `address`; empty when none does.
std::string mappingOf(const void* address) {
    const auto at = reinterpret_cast<unsigned long>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        int from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %n%*s %*s%n", &start, &end, &from, &to) == 2 && to > from &&
            start <= at && at < end)
            return line.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    }
    return {};
}

// Whether the library `handle` was mapped from the file open at `fd`: the
// mapping that holds its dynamic section (where the loader's link map says)
// and a page of `fd` mapped here have the same device and inode. Both come
// from /proc/self/maps, as what it says of a file can differ from what stat
// says (a btrfs subvolume, an overlay on older kernels).
bool mappedFrom(void* handle, int fd) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    const Descriptor readable(::open(nameOf(fd).c_str(), O_RDONLY | O_CLOEXEC));
    void* page = readable ? ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, readable.fd, 0) : MAP_FAILED;
    if (page == MAP_FAILED) return false;
    const std::string opened = mappingOf(page);
    ::munmap(page, 1);
    return !opened.empty() && mappingOf(map->l_ld) == opened;
}

// Loads the file open at `file` through its descriptor's name. The loader
// answers a name it knows with the library it knows by it, opening nothing,
// and a descriptor's name outlives the descriptor; so what was loaded is
// checked by fact (mappedFrom), and another library is put back (dlclose)
// and the file tried under another number. The number loaded through stays
// open for good, or its name would name the next file opened, and other code
// loading that file by the name would get this library. (So the module must
// not find libraries through $ORIGIN; it has no run path and finds Qt as the
// program does.) Null with the reason in `why`.
void* loadThrough(Descriptor& file, std::string& why) {
    constexpr int kNumbers = 8;
    for (int tried = 0; tried < kNumbers; ++tried) {
        void* handle = dlopen(nameOf(file.fd).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            why = loaderError();
            return nullptr;
        }
        if (mappedFrom(handle, file.fd)) {
            file.fd = -1;  // kept open
            return handle;
        }
        dlclose(handle);
        file = Descriptor(::fcntl(file.fd, F_DUPFD_CLOEXEC, file.fd + 1));
        if (!file) {
            why = "no descriptor to load it through (" + errorText(errno) + ")";
            return nullptr;
        }
    }
    why = "the loader gave another library under each of " + std::to_string(kNumbers) + " descriptor names tried";
    return nullptr;
}

// What went wrong with the module file at `path`, said the one way.
std::string moduleError(const std::string& what, const std::string& path, const std::string& why) {
    return what + " the Qt Multimedia module " + path + " (" + why + ")";
}

// Loads the open module `file` (found at `path`, or `named` outright) and
// takes its table, noting where it was loaded from; the reason when not.
// What is loaded is the file open at `file`, whatever `path` names by now,
// except that a file named outright is loaded by its path when /proc is not
// there: nothing was checked that the name could have changed since.
std::string loadFile(Loader& state, Descriptor& file, const std::string& path, bool named) {
    if (state.beforeLoad) state.beforeLoad(path);
    std::error_code error;
    const fs::path opened = fs::read_symlink(nameOf(file.fd), error);  // where the file is by now
    std::string why;
    // A bare file name names the file here, not one the loader's search path finds.
    void* handle = named && !procMounted() ? dlopen((fs::path(".") / path).c_str(), RTLD_NOW | RTLD_LOCAL)
                                           : loadThrough(file, why);
    if (!handle) return moduleError("cannot load", path, why.empty() ? loaderError() : why);
    dlerror();
    const auto function = reinterpret_cast<EntryFunction>(dlsym(handle, kEntryName));
    if (!function) return moduleError("no entry in", path, loaderError());
    const Entry* table = function();
    if (!table || table->version != kVersion) return moduleError("wrong version of", path, "built from other sources");
    state.entry = table;
    state.loaded = error ? path : opened.string();
    pavo::Log::debug(QStringLiteral("media"),
                     QStringLiteral("Qt Multimedia module loaded from %1").arg(QString::fromStdString(state.loaded)));
    return {};
}

// Loads a path named outright (by the setting or a test): a file, or a
// folder holding the module's file, opened as named, links followed.
std::string loadNamed(Loader& state, std::string path) {
    Descriptor file(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    if (file && ::fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        path = (fs::path(path) / kFileName).string();
        file = Descriptor(::openat(file.fd, kFileName, O_PATH | O_CLOEXEC));
    }
    if (!file || ::fstat(file.fd, &info) != 0) return moduleError("cannot load", path, errorText(errno));
    if (!S_ISREG(info.st_mode)) return moduleError("cannot load", path, "not a file");
    return loadFile(state, file, path, true);
}

// Finds and loads the module; the reason when it cannot.
std::string load(Loader& state) {
    // A path named outright is the only one tried: a test's, or the setting's.
    if (!state.forced.empty()) return loadNamed(state, state.forced);
    const char* setting = std::getenv(kSetting);
    if (setting && *setting) {
        const std::string why = loadNamed(state, setting);
        return why.empty() ? why : why + ", named by " + kSetting;
    }
    const std::string cannot = std::string("cannot load the Qt Multimedia module ") + kFileName + ": ";
    const std::string orSet = std::string("set ") + kSetting + " to " + kTrusted;
    // The program's folder is read from /proc, and a module found is loaded
    // through it as the very file checked.
    if (!procMounted())
        return cannot + "/proc is not mounted, which finding and loading it as checked needs; mount /proc or " + orSet;
    // Otherwise the program's folders, then the build folder's, in the
    // header's order, each walked as named (through a link a sound folder
    // can be at fault); a name met twice (the app's lib beside its folder is
    // the build's) is looked at once.
    std::vector<fs::path> candidates;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error).parent_path();
    if (!error) candidates = {program, program / "lib", program.parent_path() / "lib"};
    if (!state.buildCopyHidden) candidates.push_back(fs::path(kBuildPath).parent_path());
    Search search;
    std::set<std::string> seen;
    for (const fs::path& candidate : candidates) {
        const fs::path folder = fs::absolute(candidate, error).lexically_normal();
        if (error || !seen.insert(folder.string()).second) continue;
        Descriptor file = examine(folder, search);
        if (!file) continue;
        if (!search.passedOver.empty())
            pavo::Log::warning(QStringLiteral("media"), QString::fromStdString(search.passedOverSaid()));
        return loadFile(state, file, (folder / kFileName).string(), false);
    }
    std::vector<std::string> parts;
    if (!search.missing.empty()) parts.push_back("it is not in " + joined(search.missing, ", ", " or "));
    parts.insert(parts.end(), search.stopped.begin(), search.stopped.end());
    if (!search.passedOver.empty()) parts.push_back(search.passedOverSaid());
    if (seen.empty()) parts.push_back("the program's folder is not known");
    return cannot + joined(parts, "; ", "; ") + "; or " + orSet;
}

}  // namespace

bool privateGroupOf(const Account& account, const std::string& name, gid_t gid, const std::vector<std::string>& listed) {
    return name == account.name && gid == account.group &&
           std::all_of(listed.begin(), listed.end(), [&](const std::string& member) { return member == account.name; });
}

// Runs `what` on the loader's state under its lock.
template <typename What>
auto withLoader(What what) {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    return what(current);
}

const Entry* entry() {
    return withLoader([](Loader& state) {
        if (std::exchange(state.tried, true)) return state.entry;
        state.failure = load(state);
        if (!state.failure.empty())
            pavo::Log::error(QStringLiteral("media"),
                             QString::fromStdString(state.failure) +
                                 QStringLiteral("; sound plays through the silent fallback and movies cannot play"));
        return state.entry;
    });
}

std::string modulePath() {
    return withLoader([](Loader& state) { return state.loaded; });
}

std::string loadFailure() {
    return withLoader([](Loader& state) { return state.failure; });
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
    withLoader([&](Loader& state) {
        state.forced = std::move(path);
        state.forget();
    });
}

void hideBuildCopy() {
    withLoader([](Loader& state) {
        state.buildCopyHidden = true;
        state.forget();
    });
}

void setBeforeLoad(std::function<void(const std::string& path)> hook) {
    withLoader([&](Loader& state) { state.beforeLoad = std::move(hook); });
}

}  // namespace testing

}  // namespace media::qt_module
