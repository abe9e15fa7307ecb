// The failing file layer: a thin wrapper over the default SQLite file layer.
#include "failing_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace pavo_exchange {
namespace {

// Puts a SQLite file layer in front of the default one found at install time: every call is
// forwarded, but once armed, writes, truncations and syncs fail on a seeded schedule. The globals
// are shared by every connection in the process. installFailingVfs sets g_base once and registers
// the layer as the default. Each file method reaches the default layer's own file object, which
// sits right after the wrapper in the block SQLite allocates. failNow keeps the schedule under a
// mutex, and failedWrites reads how many calls it has failed.
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
// While false, failNow returns at once and g_calls does not move, so unarmed calls do not count
// toward the schedule.
std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_failed{0};
std::uint32_t g_oneIn = 0;
std::mutex g_randomMutex;
// The xorshift state must never be zero, because a zero state stays zero forever;
// installFailingVfs turns seed 0 into 1.
std::uint64_t g_state = 1;
std::uint64_t g_calls = 0;
// The index of the call to fail in the current run of g_oneIn calls.
std::uint64_t g_failAt = 0;

// One call in each run of N fails, at a place in the run drawn from the seeded sequence: as
// random as a failing disk, and yet sure to fail once every N calls.
bool failNow() {
    if (!g_armed.load() || g_oneIn == 0) return false;
    std::lock_guard<std::mutex> guard(g_randomMutex);
    // A new failing index is drawn at the first call of each run (g_calls 0, N, 2N, ...) and lies
    // in that run. With N = 4 and g_state % 4 == 2 at call 4, calls 4, 5 and 7 pass and call 6
    // fails.
    if (g_calls % g_oneIn == 0) {
        // xorshift64: the same seed gives the same failures.
        g_state ^= g_state << 13;
        g_state ^= g_state >> 7;
        g_state ^= g_state << 17;
        g_failAt = g_calls + g_state % g_oneIn;
    }
    // The post-increment compares the index of this call, then moves on to the next one.
    const bool fail = g_calls++ == g_failAt;
    if (fail) ++g_failed;
    return fail;
}

// The wrapper file: ours first, the default layer's file right behind it.
struct File {
    sqlite3_file base;
    // This is valid only because szOsFile reserves sizeof(File) plus the default layer's size, so
    // the default file starts right after this struct.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods* realMethods(sqlite3_file* f) { return of(f)->real()->pMethods; }

int fileClose(sqlite3_file* f) { return realMethods(f)->xClose(of(f)->real()); }
int fileRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return realMethods(f)->xRead(of(f)->real(), buffer, amount, offset);
}
int fileWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    if (failNow()) return SQLITE_IOERR_WRITE;
    return realMethods(f)->xWrite(of(f)->real(), buffer, amount, offset);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (failNow()) return SQLITE_IOERR_TRUNCATE;
    return realMethods(f)->xTruncate(of(f)->real(), size);
}
int fileSync(sqlite3_file* f, int flags) {
    if (failNow()) return SQLITE_IOERR_FSYNC;
    return realMethods(f)->xSync(of(f)->real(), flags);
}
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return realMethods(f)->xFileSize(of(f)->real(), size); }
int fileLock(sqlite3_file* f, int level) { return realMethods(f)->xLock(of(f)->real(), level); }
int fileUnlock(sqlite3_file* f, int level) { return realMethods(f)->xUnlock(of(f)->real(), level); }
int fileCheckReservedLock(sqlite3_file* f, int* out) {
    return realMethods(f)->xCheckReservedLock(of(f)->real(), out);
}
int fileControl(sqlite3_file* f, int op, void* arg) { return realMethods(f)->xFileControl(of(f)->real(), op, arg); }
int fileSectorSize(sqlite3_file* f) { return realMethods(f)->xSectorSize(of(f)->real()); }
int fileDeviceCharacteristics(sqlite3_file* f) { return realMethods(f)->xDeviceCharacteristics(of(f)->real()); }

// Version 1: no shared memory (no write-ahead log) and no memory mapping, which the stores do
// not use.
const sqlite3_io_methods g_methods = {
    1,         fileClose,          fileRead,   fileWrite,   fileTruncate,          fileSync, fileSize, fileLock,
    fileUnlock, fileCheckReservedLock, fileControl, fileSectorSize, fileDeviceCharacteristics,
    nullptr,   nullptr,            nullptr,    nullptr,     nullptr,               nullptr};

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = of(f);
    // SQLite calls xClose only on a file whose pMethods is set. Clearing it first means a failed
    // open leaves no wrapper for fileClose to forward from.
    file->base.pMethods = nullptr;
    const int rc = g_base->xOpen(g_base, name, file->real(), flags, outFlags);
    // Our methods are installed only when the default layer gave its file methods, so every
    // forward has a real file behind it.
    if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &g_methods;
    return rc;
}
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_base->xFullPathname(g_base, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { g_base->xDlError(g_base, size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_base->xDlSym(g_base, handle, symbol); }
void vfsDlClose(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return g_base->xRandomness(g_base, size, out); }
int vfsSleep(sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) { return g_base->xGetLastError(g_base, size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }

}  // namespace

bool installFailingVfs(std::uint32_t oneIn, std::uint64_t seed) {
    // A second install changes nothing and reports success; the first oneIn and seed stay in
    // force.
    if (g_base) return true;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    // Version 2 or later is required because xCurrentTimeInt64 is forwarded to the default layer.
    if (!base || base->iVersion < 2) return false;
    g_base = base;
    g_oneIn = oneIn;
    g_state = seed ? seed : 1;
    g_vfs = {};
    g_vfs.iVersion = 2;
    // The wrapper and the default file share one allocation, as File::real expects.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    g_vfs.mxPathname = base->mxPathname;
    g_vfs.zName = "pavo-failing";
    g_vfs.xOpen = vfsOpen;
    g_vfs.xDelete = vfsDelete;
    g_vfs.xAccess = vfsAccess;
    g_vfs.xFullPathname = vfsFullPathname;
    g_vfs.xDlOpen = vfsDlOpen;
    g_vfs.xDlError = vfsDlError;
    g_vfs.xDlSym = vfsDlSym;
    g_vfs.xDlClose = vfsDlClose;
    g_vfs.xRandomness = vfsRandomness;
    g_vfs.xSleep = vfsSleep;
    g_vfs.xCurrentTime = vfsCurrentTime;
    g_vfs.xGetLastError = vfsGetLastError;
    g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    // The second argument makes the layer the default. On refusal g_base is cleared so a later
    // call can try again.
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) {
        g_base = nullptr;
        return false;
    }
    return true;
}

void armFailingWrites(bool armed) { g_armed.store(armed); }

std::uint64_t failedWrites() { return g_failed.load(); }

}  // namespace pavo_exchange
