// Media uploads and downloads against the simulated service and its storage host: the form the
// host parsed, progress, resumed and cut downloads, compressed answers, TLS trust and names that
// try to leave the user's cache folder.
#include <dirent.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "messaging/core_util.h"
#include "messaging/net_settings.h"
#include "peer_fixture.h"
#include "qmtp.pb.h"

using namespace Corvane;
using namespace pavo_test;
namespace pm = peers::messaging;

namespace {

// Progress and the one result of a transfer.
class Transfer : public ImageListener {
public:
    // Called from the transfer thread, which is why every accessor takes the mutex.
    void OnProgress(int percent) override {
        std::lock_guard<std::mutex> guard(mutex_);
        progress_.push_back(percent);
    }
    void OnComplete(int status, const char* text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Results are counted, not just flagged, so tests can check that exactly one came.
        ++results_;
        status_ = status;
        // A null text is recorded as "<null>" so it can be told apart from an empty one.
        text_ = text ? text : "<null>";
    }
    // Waits for the result; false when none came.
    bool Wait() {
        // Returns false when waitFor gives up before any result arrives.
        return waitFor([&] {
            std::lock_guard<std::mutex> guard(mutex_);
            return results_ > 0;
        });
    }
    int results() {
        std::lock_guard<std::mutex> guard(mutex_);
        return results_;
    }
    int status() {
        std::lock_guard<std::mutex> guard(mutex_);
        return status_;
    }
    std::string text() {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    std::vector<int> progress() {
        std::lock_guard<std::mutex> guard(mutex_);
        return progress_;
    }

private:
    std::mutex mutex_;
    std::vector<int> progress_;
    int results_ = 0;
    // -1 until a result arrives.
    int status_ = -1;
    std::string text_;
};

// A missing file reads as an empty string, which is enough to fail the content checks.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Multi-megabyte contents are compared by their SHA-256 hex, so a mismatch prints 64 characters
// instead of the data.
std::string sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    // i*131 gives neighbouring bytes different values (0, 131, 6, ...). i/251 shifts the sequence
    // every 251 bytes, so a chunk written at the wrong offset does not match by accident.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

// Every regular file below `dir`, with its path.
void listFiles(const std::string& dir, std::vector<std::string>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        struct stat st {};
        // lstat does not follow symbolic links: a link is listed as a file and never walked into.
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) listFiles(full, out);
        else out.push_back(full);
    }
    ::closedir(d);
}

class MediaPeerTest : public PeerCoreFixture {
protected:
    void SetUp() override {
        pm::PeerSettings settings;
        // One token, bound to "alice", with the storage host running.
        settings.tokens = {{"tok-alice", "alice"}};
        settings.storage = true;
        StartWith(settings);
        ConnectAs("tok-alice");
        storage_ = peer_->storage();
        ASSERT_NE(storage_, nullptr);
        // Where alice's per-user folders and download partial files are expected.
        userCache_ = cache_ + "/alice/Cache/";
    }
    // Read-modify-write, so each test changes only the fields it names.
    void SetSettings(const std::function<void(NetSettings&)>& change) {
        NetSettings s = netSettings();
        change(s);
        setNetSettings(s);
    }
    // Downloads `url` into private conversation "u2" as an image.
    void Download(Transfer& t, const std::string& url, const char* target = "u2") {
        // Conversation type 1 and media type 1 land under "private/<target>/image/" in the
        // expectations below.
        im_download_media_file(target, 1, 1, url.c_str(), &t);
        ASSERT_TRUE(t.Wait());
    }
    std::vector<std::string> PartialFiles() {
        std::vector<std::string> files, partial;
        listFiles(userCache_, files);
        for (auto& f : files) {
            // Partial downloads are the only files ending in ".tmp".
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) partial.push_back(f);
        }
        return partial;
    }

    pm::StorageHost* storage_ = nullptr;
    std::string userCache_;
};

TEST_F(MediaPeerTest, UploadPostsTheCheckedFormAndAnswersTheDownloadAddress) {
    const std::string data = pattern(100 * 1024);
    Transfer t;
    // Conversation type 3 with media type 2: the host sees content type "audio_amr", while the
    // local copy goes under "group/u2/video/". The upload MIME name and the cache kind name come
    // from separate mappings.
    im_send_file("u2", 3, 2, data.data(), static_cast<std::int64_t>(data.size()), &t);
    ASSERT_TRUE(t.Wait());
    ASSERT_EQ(t.status(), 0) << t.text();

    // The host parsed token, key, file name and part type, and kept the exact bytes.
    auto requests = storage_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const pm::StorageRequest& up = requests[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.token.rfind("UPTOKEN-", 0), 0u);
    EXPECT_EQ(up.filename, up.key);
    // The key starts with the content type followed by "__QX-".
    EXPECT_EQ(up.key.rfind("audio_amr__QX-", 0), 0u) << up.key;
    EXPECT_EQ(up.content_type, "audio_amr");
    EXPECT_EQ(storage_->file(up.key), data);
    EXPECT_EQ(t.text(), storage_->url_of(up.key));

    // The service was asked for a token and then for the address of that key.
    std::vector<pm::LoggedPacket> queries;
    for (auto& p : peer_->packets()) {
        if (p.topic == "qnTkn" || p.topic == "qnUrl") queries.push_back(p);
    }
    // Exactly one token query followed by one address query, both using the GetQNdownloadUrlInput
    // message.
    ASSERT_EQ(queries.size(), 2u);
    GetQNdownloadUrlInput tokenAsk, urlAsk;
    ASSERT_TRUE(tokenAsk.ParseFromArray(queries[0].payload.data(), static_cast<int>(queries[0].payload.size())));
    ASSERT_TRUE(urlAsk.ParseFromArray(queries[1].payload.data(), static_cast<int>(queries[1].payload.size())));
    EXPECT_EQ(queries[0].topic, "qnTkn");
    EXPECT_EQ(tokenAsk.type(), 2);
    EXPECT_EQ(urlAsk.type(), 2);
    EXPECT_EQ(urlAsk.key(), up.key);

    // Progress: 1, 2, rising, never above 99 before the final 100.
    const auto progress = t.progress();
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[0], 1);
    EXPECT_EQ(progress[1], 2);
    EXPECT_EQ(progress.back(), 100);
    // Only the middle values are checked; the first two and the final 100 are checked above.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i], 99);
    }
    // The local copy sits in the user's folder for the conversation kind and media kind.
    EXPECT_EQ(readFile(userCache_ + "group/u2/video/" + up.key), data);
    for (const char* dir : {"group", "group/u2", "group/u2/video"}) {
        struct stat st {};
        ASSERT_EQ(::stat((userCache_ + dir).c_str(), &st), 0) << dir;
        // The folders are created with mode 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;  // the user's folders are the user's own
    }
    EXPECT_EQ(t.results(), 1);
}

TEST_F(MediaPeerTest, UploadRefusalsCarryTheHostsStatusAndReason) {
    struct Case {
        const char* name;
        int hostStatus;
        int code;
        const char* text;
    };
    // The host's HTTP status becomes the result code and its reason phrase becomes the text.
    for (const Case& c : {Case{"forbidden", 403, 403, "Forbidden"}, Case{"bad type", 415, 415, "Unsupported Media Type"}}) {
        SCOPED_TRACE(c.name);
        pm::StorageFaults f;
        f.upload_status = c.hostStatus;
        storage_->set_faults(f);
        const std::size_t before = peer_->packets().size();
        Transfer t;
        im_send_file("u2", 1, 1, "abc", 3, &t);
        ASSERT_TRUE(t.Wait());
        EXPECT_EQ(t.status(), c.code);
        EXPECT_EQ(t.text(), c.text);
        // No address is asked for after a refused upload.
        for (std::size_t i = before; i < peer_->packets().size(); ++i) EXPECT_NE(peer_->packets()[i].topic, "qnUrl");
        for (int p : t.progress()) EXPECT_LE(p, 99);
    }
    // An upload host that accepts no connection ends with 30002 naming it.
    const std::string endpoint = storage_->endpoint();
    // With the host stopped the connection fails, and the text must name the endpoint that was
    // tried.
    storage_->stop();
    Transfer t;
    im_send_file("u2", 1, 1, "abc", 3, &t);
    ASSERT_TRUE(t.Wait());
    EXPECT_EQ(t.status(), 30002);
    EXPECT_NE(t.text().find(endpoint), std::string::npos) << t.text();
}

TEST_F(MediaPeerTest, DownloadStoresTheFileOnceAndServesTheCachedCopyAfterwards) {
    const std::string data = pattern(300 * 1000);
    storage_->put("photo.jpg", data);
    Transfer first;
    // The "?v=1" query is dropped from the local file name.
    Download(first, storage_->url_of("photo.jpg") + "?v=1");
    ASSERT_EQ(first.status(), 0) << first.text();
    EXPECT_EQ(first.text(), userCache_ + "private/u2/image/photo.jpg");
    EXPECT_EQ(readFile(first.text()), data);
    // Downloads ask for identity encoding, so the stored bytes are the host's bytes.
    EXPECT_EQ(storage_->requests().at(0).accept_encoding, "identity");
    EXPECT_EQ(first.progress().back(), 100);
    EXPECT_TRUE(PartialFiles().empty());

    Transfer again;
    // The same address without its query maps to the same local path, so the cached copy is served
    // and the host gets no second request.
    Download(again, storage_->url_of("photo.jpg"));
    EXPECT_EQ(again.status(), 0);
    EXPECT_EQ(again.text(), first.text());
    EXPECT_EQ(storage_->requests().size(), 1u);  // no second request

    // Missing files and refused answers pass their status through and leave nothing behind.
    Transfer missing;
    Download(missing, storage_->url_of("nothing.jpg"));
    EXPECT_EQ(missing.status(), 404);
    Transfer tooLarge;
    // A 1000-byte limit makes the 300,000-byte download fail with 30002, leaving neither a file
    // nor a partial file.
    SetSettings([](NetSettings& s) { s.mediaMaxBytes = 1000; });
    storage_->put("big.bin", data);
    Download(tooLarge, storage_->url_of("big.bin"));
    EXPECT_EQ(tooLarge.status(), 30002);
    EXPECT_FALSE(pathExists(userCache_ + "private/u2/image/big.bin"));
    EXPECT_TRUE(PartialFiles().empty());
}

// Two downloads of one address at the same time never write into each other's file.
TEST_F(MediaPeerTest, ConcurrentDownloadsOfOneAddressBothYieldTheExactFile) {
    // At 3 MiB both downloads are likely to overlap, and they share one local path and one
    // partial-file name.
    const std::string data = pattern(3 << 20);
    storage_->put("same.jpg", data);
    Transfer a, b;
    im_download_media_file("u2", 1, 1, storage_->url_of("same.jpg").c_str(), &a);
    im_download_media_file("u2", 1, 1, storage_->url_of("same.jpg").c_str(), &b);
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
    ASSERT_EQ(a.status(), 0) << a.text();
    ASSERT_EQ(b.status(), 0) << b.text();
    EXPECT_EQ(a.text(), b.text());
    EXPECT_EQ(sha256(readFile(a.text())), sha256(data));
    EXPECT_TRUE(PartialFiles().empty());
}

// A cut transfer keeps its bytes only when the host takes ranges; the next attempt asks for the
// rest and the result is the exact file, also when the host restarts with a whole 200 answer.
TEST_F(MediaPeerTest, CutDownloadsResumeWithARangeOrStartAgain) {
    // 262,144 bytes, with the first attempt cut after 100,000 of them.
    const std::string data = pattern(256 * 1024);
    struct Case {
        const char* name;
        bool acceptRanges;
        bool ignoreRange;
        const char* expectedRange;  // of the second request
        int secondStatus;
    };
    // With ranges, the second request asks "bytes=100000-". A host that ignores the range answers
    // 200 with the whole file, and the result must still be exact. A host without ranges leaves no
    // partial file and gets no Range header.
    const Case cases[] = {
        {"resumed with 206", true, false, "bytes=100000-", 206},
        {"host restarts with 200", true, true, "bytes=100000-", 200},
        {"no ranges: nothing kept", false, false, "", 200},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new key per case, so the cached copy from an earlier case is not served instead.
        const std::string key = "clip" + std::to_string(++n) + ".3gp";
        storage_->put(key, data);
        pm::StorageFaults f;
        f.accept_ranges = c.acceptRanges;
        f.cut_after = 100000;
        storage_->set_faults(f);
        Transfer cut;
        Download(cut, storage_->url_of(key));
        EXPECT_EQ(cut.status(), 30002);
        const auto partial = PartialFiles();
        if (c.acceptRanges) {
            ASSERT_EQ(partial.size(), 1u);
            EXPECT_EQ(readFile(partial[0]), data.substr(0, 100000));
        } else {
            EXPECT_TRUE(partial.empty());
        }
        // -1 turns the cut off for the second attempt.
        f.cut_after = -1;
        f.ignore_range = c.ignoreRange;
        storage_->set_faults(f);
        Transfer resumed;
        Download(resumed, storage_->url_of(key));
        ASSERT_EQ(resumed.status(), 0) << resumed.text();
        const auto last = storage_->requests().back();
        EXPECT_EQ(last.range, c.expectedRange);
        EXPECT_EQ(last.status, c.secondStatus);
        EXPECT_EQ(sha256(readFile(resumed.text())), sha256(data));
        EXPECT_TRUE(PartialFiles().empty());
        EXPECT_EQ(cut.results(), 1);
        EXPECT_EQ(resumed.results(), 1);
    }
}

TEST_F(MediaPeerTest, CompressedAnswersAreNeverStoredCompressed) {
    const std::string data = pattern(50 * 1000);
    storage_->put("a.amr", data);
    pm::StorageFaults f;
    // The client asks for identity encoding, so this host sends plain bytes.
    f.gzip = pm::StorageFaults::kWhenAccepted;  // a host that compresses whenever it may
    storage_->set_faults(f);
    Transfer plain;
    Download(plain, storage_->url_of("a.amr"));
    ASSERT_EQ(plain.status(), 0) << plain.text();
    EXPECT_EQ(readFile(plain.text()), data);

    // A gzip body sent without being asked for fails with 30002, with "gzip" in the text.
    f.gzip = pm::StorageFaults::kAlways;  // one that compresses regardless: refused, nothing kept
    storage_->set_faults(f);
    storage_->put("b.amr", data);
    Transfer forced;
    Download(forced, storage_->url_of("b.amr"));
    EXPECT_EQ(forced.status(), 30002);
    EXPECT_NE(forced.text().find("gzip"), std::string::npos) << forced.text();
    EXPECT_FALSE(pathExists(userCache_ + "private/u2/image/b.amr"));
    EXPECT_TRUE(PartialFiles().empty());
}

TEST_F(MediaPeerTest, HttpsIsFetchedOnlyFromAHostTheTrustedAuthorityVouchesFor) {
    pm::StorageSettings tlsSettings;
    tlsSettings.tls = true;
    pm::StorageHost secure(tlsSettings), other(tlsSettings);
    ASSERT_TRUE(secure.start()) << secure.error();
    ASSERT_TRUE(other.start()) << other.error();
    const std::string data = pattern(70 * 1000);
    secure.put("s.jpg", data);
    // Writes the host's certificate to a file and makes it the only authority for media downloads.
    auto trust = [&](pm::StorageHost& host, const char* name) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << host.certificate_pem();
        SetSettings([&](NetSettings& s) { s.mediaCaFile = path; });
    };

    // With the other host's certificate trusted, verification fails during the handshake, so the
    // host logs no request.
    trust(other, "other.pem");
    Transfer refused;
    Download(refused, secure.url_of("s.jpg"));
    EXPECT_EQ(refused.status(), 30002);
    EXPECT_NE(refused.text().find("certificate"), std::string::npos) << refused.text();
    EXPECT_TRUE(secure.requests().empty());  // no request went out
    EXPECT_FALSE(pathExists(userCache_ + "private/u2/image/s.jpg"));

    // The right authority but a name the certificate does not carry: refused too.
    trust(secure, "secure.pem");
    std::string byAddress = secure.url_of("s.jpg");
    byAddress.replace(byAddress.find("localhost"), 9, "127.0.0.1");
    Transfer wrongName;
    Download(wrongName, byAddress);
    EXPECT_EQ(wrongName.status(), 30002);
    EXPECT_TRUE(secure.requests().empty());

    Transfer trusted;
    Download(trusted, secure.url_of("s.jpg"));
    ASSERT_EQ(trusted.status(), 0) << trusted.text();
    EXPECT_EQ(readFile(trusted.text()), data);
    secure.stop();
    other.stop();
}

TEST_F(MediaPeerTest, NamesFromOutsideStayInsideTheUsersCacheFolder) {
    const std::string data = "payload";
    struct Case {
        const char* name;
        const char* target;
        const char* key;  // stored at the host; the address ends in its encoded form
        std::string address;
    };
    // Host keys containing slashes; the addresses carry them percent-encoded.
    storage_->put("/..", data);
    storage_->put("a/..", data);
    storage_->put("n.jpg", data);
    const std::string base = "http://127.0.0.1:" + std::to_string(storage_->port());
    const Case cases[] = {
        {"target climbing out", "../x", "n.jpg", base + "/n.jpg"},
        {"target that is dot-dot", "..", "n.jpg", base + "/n.jpg"},
        {"encoded slash in the name", "u2", "/..", base + "/%2F.."},
        {"name that is dot-dot", "u3", "a/..", base + "/a%2F.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t;
        Download(t, c.address, c.target);
        ASSERT_EQ(t.status(), 0) << t.text();
        // realpath resolves symbolic links and "..", so the prefix check below is made on the real
        // location.
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(t.text().c_str(), resolved), nullptr);
        char root[PATH_MAX];
        ASSERT_NE(::realpath(userCache_.c_str(), root), nullptr);
        EXPECT_EQ(std::string(resolved).rfind(std::string(root) + "/private/", 0), 0u) << resolved;
        EXPECT_EQ(readFile(t.text()), data);
    }
    // Nothing was written next to the user's folders: below the cache directory only the
    // connection's own cache files sit outside them.
    std::vector<std::string> all;
    // Allowed files are direct children of cache_, files under docs_ whose path holds
    // "/alice/storage", and files under alice's cache folder.
    listFiles(root_, all);
    for (const auto& f : all) {
        // No further slash after the cache_ prefix means a direct child of cache_.
        const bool connectionCache = f.rfind(cache_ + "/", 0) == 0 && f.find('/', cache_.size() + 1) == std::string::npos;
        const bool store = f.rfind(docs_ + "/", 0) == 0 && f.find("/alice/storage") != std::string::npos;
        EXPECT_TRUE(connectionCache || store || f.rfind(userCache_, 0) == 0) << f;
    }
}

// A transfer still running when the core is reset has ended, once, before Reset returns.
TEST_F(MediaPeerTest, TransfersStillRunningAtResetEndOnce) {
    // 4 MiB, so the download is still running when Reset is called.
    const std::string data = pattern(4 << 20);
    storage_->put("big.jpg", data);
    Transfer t;
    im_download_media_file("u2", 1, 1, storage_->url_of("big.jpg").c_str(), &t);
    CClientCore::Instance().Reset();
    // Checked without Wait: Reset itself must have delivered the one result.
    EXPECT_EQ(t.results(), 1);
}

}  // namespace
