// Media transfers of the core: the upload command ("qnTkn", the multipart post to the storage
// host, "qnUrl") and the download command (a cached copy, or a resumable GET). Both report to
// an ImageListener: progress percentages, then exactly one OnComplete, after which the command
// deletes itself.
//
// Local copies live under the user's own cache folder:
//   <cache>/<user>/Cache/<conversation kind>/<target>/<media kind>/<name>
// where the target and the name come from outside and are made into one safe path component
// each (safeMediaComponent). A partial download waits in <cache>/<user>/Cache/<digest>.tmp.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/command.h"
#include "messaging/im_api.h"

namespace Corvane {

// One path component from an outside text: "/" and an encoded "%2F" become "_"; a text that is
// still no plain name (empty, ".", "..", NUL bytes) or longer than 128 bytes is replaced by its
// MD5 digest.
std::string safeMediaComponent(const std::string& text);
// File name of a download address: the part after the last "/" of the address without its query.
std::string mediaNameOfAddress(const std::string& address);

// Starts an upload or a download on the current core (arguments already checked).
void sendFile(const std::string& targetId, int conversationType, int mediaType, std::string data,
              ImageListener* listener);
void downloadMediaFile(const std::string& targetId, int conversationType, int mediaType, const std::string& address,
                       ImageListener* listener);
// Cancels running transfers (each still reports once) and waits for their threads.
void stopMediaTransfers();

}  // namespace Corvane
