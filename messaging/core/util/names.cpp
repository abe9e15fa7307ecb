// Name tables for media transfers and cache folders.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "messaging/core_util.h"

namespace Corvane {

const char* uploadMimeName(int mediaType) {
    switch (mediaType) {
        case 1: return "image_jpeg";
        case 2: return "audio_amr";
        case 3: return "video_3gpp";
        default: return "text_plain";
    }
}

const char* cacheKindName(int mediaType) {
    // Types 2 and 3 map the other way round than in the upload table; the cache layout relies on it.
    switch (mediaType) {
        case 1: return "image";
        case 2: return "video";
        case 3: return "audio";
        case 4: return "file";
        default: return "image";
    }
}

const char* conversationCacheName(int conversationType) {
    switch (conversationType) {
        case 2: return "discussion";
        case 3: return "group";
        case 4: return "chatroom";
        case 5: return "reception";
        default: return "private";
    }
}

std::string mediaFileName(std::string_view prefix) {
    std::time_t now = std::time(nullptr);
    std::tm local;
    ::localtime_r(&now, &local);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "__QX-%04d-%02d-%02d_%d_%ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, std::rand() % 888, static_cast<long>(now));
    return std::string(prefix) + buffer;
}

}  // namespace Corvane
