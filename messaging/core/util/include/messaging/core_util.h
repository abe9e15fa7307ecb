// Stateless helpers of the messaging core: MD5 digest, file system, texts, clocks and name tables.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pavo/digest/md5.h"

namespace Corvane {

// ---- Digest -------------------------------------------------------------------------------------

// MD5 (RFC 1321) with incremental update. The digest is given as 32 lower-case hex characters.
class CMd5 {
public:
    void update(const void* data, std::size_t size) { md5_.update(data, size); }
    void update(std::string_view text) { md5_.update(text); }
    // Finishes the digest; the object is reset afterwards and may be reused.
    std::string finalHex();
    void finalRaw(unsigned char out[16]);

private:
    pavo::digest::Md5 md5_;
};

// Digest of one byte range as 32 lower-case hex characters.
std::string md5Hex(const void* data, std::size_t size);
std::string md5Hex(std::string_view text);

// ---- File system ---------------------------------------------------------------------------------

// True when the path can be accessed at all.
bool pathExists(const std::string& path);

// Creates every missing level of `path` that is followed by a "/" (a directory path ends in "/").
// Fails for paths longer than 1024 characters, when a level cannot be examined for a reason other
// than a missing entry or a non-directory component, or when creating a level fails.
bool makeDirectories(const std::string& path, mode_t mode);

// Names of the sub-directories of `dir` (other than "." and "..") that contain a file "storage".
bool storeDirectories(const std::string& dir, std::vector<std::string>& names);

// True when `name` may be used as one path component: not empty, not "." or "..", and without
// "/" or NUL. Ids from a server pass this check before they become part of a path.
bool isSafePathComponent(std::string_view name);

// The folder name of a user's store and caches: the id itself when it is a safe path component of
// at most 255 bytes that is not itself "~" followed by 32 lower-case hexadecimal digits, otherwise
// "~" followed by the MD5 digest of the id (so every id has a folder of its own and none escapes
// the folder it belongs in).
std::string userFolderName(std::string_view userId);

// ---- Text -----------------------------------------------------------------------------------------

// Replaces every occurrence of `search` from left to right, continuing after each inserted
// replacement. Returns the number of replacements. An empty search text replaces nothing.
int replaceAll(std::string& text, std::string_view search, std::string_view replacement);

// Drops everything after the last "}" when the text has one; otherwise leaves it unchanged.
void cutAfterLastBrace(std::string& text);
std::string cutAfterLastBrace(std::string_view text);

// Each character taken as a digit, accumulated base 10; no sign, no validation; empty gives 0.
std::int64_t decimalToInt64(std::string_view text);

// The text between the first `open` tag and the first `close` tag after it, trimmed of spaces at
// both ends; empty when either tag is missing.
std::string betweenTags(std::string_view text, std::string_view open, std::string_view close);

// Splits "host:port" at the first ':'. The port is the decimal number after it and is left
// unchanged when there is no ':'. The host part is written to `host` when it is given.
void hostAndPort(std::string_view text, std::string* host, int& port);

// Sorts ids in ascending byte order (as strcmp) before a list hash is built.
void sortIds(std::vector<std::string>& ids);

// ---- Clocks ---------------------------------------------------------------------------------------

// Wall-clock milliseconds since 1970.
std::int64_t nowMillis();

// The current time broken down as UTC and converted back as local time, in seconds.
std::int64_t cacheTimestamp();

// Waits the given number of milliseconds.
void sleepMillis(std::int64_t millis);

// ---- Name tables ------------------------------------------------------------------------------------

// MIME name used when uploading a medium of the given type.
const char* uploadMimeName(int mediaType);
// Kind name used for the cache folder of a medium of the given type.
const char* cacheKindName(int mediaType);
// Cache folder name of a conversation type.
const char* conversationCacheName(int conversationType);

// "<prefix>__QX-YYYY-MM-DD_<random 0..887>_<seconds>" from the current local date and time.
std::string mediaFileName(std::string_view prefix);

}  // namespace Corvane
