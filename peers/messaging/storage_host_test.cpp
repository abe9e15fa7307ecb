// The storage host refuses forms that break its rules, and serves ranges as announced: raw HTTP
// over a socket, so that what the client tests rely on is checked on its own.
#include "peers_messaging/storage_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace pm = peers::messaging;

namespace {

// Sends `request` and reads until the host closes.
std::string exchange(uint16_t port, const std::string& request) {
    // Each call opens a fresh loopback connection, so every request is seen by the host as a new
    // connection; a failed connect answers an empty string, which statusOf reads as 0.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char buf[4096];
    // Reads until read returns 0 or an error, so the answer is complete only once the host closes
    // its side; a host that kept the connection open would block this loop.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// Shared by part and post: each part opens with "--XyZ" and a closed form ends with "--XyZ--".
const std::string kBoundary = "XyZ";

// One multipart part: the delimiter line, the disposition, a Content-Type header only when type is
// non-empty, a blank line, then the data followed by CRLF.
std::string part(const std::string& disposition, const std::string& type, const std::string& data) {
    std::string p = "--" + kBoundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n";
    if (!type.empty()) p += "Content-Type: " + type + "\r\n";
    return p + "\r\n" + data + "\r\n";
}

// Content-Length is the body's byte count, so the host reads exactly the form and nothing more.
std::string post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads the three digits after "HTTP/1.1 " at offset 9, e.g. "HTTP/1.1 206 Partial Content" gives
// 206; answers of 12 bytes or fewer, including the empty one from a failed connect, give 0.
int statusOf(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

TEST(StorageHostTest, UploadsAreCheckedFieldByField) {
    pm::StorageHost host;
    ASSERT_TRUE(host.start()) << host.error();
    const std::string token = host.issue_token();
    // Every form carries token, key and file parts in that order; only the file part's filename
    // and Content-Type vary, and closed=false leaves off the final delimiter.
    auto form = [&](const std::string& tok, const std::string& key, const std::string& filename,
                    const std::string& type, bool closed = true) {
        return part("name=\"token\"", "", tok) + part("name=\"key\"", "", key) +
               part("name=\"file\"; filename=\"" + filename + "\"", type, "DATA") + (closed ? "--" + kBoundary + "--" : "");
    };
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // Each rejected case breaks one rule of the accepted form: the token, filename agreeing with
    // key, a non-empty key, the type list, or the closing delimiter.
    const Case cases[] = {
        {"accepted", form(token, "k1", "k1", "image_jpeg"), 200},
        {"unknown token", form("forged", "k2", "k2", "image_jpeg"), 403},
        {"file name differs from the key", form(token, "k3", "other", "image_jpeg"), 400},
        {"empty key", form(token, "", "", "image_jpeg"), 400},
        {"type outside the list", form(token, "k4", "k4", "image/jpeg"), 415},
        {"no closing delimiter", form(token, "k5", "k5", "image_jpeg", false), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(exchange(host.port(), post(c.body))), c.status);
    }
    // Only the accepted upload is stored; every rejected key must be absent afterwards.
    EXPECT_EQ(host.file("k1"), "DATA");
    for (const char* key : {"k2", "k3", "k4", "k5"}) EXPECT_FALSE(host.file(key)) << key;
    host.stop();
}

TEST(StorageHostTest, RangesAreServedAsAnnounced) {
    pm::StorageHost host;
    ASSERT_TRUE(host.start()) << host.error();
    // The key holds a space, so the GET path carries it percent-encoded as %20.
    host.put("a b", "0123456789");
    const std::string get = "GET /a%20b HTTP/1.1\r\nHost: x\r\n";
    const std::string whole = exchange(host.port(), get + "\r\n");
    EXPECT_EQ(statusOf(whole), 200);
    EXPECT_NE(whole.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    // The body is the last 10 bytes of the answer.
    EXPECT_EQ(whole.substr(whole.size() - 10), "0123456789");
    const std::string tail = exchange(host.port(), get + "Range: bytes=4-\r\n\r\n");
    EXPECT_EQ(statusOf(tail), 206);
    // bytes=4- on a 10-byte file covers indexes 4 through 9 of a total of 10.
    EXPECT_NE(tail.find("Content-Range: bytes 4-9/10\r\n"), std::string::npos);
    EXPECT_EQ(tail.substr(tail.find("\r\n\r\n") + 4), "456789");
    // A start of 10 equals the size, one past the last byte, so the range cannot be satisfied.
    EXPECT_EQ(statusOf(exchange(host.port(), get + "Range: bytes=10-\r\n\r\n")), 416);
    pm::StorageFaults f;
    // cut_after=3 makes the host stop after three body bytes, so the plain GET now yields only
    // "012".
    f.cut_after = 3;
    host.set_faults(f);
    const std::string cut = exchange(host.port(), get + "\r\n");
    EXPECT_EQ(cut.substr(cut.find("\r\n\r\n") + 4), "012");
    host.stop();
}

}  // namespace
