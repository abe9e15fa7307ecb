#include "QtMediaModule.h"

#include <pavo/foundation/Log.h>

#include <QString>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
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
    std::string forced;             // a test's path, tried alone
    bool buildCopyHidden = false;  // a test playing a program copied elsewhere
    bool tried = false;
    std::string loaded;
    std::string failure;  // why nothing was loaded
    const Entry* entry = nullptr;
    std::function<void(const std::string&)> beforeLoad;  // a test's
    // The descriptors libraries were loaded through, kept open so that the
    // names the loader knows them by (/proc/self/fd/N) go on naming them.
    std::vector<int> kept;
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

// A file descriptor closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    // Gives up the descriptor, open, to the caller.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

std::string errorText(int error) { return std::strerror(error); }

// The path the open file `fd` has now, as the kernel tells it; `fallback`
// when it cannot.
std::string pathOf(int fd, const std::string& fallback) {
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? fallback : path.string();
}

std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens the library open at `file` through its descriptor's name. The
// loader knows a library by every name it was opened by, and a descriptor's
// name outlives the descriptor: once closed, its number names the next file
// opened, but the loader still answers the name with the library loaded
// through it. So `file` is moved to a number whose name the loader does not
// know (or under which it finds this very file, as it does under any name
// once the file is loaded: the same library answers two numbers). A number
// the loader answered for may now name this file to it, so it stays open in
// `kept`, as does the one the library is loaded through. Null with the
// loader's reason in `why`.
void* loadThrough(Descriptor& file, std::vector<int>& kept, std::string& why) {
    constexpr int kNumbers = 8;
    void* answered = nullptr;  // what the previous number's name was known as
    for (int tried = 0; tried < kNumbers; ++tried) {
        const std::string name = descriptorName(file.get());
        void* known = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        dlerror();
        if (known) dlclose(known);  // only asked; the library stays loaded
        if (!known || known == answered) {
            void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* error = dlerror();
                why = error ? error : "unknown error";
                return nullptr;
            }
            kept.push_back(file.release());
            return handle;
        }
        answered = known;
        Descriptor moved(::fcntl(file.get(), F_DUPFD_CLOEXEC, file.get() + 1));
        if (!moved) {
            why = "no descriptor to load it through (" + errorText(errno) + ")";
            return nullptr;
        }
        kept.push_back(std::exchange(file, std::move(moved)).release());
    }
    why = "the loader knows every descriptor name tried as another library";
    return nullptr;
}

// The module's table from the open `file` (named `path` in what is said);
// null with the reason in `why`. What is loaded is the file open at `file`,
// whatever `path` names by now. (The loader knows the module by that
// /proc/self/fd name, so the module must not find libraries through
// $ORIGIN; it has no run path and finds Qt as the program does.) The
// descriptors the loader knows the file by stay open in `state`. An
// `unchecked` file (one named outright) is loaded by its path when /proc is
// not there.
// Whether files open here can be reached by their descriptor's name.
bool procMounted() { return ::access("/proc/self/fd", X_OK) == 0; }

const Entry* open(Loader& state, Descriptor& file, const std::string& path, bool unchecked, std::string& why) {
    void* handle = nullptr;
    if (unchecked && !procMounted()) {
        // Nothing was checked that the name could have changed since.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            why = error ? error : "unknown error";
        }
    } else {
        handle = loadThrough(file, state.kept, why);
    }
    if (!handle) {
        why = "cannot load the Qt Multimedia module " + path + " (" + why + ")";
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

// Who may change a file or folder, judged for the running user. The account
// databases are read at most once per search.
class Judge {
public:
    // Why `info` (the module's file, its folder, or a folder above it, as
    // `place` says) could be changed by someone else than this user or root,
    // and what to change; empty when nobody else can. `path` is said for a
    // folder above, and for the file or its folder when not empty (links
    // led elsewhere than the path said).
    enum class Place { File, Folder, Above };
    std::string untrusted(int fd, const struct stat& info, Place place, const std::string& path) {
        const std::string named = path.empty() ? "" : " " + path;
        const std::string it = place == Place::File     ? "the file" + named
                               : place == Place::Folder ? "its folder" + named
                                                        : path + ", a folder above it";
        const std::string that = place == Place::Above ? "that folder" : "it";
        if (info.st_uid != user_ && info.st_uid != 0)
            return it + " belongs to user " + std::to_string(info.st_uid) + ", neither this user nor root; make " + that +
                   " this user's or root's";
        const std::string fix = "; make " + that + " not writable by group or others";
        // Nobody moves what is not theirs out of a root folder with the
        // sticky bit, so one above the module (as /tmp) keeps it in place.
        const bool sharedSticky = place == Place::Above && info.st_uid == 0 && (info.st_mode & S_ISVTX);
        if ((info.st_mode & S_IWOTH) && !sharedSticky) return "others can write to " + it + fix;
        // With an access list the mode's group write is the list's mask:
        // whom it lets write is in the list.
        if ((info.st_mode & S_IWGRP) && !sharedSticky) {
            const std::optional<Writers> writers = groupWriters(fd);
            if (!writers) return "the access list of " + it + " cannot be read" + fix;
            for (uid_t user : writers->users)
                if (user != user_ && user != 0)
                    return "its access list lets user " + std::to_string(user) + " write to " + it + fix;
            if (writers->owningGroup && !groupIsPrivate(info.st_gid)) {
                if (place == Place::Above)
                    return groupName(info.st_gid) + " (which has other members) can write to " + it + fix;
                return "its group can write to " + it + " (" + groupName(info.st_gid) + " has other members)" + fix;
            }
            for (gid_t group : writers->groups)
                if (!groupIsPrivate(group))
                    return "its access list lets " + groupName(group) + " (which has other members) write to " + it +
                           fix;
        }
        return {};
    }

private:
    // Who besides the owner may write a file whose mode has group write.
    struct Writers {
        bool owningGroup = false;
        std::vector<uid_t> users;    // named in its access list
        std::vector<gid_t> groups;  // named in its access list
    };

    // From the access list of the file open at `fd`; without a list, the
    // owning group. None when the list cannot be read.
    static std::optional<Writers> groupWriters(int fd) {
        Writers writers;
        // An O_PATH descriptor has no attributes of its own; its /proc name
        // reaches the file.
        const std::string at = "/proc/self/fd/" + std::to_string(fd);
        std::vector<unsigned char> list(4 + 8 * 64);
        ssize_t size = -1;
        for (int tries = 0; tries < 4 && size < 0; ++tries) {
            size = ::getxattr(at.c_str(), "system.posix_acl_access", list.data(), list.size());
            if (size < 0 && errno == ERANGE) {
                const ssize_t needed = ::getxattr(at.c_str(), "system.posix_acl_access", nullptr, 0);
                if (needed < 0 || needed > 64 * 1024) return std::nullopt;
                list.resize(static_cast<size_t>(needed) + 8);
                continue;
            }
            if (size < 0) break;
        }
        if (size < 0) {
            if (errno != ENODATA && errno != ENOTSUP) return std::nullopt;
            writers.owningGroup = true;  // no list: the mode says it all
            return writers;
        }
        auto number = [&](size_t at, int bytes) {
            uint32_t value = 0;
            for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | list[at + static_cast<size_t>(i)];
            return value;
        };
        constexpr uint32_t kListVersion = 2;
        if (size < 4 || (size - 4) % 8 != 0 || number(0, 4) != kListVersion) return std::nullopt;
        constexpr uint16_t kUser = 0x02, kOwningGroup = 0x04, kGroup = 0x08, kMask = 0x10, kWrite = 0x02;
        uint16_t mask = kWrite;  // a list without a mask names nobody but owner, group and others
        for (size_t at = 4; at < static_cast<size_t>(size); at += 8)
            if (number(at, 2) == kMask) mask = static_cast<uint16_t>(number(at + 2, 2));
        for (size_t at = 4; at < static_cast<size_t>(size); at += 8) {
            const uint32_t tag = number(at, 2);
            if (!(number(at + 2, 2) & mask & kWrite)) continue;
            const uint32_t id = number(at + 4, 4);
            if (tag == kUser) writers.users.push_back(static_cast<uid_t>(id));
            if (tag == kOwningGroup) writers.owningGroup = true;
            if (tag == kGroup) writers.groups.push_back(static_cast<gid_t>(id));
        }
        return writers;
    }

    // Lookup buffers grow to this at most: the largest entry taken whole.
    static constexpr size_t kMaxEntry = 16 * 1024 * 1024;

    // Runs `lookup` (a getgrgid_r or getpwent_r call over `buffer`) with a
    // buffer that grows while the entry does not fit; its error number.
    template <typename Lookup>
    static int withBuffer(std::vector<char>& buffer, Lookup lookup) {
        if (buffer.empty()) buffer.resize(16384);
        for (;;) {
            const int error = lookup(buffer.data(), buffer.size());
            if (error != ERANGE || buffer.size() >= kMaxEntry) return error;
            buffer.resize(buffer.size() * 2);
        }
    }

    // The group database's entry of `gid` (pointing into `buffer`); null
    // when it has none or it cannot be read.
    static const struct group* groupEntry(gid_t gid, struct group& entry, std::vector<char>& buffer) {
        struct group* found = nullptr;
        const int error = withBuffer(buffer, [&](char* data, size_t size) {
            return getgrgid_r(gid, &entry, data, size, &found);
        });
        return error == 0 ? found : nullptr;
    }

    static std::string groupName(gid_t gid) {
        struct group entry {};
        std::vector<char> buffer;
        if (const struct group* found = groupEntry(gid, entry, buffer)) return "group " + std::string(found->gr_name);
        return "group " + std::to_string(gid);
    }

    bool groupIsPrivate(gid_t gid) {
        if (auto known = private_.find(gid); known != private_.end()) return known->second;
        struct group entry {};
        std::vector<char> buffer;
        std::vector<std::string> listed;
        // A group the database does not know cannot be told to be private,
        // nor can any group while the user database was not read whole.
        const struct group* found = groupEntry(gid, entry, buffer);
        bool verdict = found != nullptr;
        if (verdict) {
            for (char** member = found->gr_mem; member && *member; ++member) listed.emplace_back(*member);
            const std::optional<std::vector<Account>>& all = accounts();
            verdict = all && onlyUserAndRootIn(gid, listed, user_, *all);
        }
        private_[gid] = verdict;
        return verdict;
    }

    // Every account of the user database; none when it could not be read
    // to its end. Reading it walks the database as a whole, so it happens
    // under the loader's lock, once per search.
    const std::optional<std::vector<Account>>& accounts() {
        if (!accountsRead_) {
            accountsRead_ = true;
            std::vector<Account> all;
            std::vector<char> buffer;
            struct passwd entry {};
            struct passwd* found = nullptr;
            setpwent();
            int error = 0;
            // An entry too large for the buffer is read again into a larger
            // one; the walk ends with ENOENT (or 0 and nothing found).
            while ((error = withBuffer(buffer, [&](char* data, size_t size) {
                        return getpwent_r(&entry, data, size, &found);
                    })) == 0 &&
                   found)
                all.push_back({found->pw_name, found->pw_uid, found->pw_gid});
            endpwent();
            if (error == 0 || error == ENOENT) accounts_ = std::move(all);
        }
        return accounts_;
    }

    const uid_t user_ = ::geteuid();
    std::map<gid_t, bool> private_;
    bool accountsRead_ = false;
    std::optional<std::vector<Account>> accounts_;
};

// What looking for the module at one path came to.
struct Found {
    enum class Kind { Missing, PassedOver, Trusted } kind = Kind::Missing;
    std::string why;    // when passed over
    Descriptor file;    // when trusted: the module, open
};

// Looks at the module at `path` (absolute) from the root down, following
// links itself so that every folder the path passes through is opened once,
// examined, and the next name looked up in that open folder: what was
// examined is what the file is found in, and the file checked is the one
// left open to be loaded.
Found examine(const fs::path& path, Judge& judge) {
    Found found;
    auto fail = [&](std::string why) {
        found.kind = Found::Kind::PassedOver;
        found.why = std::move(why);
        return std::move(found);
    };
    // The first reason not to trust the module. The walk goes on past it,
    // so that a module that is not there is said to be missing, not passed
    // over.
    std::string distrust;
    auto note = [&](std::string why) {
        if (distrust.empty()) distrust = std::move(why);
    };
    struct Folder {
        Descriptor fd;
        struct stat info {};
        std::string path;
        bool passed = false;  // examined as a folder something is looked up through
    };
    // Examines `folder` as one above the module, once.
    auto through = [&](Folder& folder) -> std::string {
        if (folder.passed) return {};
        folder.passed = true;
        return judge.untrusted(folder.fd.get(), folder.info, Judge::Place::Above, folder.path);
    };
    std::vector<Folder> folders;  // from the root to where the walk is
    auto openRoot = [&]() -> std::string {
        folders.clear();
        Folder root{Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, "/"};
        if (!root.fd || ::fstat(root.fd.get(), &root.info) != 0) return "/ cannot be examined (" + errorText(errno) + ")";
        folders.push_back(std::move(root));
        return {};
    };
    if (std::string why = openRoot(); !why.empty()) return fail(why);
    std::deque<std::string> names;
    for (const fs::path& name : path.relative_path()) names.push_back(name.string());
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name.empty() || name == ".") {
            if (names.empty()) return found;  // a folder, not the module
            continue;
        }
        if (name == "..") {
            if (folders.size() > 1) folders.pop_back();
            if (names.empty()) return found;
            continue;
        }
        Folder& in = folders.back();
        const std::string at = (in.path == "/" ? "/" : in.path + "/") + name;
        Descriptor next(::openat(in.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ENOENT || errno == ENOTDIR) return found;  // not there
            return fail(at + " cannot be examined (" + errorText(errno) + ")");
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return fail(at + " cannot be examined (" + errorText(errno) + ")");
        if (S_ISLNK(info.st_mode)) {
            // Whoever can write the folder a link is in, or owns the link,
            // chooses where it leads; where it leads is walked in turn.
            note(through(in));
            if (info.st_uid != ::geteuid() && info.st_uid != 0)
                note(at + " is a link of user " + std::to_string(info.st_uid) +
                     ", neither this user nor root; make it this user's or root's");
            if (++links > kMaxLinks) return fail(at + " leads through too many links");
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size() - 1);
            if (length <= 0) return fail(at + " cannot be examined (" + errorText(errno) + ")");
            const fs::path to(std::string(target.data(), static_cast<size_t>(length)));
            if (to.is_absolute()) {
                if (std::string why = openRoot(); !why.empty()) return fail(why);
            }
            std::vector<std::string> parts;
            for (const fs::path& part : to.relative_path()) parts.push_back(part.string());
            if (parts.empty()) parts.push_back(".");
            names.insert(names.begin(), parts.begin(), parts.end());
            continue;
        }
        if (!names.empty()) {
            if (!S_ISDIR(info.st_mode)) return found;  // not there
            note(through(in));
            folders.push_back({std::move(next), info, at});
            continue;
        }
        if (!S_ISREG(info.st_mode)) return found;  // no module there
        // The module's own folder is held to more than those above: nobody
        // else may write to it even with the sticky bit. Folder and file are
        // named when links led elsewhere than the path said.
        const bool elsewhere = at != path.string();
        note(judge.untrusted(in.fd.get(), in.info, Judge::Place::Folder, elsewhere ? in.path : ""));
        note(judge.untrusted(next.get(), info, Judge::Place::File, elsewhere ? at : ""));
        if (!distrust.empty()) return fail(distrust);
        found.kind = Found::Kind::Trusted;
        found.file = std::move(next);
        return found;
    }
    return found;
}

// Loads the open module `file` (found at `path`), noting it as loaded;
// reports why not.
const Entry* openReported(Loader& state, Descriptor& file, const std::string& path, bool unchecked,
                          const std::string& said = {}) {
    if (state.beforeLoad) state.beforeLoad(path);
    std::string why;
    const std::string opened = pathOf(file.get(), path);
    if (const Entry* table = open(state, file, path, unchecked, why)) {
        state.loaded = opened;
        pavo::Log::debug(QStringLiteral("media"),
                         QStringLiteral("Qt Multimedia module loaded from %1").arg(QString::fromStdString(state.loaded)));
        return table;
    }
    report(state, why + said);
    return nullptr;
}

// A path named outright (by the setting or a test): a file, or a folder
// holding the module's file, opened as named, links followed.
const Entry* loadNamed(Loader& state, const std::string& named, const std::string& said) {
    Descriptor file(::open(named.c_str(), O_PATH | O_CLOEXEC));
    std::string path = named;
    struct stat info {};
    if (file && ::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        path = (fs::path(named) / kFileName).string();
        file = Descriptor(::openat(file.get(), kFileName, O_PATH | O_CLOEXEC));
    }
    if (!file || ::fstat(file.get(), &info) != 0) {
        report(state, "cannot load the Qt Multimedia module " + path + " (" + errorText(errno) + ")" + said);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        report(state, "cannot load the Qt Multimedia module " + path + " (not a file)" + said);
        return nullptr;
    }
    return openReported(state, file, path, true, said);
}

std::string joined(const std::vector<std::string>& items, const std::string& between, const std::string& last) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : between) + items[i];
    return text;
}

const Entry* load(Loader& state) {
    // A path named outright is the only one tried: a test's, or the setting's.
    if (!state.forced.empty()) return loadNamed(state, state.forced, {});
    const char* setting = std::getenv(kSetting);
    if (setting && *setting) return loadNamed(state, setting, std::string(", named by ") + kSetting);
    // The program's folder is read from /proc, and a module found is loaded
    // through it as the very file checked.
    if (!procMounted()) {
        report(state, std::string("cannot load the Qt Multimedia module ") + kFileName +
                          ": /proc is not mounted, which finding and loading it as checked needs; mount /proc or set " +
                          kSetting + " to the module to load");
        return nullptr;
    }
    // Otherwise where it was put with the program, then the build folder,
    // passing over a module that another user could have put there. A folder
    // met twice (the app's lib beside its folder is the build's) is looked at
    // once.
    std::vector<fs::path> candidates;
    const fs::path program = programFolder();
    if (!program.empty()) candidates = {program, program / "lib", program.parent_path() / "lib"};
    if (!state.buildCopyHidden) candidates.push_back(fs::path(kBuildPath).parent_path());
    std::vector<fs::path> folders;
    std::set<std::string> seen;
    for (const fs::path& folder : candidates) {
        std::error_code error;
        const fs::path normal = fs::absolute(folder, error).lexically_normal();
        if (error) continue;
        const fs::path same = fs::weakly_canonical(normal, error);
        if (seen.insert((error ? normal : same).string()).second) folders.push_back(normal);
    }
    Judge judge;
    std::vector<std::string> missing;
    // Modules passed over, by reason: one reason (a folder above them all)
    // is said once.
    std::vector<std::pair<std::string, std::vector<std::string>>> passedOver;
    auto saidPassedOver = [&] {
        std::vector<std::string> parts;
        for (const auto& [why, modules] : passedOver)
            parts.push_back(joined(modules, ", ", " and ") + (modules.size() > 1 ? " were" : " was") +
                            " passed over: " + why);
        return joined(parts, "; ", "; ");
    };
    for (const fs::path& folder : folders) {
        const fs::path path = folder / kFileName;
        Found found = examine(path, judge);
        if (found.kind == Found::Kind::Missing) {
            missing.push_back(folder.string());
            continue;
        }
        if (found.kind == Found::Kind::PassedOver) {
            auto same = std::find_if(passedOver.begin(), passedOver.end(),
                                     [&](const auto& entry) { return entry.first == found.why; });
            if (same == passedOver.end()) same = passedOver.insert(passedOver.end(), {found.why, {}});
            same->second.push_back(path.string());
            continue;
        }
        if (!passedOver.empty())
            pavo::Log::warning(QStringLiteral("media"), QString::fromStdString(saidPassedOver()));
        return openReported(state, found.file, path.string(), false);
    }
    std::string what = std::string("cannot load the Qt Multimedia module ") + kFileName + ": ";
    if (!missing.empty()) what += "it is not in " + joined(missing, ", ", " or ");
    if (!passedOver.empty()) what += (missing.empty() ? "" : "; ") + saidPassedOver();
    if (folders.empty()) what += "the program's folder is not known";
    what += std::string("; or set ") + kSetting + " to the module to load";
    report(state, what);
    return nullptr;
}

}  // namespace

bool onlyUserAndRootIn(gid_t gid, const std::vector<std::string>& listed, uid_t user,
                       const std::vector<Account>& accounts) {
    auto userOrRoot = [&](uid_t uid) { return uid == user || uid == 0; };
    for (const std::string& name : listed) {
        const auto account = std::find_if(accounts.begin(), accounts.end(),
                                          [&](const Account& a) { return a.name == name; });
        if (account == accounts.end() || !userOrRoot(account->uid)) return false;
    }
    return std::none_of(accounts.begin(), accounts.end(),
                        [&](const Account& a) { return a.group == gid && !userOrRoot(a.uid); });
}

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

void setBeforeLoad(std::function<void(const std::string& path)> hook) {
    Loader& current = loader();
    std::lock_guard guard(current.lock);
    current.beforeLoad = std::move(hook);
}

}  // namespace testing

}  // namespace media::qt_module
