// camera-peer: runs the simulated camera until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "peers_camera/camera_peer.h"

namespace {
// Written only by the signal handler and read by the wait loop in main; sig_atomic_t keeps that
// write atomic with respect to the handler.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    peers::camera::CameraSettings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns a pointer into argv just past the option prefix, or null when the argument does
        // not start with it; for example, "--port=9000" checked against "--port=" gives "9000".
        auto value = [&](const char* name) -> const char* {
            size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--port=")) s.port = static_cast<uint16_t>(std::atoi(v));
        else if (const char* v = value("--protocol=")) s.protocol_version = std::atoi(v);
        else if (const char* v = value("--user=")) s.user_name = v;
        else if (const char* v = value("--password=")) s.password = v;
        else if (const char* v = value("--key=")) s.login_key = v;
        else if (const char* v = value("--serial=")) s.serial = v;
        else if (const char* v = value("--video-file=")) s.video_file = v;
        else if (const char* v = value("--size=")) {
            // Both numbers must parse, as in "--size=640x360"; otherwise the program exits with
            // status 2, the same as for an unknown option.
            if (std::sscanf(v, "%dx%d", &s.video_width, &s.video_height) != 2) return 2;
        } else {
            std::fprintf(stderr,
                         "usage: camera-peer [--port=N] [--protocol=1|2] [--user=U] [--password=P] "
                         "[--key=K] [--serial=S] [--size=WxH] [--video-file=F.h264]\n");
            return 2;
        }
    }
    // Only when no file is given and the width is still 160 is the generated pattern enlarged to
    // 640x360 with 50 frames; a --size with any other width is kept as given.
    if (s.video_file.empty() && s.video_width == 160) {  // the demo shows a real picture size
        s.video_width = 640;
        s.video_height = 360;
        s.video_frames = 50;
    }
    peers::camera::CameraPeer peer(s);
    if (!peer.start()) {
        std::fprintf(stderr, "camera-peer: %s\n", peer.error().c_str());
        return 1;
    }
    std::printf("camera-peer listening on 127.0.0.1:%u (serial %s)\n", peer.port(), s.serial.c_str());
    std::fflush(stdout);
    // The handlers are installed after the listening line is printed; pause returns after each
    // caught signal, so the loop checks g_stop again.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) pause();
    peer.stop();
    return 0;
}
