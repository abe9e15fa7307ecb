// FFmpeg loaded on first use. The libraries that link `pavo_ffmpeg` call
// FFmpeg's functions as declared in its headers; in programs that do not link
// FFmpeg themselves those calls land in forwarders that open the libraries
// (by the sonames found when the build was configured) with dlopen on the
// first call and look each function up once. A program therefore starts
// without FFmpeg and its dependencies, and pays for them only when it decodes
// or writes video.
//
// When a library or a function cannot be loaded, one error line goes to
// stderr and the call fails the way the function reports failure: a null
// pointer, a negative AVERROR(ENOSYS), NAN for the display rotation, a zero
// rational for the frame-rate guess; functions without a result do nothing.
#pragma once

#include <string>
#include <vector>

namespace pavo::ffmpeg_lazy {

enum class Library { AvUtil, AvCodec, AvFormat, SwScale, SwResample };
inline constexpr int kLibraryCount = 5;

// The file name opened for `library` (its soname, unless a test replaced it).
std::string libraryFileName(Library library);

// Loads every library and looks up every forwarded function; returns the
// names of those that could not be found (empty when all resolve).
std::vector<std::string> unresolvedFunctions();

namespace testing {
// Makes the loader open `fileName` for `library` (an empty name restores the
// soname) and forgets every library and function loaded so far, so that the
// next call loads again. Only for tests, with no FFmpeg call running.
void setLibraryFileName(Library library, std::string fileName);
}  // namespace testing

}  // namespace pavo::ffmpeg_lazy
