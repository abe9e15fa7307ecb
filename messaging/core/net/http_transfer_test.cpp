// The HTTP answer parser of media transfers, the address split and the upload request.
#include "messaging/http_transfer.h"

#include <gtest/gtest.h>

using namespace Corvane;

namespace {

// One table row: an answer, the bytes said to be kept from an earlier partial download, and what
// the parser must report. When `ok` is false, only `name` and the refusal are checked.
struct ParseCase {
    const char* name;
    std::string answer;
    // Passed to the parser as kept bytes. For example, 3 means a 206 answer must start its range
    // at byte 3.
    std::int64_t preloaded;
    bool ok;
    int status;
    // Full resource length. It stays 0 when the answer is refused or announces no length, as in
    // the "no length" case.
    std::int64_t total;
    std::int64_t offset;
    std::string body;  // what TakeBody hands out in all
    bool complete;
};

// Feeds the answer whole and byte by byte: both must come out the same.
void Check(const ParseCase& c, std::size_t piece) {
    SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
    // The cap of 1000000 is what makes a length or range total of 1000001 a refusal.
    CHttpResponse r(c.preloaded, 1000000);
    bool ok = true;
    std::string body;
    // Stops at the first refused piece, so nothing is fed after a failure. The last piece may be
    // shorter: for a 10-byte answer in pieces of 4, the parser gets 4, 4 and 2 bytes.
    for (std::size_t i = 0; i < c.answer.size() && ok; i += piece) {
        ok = r.Feed(c.answer.data() + i, std::min(piece, c.answer.size() - i));
        // Body is taken after every feed and concatenated. Handing it out in parts must add up to
        // the same bytes as a single feed.
        body += r.TakeBody();
    }
    EXPECT_EQ(ok, c.ok) << r.Error();
    // A refused answer is checked only for an error text and a zero total; status, offset and body
    // are not compared.
    if (!c.ok) {
        EXPECT_FALSE(r.Error().empty());
        EXPECT_EQ(r.Total(), 0) << "a refused answer announces no size";
        return;
    }
    EXPECT_EQ(r.Status(), c.status);
    EXPECT_EQ(r.Total(), c.total);
    EXPECT_EQ(r.Offset(), c.offset);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(r.Complete(), c.complete);
}

TEST(HttpResponseTest, AnswersAreReadAlikeWholeOrByteByByte) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    // Rows with `ok` true but no body, such as 404 or a missing length, expect an empty body and
    // an incomplete transfer rather than a refusal.
    const ParseCase cases[] = {
        {"whole body", ok + "hello", 0, true, 200, 5, 0, "hello", true},
        {"bytes past the total are dropped", ok + "hello world", 0, true, 200, 5, 0, "hello", true},
        {"body still coming", ok + "he", 0, true, 200, 5, 0, "he", false},
        {"range continues the kept bytes",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-9/10\r\nAccept-Ranges: bytes\r\n\r\ndefghij", 3, true,
         206, 10, 3, "defghij", true},
        {"a 200 to a ranged request starts again", ok + "hello", 3, true, 200, 5, 0, "hello", true},
        {"range starting elsewhere", "HTTP/1.1 206 P\r\nContent-Range: bytes 4-9/10\r\n\r\nxx", 3, false, 0, 0, 0, "", false},
        {"range without a total", "HTTP/1.1 206 P\r\nContent-Range: bytes 3-9/*\r\n\r\n", 3, false, 0, 0, 0, "", false},
        {"partial without a range", "HTTP/1.1 206 P\r\n\r\n", 3, false, 0, 0, 0, "", false},
        {"other statuses carry no body", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 0, true, 404, 0, 0,
         "", false},
        {"no length", "HTTP/1.1 200 OK\r\n\r\nabc", 0, true, 200, 0, 0, "", false},
        {"chunked refused", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", 0, false, 0, 0, 0, "", false},
        {"gzip refused", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 0, false, 0, 0, 0,
         "", false},
        {"identity coding accepted", "HTTP/1.1 200 OK\r\ncontent-encoding: identity\r\ncontent-length: 3\r\n\r\nabc", 0,
         true, 200, 3, 0, "abc", true},
        {"garbage length", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", 0, false, 0, 0, 0, "", false},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", 0, false, 0, 0, 0, "", false},
        {"length above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1000001\r\n\r\n", 0, false, 0, 0, 0, "", false},
        {"range total above the cap", "HTTP/1.1 206 P\r\nContent-Range: bytes 3-9/1000001\r\n\r\n", 3, false, 0, 0, 0,
         "", false},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 0, false, 0, 0, 0, "",
         false},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", 0, false, 0, 0, 0, "", false},
        {"status line without a code", "HTTP/1.1\r\n\r\n", 0, false, 0, 0, 0, "", false},
        {"header block too large", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 0, false, 0, 0, 0,
         "", false},
    };
    // Each row runs twice, once in a single feed and once one byte at a time, so header and body
    // boundaries fall at every position.
    for (const ParseCase& c : cases) {
        Check(c, c.answer.size());
        Check(c, 1);
    }
}

TEST(HttpResponseTest, HeadersAndReasonAreKept) {
    CHttpResponse r;
    const std::string a = "HTTP/1.1 403 Token Expired\r\nAccept-Ranges: bytes\r\nX-A: 1\r\nx-a: 2\r\n\r\n";
    // The default parser has no kept bytes and no cap, and this answer has no body length.
    ASSERT_TRUE(r.Feed(a.data(), a.size()));
    EXPECT_EQ(r.Status(), 403);
    EXPECT_EQ(r.Reason(), "Token Expired");
    ASSERT_NE(r.Header("accept-ranges"), nullptr);
    EXPECT_EQ(*r.Header("Accept-Ranges"), "bytes");
    // X-A and x-a are the same name when compared without case, so the lookup returns the first
    // value.
    EXPECT_EQ(*r.Header("X-A"), "1");  // the first one wins
    EXPECT_EQ(r.Header("Content-Length"), nullptr);
}

TEST(MediaAddressTest, AddressesSplitOrAreRefused) {
    struct Case {
        const char* address;
        bool ok;
        bool tls;
        const char* host;
        int port;
        const char* path;
    };
    // The refused rows cover, in order: another scheme, an empty host, ports 0 and 70000, a port
    // with a letter, user info, CR LF in the path, and a space.
    const Case cases[] = {
        {"http://h.example/a/b.jpg?x=1", true, false, "h.example", 80, "/a/b.jpg?x=1"},
        {"HTTPS://h.example:8443/k", true, true, "h.example", 8443, "/k"},
        {"http://h.example", true, false, "h.example", 80, "/"},
        {"http://h.example?q", true, false, "h.example", 80, "/?q"},
        {"http://h.example/k#frag", true, false, "h.example", 80, "/k"},
        {"ftp://h.example/k", false, false, "", 0, ""},
        {"http://", false, false, "", 0, ""},
        {"http://h:0/k", false, false, "", 0, ""},
        {"http://h:70000/k", false, false, "", 0, ""},
        {"http://h:8x/k", false, false, "", 0, ""},
        {"http://user@h/k", false, false, "", 0, ""},
        {"http://h/k\r\nX-Injected: 1", false, false, "", 0, ""},
        {"http://h/a b", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        MediaAddress a;
        ASSERT_EQ(parseMediaAddress(c.address, a), c.ok);
        // For refused addresses only the return value is checked; the contents of `a` are not
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(a.tls, c.tls);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.path, c.path);
    }
}

TEST(UploadRequestTest, LengthCoversTheFormAndTheClosingLine) {
    // The data holds a NUL, CR LF and "--x", so its length must come from the byte count and not
    // stop at the NUL or be mistaken for a boundary.
    const std::string data("a\0b\r\n--x", 8);
    const std::string request = buildUploadRequest("up.example", 8080, "T", "K", "image_jpeg", data);
    const std::size_t headEnd = request.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = request.substr(0, headEnd);
    const std::string body = request.substr(headEnd + 4);
    // rfind with position 0 is a prefix test: the head must begin with the POST line and the Host
    // line carrying the port.
    EXPECT_EQ(head.rfind("POST / HTTP/1.1\r\nHost: up.example:8080\r\n", 0), 0u);
    // Content-Length must equal every byte after the blank line, the closing line included.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
    // CR LF, "--", the boundary constant (which itself begins with "--") and a final "--": 2 + 2 +
    // 37 + 2 = 43 bytes.
    const std::string closing = "\r\n----IZHG0299T9H751T9328VK22Y8L26UBVMRP1--";
    ASSERT_EQ(closing.size(), 43u);
    EXPECT_EQ(body.substr(body.size() - 43), closing);
    // The file part names the key as the filename and carries the content type unchanged, followed
    // by the raw data and then directly the closing line.
    EXPECT_NE(body.find("name=\"file\"; filename=\"K\"\r\nContent-Type: image_jpeg\r\n\r\n" + data + closing),
              std::string::npos);
}

}  // namespace
