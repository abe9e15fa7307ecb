// Qt Multimedia loaded on first use. The sound queues and the movie surface
// over Qt Multimedia live in a module of their own (platform_media_qt), which
// this library opens with dlopen on the first request of a real sound queue
// or movie surface. A program therefore starts without Qt Multimedia and the
// sound-server and codec libraries it brings. The fakes (PAVO_AUDIO=fake,
// PAVO_MOVIE=fake) never load it.
//
// Where the module is looked for: the path the setting PAVO_MEDIA_MODULE
// names (a file, or a folder holding the module's file), and only there when
// it is set; otherwise beside the running program, in the lib folder beside
// it, in the lib folder beside the program's folder (an install's bin and
// lib), and last at the build folder's path, so programs run in place in the
// build tree. A copied or installed program therefore takes the module that
// was put with it.
//
// A module the search finds runs its code in the program, so it is loaded
// only when no other user could have put it there or changed it: the file,
// its folder, every folder above it up to the root and every link on the
// way (with the folder it is in) must be this user's or root's and not
// writable by anyone else (the rule and its one exception, a root folder
// with the sticky bit above, as /tmp, are stated in QtMediaModule.cpp). The
// file is opened once and that very file is loaded, whatever its name leads
// to by then. The setting is the user's own choice and is taken as it is:
// its file is opened as named, links followed, and loaded the same way (by
// its name when /proc is not mounted; the search then loads nothing, as it
// could not load the very file it checked).
//
// When the module or its entry cannot be loaded, one error line is logged
// (category "media", on stderr) saying what was looked for and where, which
// modules found were passed over, every place at fault and what to change
// there, and what stopped a walk to one (a link loop, a folder that cannot
// be searched); the sound queues fall back to the clocked fakes, as they do
// without a sound device, and a movie surface reports a playback error when
// played.
#pragma once

#include "pavo/media/AudioQueue.h"
#include "pavo/media/MoviePlayer.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media::qt_module {

// What the module's one exported function returns.
inline constexpr int kVersion = 1;
inline constexpr const char* kEntryName = "pavo_media_qt_entry";
// The setting (an environment variable) that names the module's path.
inline constexpr const char* kSetting = "PAVO_MEDIA_MODULE";

struct Entry {
    int version;
    // Whether the sound server offers a device (Qt Multimedia's default one).
    bool (*hasAudioOutput)();
    bool (*hasAudioInput)();
    // New objects, owned by the caller.
    AudioOutputQueue* (*makeAudioOutput)();
    AudioInputQueue* (*makeAudioInput)();
    MovieSurface* (*makeMovieSurface)();
};

using EntryFunction = const Entry* (*)();

// The module's table, loading the module on the first call; null (reported
// once) when it cannot be loaded. Never unloaded.
const Entry* entry();

// The path the module was loaded from; empty while none is loaded.
std::string modulePath();

// Why no module was loaded, as the error line says it (what was looked for,
// where, and what was passed over); empty while none was asked for or once
// one is loaded.
std::string loadFailure();

// Queues over Qt Multimedia whether or not a device is there; null when the
// module cannot be loaded.
std::unique_ptr<AudioOutputQueue> makeQtAudioOutput();
std::unique_ptr<AudioInputQueue> makeQtAudioInput();

// An account of the user database: its name, id and primary group.
struct Account {
    std::string name;
    uid_t uid;
    gid_t group;
};

// Whether the group `name` (`gid`, whose member list in the group database
// is `listed`) is `account`'s private group, by the usual rule: it has the
// account's name, is its primary group and lists no member but it. Its
// blind spot: another account whose primary group it is, which the group
// database does not list, is not seen.
bool privateGroupOf(const Account& account, const std::string& name, gid_t gid, const std::vector<std::string>& listed);

namespace testing {
// Makes the next request open `path` alone (empty: look for the module
// again) and forgets what was loaded so far. Only for tests, with no request
// running.
void setModulePath(std::string path);
// The build folder's copy is not looked at, as for a program copied or
// installed elsewhere once its build folder is gone. Before any request.
void hideBuildCopy();
// Runs `hook` with the module's path after the module was checked and
// opened, just before it is loaded (empty: none), as a rename by someone
// else could happen then.
void setBeforeLoad(std::function<void(const std::string& path)> hook);
}  // namespace testing

}  // namespace media::qt_module
