/*
 * Unit tests for the messaging core helpers and locks, each TEST building its own inputs and
 * checking results with gtest. File-system tests share a TempDir fixture that makes a fresh
 * directory under /tmp and deletes it afterwards, and isDir checks their results with stat. Digest
 * tests compare against fixed expected hex digests and check that split and reused CMd5 objects
 * match the one-shot form. Text, clock and name-table tests pin exact outputs including edge
 * cases, and the last test runs two threads through a ScopedLock.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "messaging/core_util.h"

using namespace Corvane;

namespace {

// Owns a directory made by mkdtemp, which replaces the six X characters with a unique suffix; the
// destructor removes the whole tree, so each test starts empty.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/pavo-util-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// True only when stat succeeds and the entry is a directory, so a missing path and a plain file
// both give false.
bool isDir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(std::string_view(c.input)), c.digest) << c.input;
}

TEST(Md5, IncrementalEqualsOneShotAcrossBlockBoundaries) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
    // The split points sit on and around the 64-byte block size and the 56-byte point where
    // padding needs a further block, and include empty first and last parts.
    for (std::size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 999u}) {
        CMd5 md5;
        md5.update(data.data(), split);
        md5.update(data.data() + split, data.size() - split);
        EXPECT_EQ(md5.finalHex(), md5Hex(data)) << split;
    }
    // One object digests "junk", is finished, then digests "abc"; matching the one-shot "abc"
    // digest shows that finalHex resets the state.
    CMd5 reused;
    reused.update("junk");
    (void)reused.finalHex();
    reused.update("abc");
    EXPECT_EQ(reused.finalHex(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Files, MakeDirectoriesCreatesOnlyLevelsFollowedBySlash) {
    TempDir t;
    // Without a trailing slash "c" is taken as a final name, so only "a" and "b" are created; the
    // next call, ending in "/", creates "c" too.
    EXPECT_TRUE(makeDirectories(t.path + "/a/b/c", 0700));
    EXPECT_TRUE(isDir(t.path + "/a"));
    EXPECT_TRUE(isDir(t.path + "/a/b"));
    EXPECT_FALSE(pathExists(t.path + "/a/b/c"));
    EXPECT_TRUE(makeDirectories(t.path + "/a/b/c/", 0700));
    EXPECT_TRUE(isDir(t.path + "/a/b/c"));
    struct stat st;
    ASSERT_EQ(::stat((t.path + "/a/b/c").c_str(), &st), 0);
    // Masking with 0777 compares only the permission bits against the requested mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, MakeDirectoriesFailures) {
    TempDir t;
    // One 1100-character level pushes the path past the 1024-character limit.
    EXPECT_FALSE(makeDirectories(t.path + "/" + std::string(1100, 'x') + "/", 0700));
    std::ofstream(t.path + "/file") << "x";
    // "file" is a regular file, so the level below it cannot be created and the call must fail.
    EXPECT_FALSE(makeDirectories(t.path + "/file/sub/", 0700));
}

TEST(Files, StoreDirectoriesListsOnlyFoldersWithAStore) {
    TempDir t;
    ASSERT_TRUE(makeDirectories(t.path + "/u1/", 0700));
    ASSERT_TRUE(makeDirectories(t.path + "/u2/", 0700));
    // u3 holds a directory named storage rather than a file, and the top-level storage file is in
    // no sub-directory, so only u1 qualifies.
    ASSERT_TRUE(makeDirectories(t.path + "/u3/storage/", 0700));  // a folder named storage is no store
    std::ofstream(t.path + "/u1/storage") << "db";
    std::ofstream(t.path + "/storage") << "db";
    std::vector<std::string> names;
    EXPECT_TRUE(storeDirectories(t.path, names));
    EXPECT_EQ(names, std::vector<std::string>{"u1"});
    // A directory that does not exist makes the listing fail.
    EXPECT_FALSE(storeDirectories(t.path + "/missing", names));
}

TEST(Files, SafePathComponent) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {{"user42", true}, {"", false},       {".", false},         {"..", false},
                 {"a/b", false},   {"/", false},      {std::string("a\0b", 3), false},
                 {"...", true},    {"a.b", true}};
    // "..." and "a.b" pass because only the exact names "." and ".." are rejected; the NUL case
    // uses the three-argument string constructor to keep the embedded byte.
    for (const auto& c : cases) EXPECT_EQ(isSafePathComponent(c.name), c.safe) << c.name;
}

// Each case checks the expected folder and also that the result is itself a safe component, so
// empty, "..", slash-bearing and 256-byte ids all map to one usable path level.
TEST(Files, UserFolderNames) {
    const std::string longId(256, 'u');
    struct Case {
        std::string id;
        std::string folder;
    } cases[] = {{"alice", "alice"},
                 {"a.b", "a.b"},
                 {std::string(255, 'u'), std::string(255, 'u')},
                 {"b/../x", "~" + md5Hex("b/../x")},
                 {"..", "~" + md5Hex("..")},
                 {"", "~" + md5Hex("")},
                 {std::string("a\0b", 3), "~" + md5Hex(std::string("a\0b", 3))},
                 {longId, "~" + md5Hex(longId)},
                 // A plain name in the shape of a mapped one gets a folder of its own too: "~" and the
                 // digest of "b/../x" is the folder of that user, not of the one named like it.
                 {"~" + md5Hex("b/../x"), "~" + md5Hex("~" + md5Hex("b/../x"))},
                 // Any other name that begins with "~" cannot be a mapped one: it keeps the folder
                 // named after it, which stores made before hold.
                 {"~", "~"},
                 {"~alice", "~alice"},
                 {"~" + std::string(31, 'a'), "~" + std::string(31, 'a')},
                 {"~" + std::string(33, 'a'), "~" + std::string(33, 'a')},
                 {"~" + std::string(32, 'A'), "~" + std::string(32, 'A')},
                 {"~" + std::string(31, 'a') + "g", "~" + std::string(31, 'a') + "g"},
                 {"~" + std::string(32, '0'), "~" + md5Hex("~" + std::string(32, '0'))},
                 {"a~", "a~"}};
    for (const auto& c : cases) {
        EXPECT_EQ(userFolderName(c.id), c.folder) << c.id;
        EXPECT_TRUE(isSafePathComponent(userFolderName(c.id))) << c.id;
    }
}

TEST(Text, ReplaceAll) {
    std::string s = "a-b--c";
    EXPECT_EQ(replaceAll(s, "-", "_"), 3);
    EXPECT_EQ(s, "a_b__c");
    std::string grow = "aa";
    // Trace: replacing at 0 gives "aaa", searching resumes at 2 and gives "aaaa", then resumes at
    // 4 and ends, so the count is 2.
    EXPECT_EQ(replaceAll(grow, "a", "aa"), 2);  // continues after each inserted replacement
    EXPECT_EQ(grow, "aaaa");
    std::string none = "abc";
    EXPECT_EQ(replaceAll(none, "", "x"), 0);
    EXPECT_EQ(none, "abc");
}

TEST(Text, CutAfterLastBrace) {
    EXPECT_EQ(cutAfterLastBrace(std::string_view(R"({"a":{"b":1}}garbage)")), R"({"a":{"b":1}})");
    EXPECT_EQ(cutAfterLastBrace(std::string_view("no braces")), "no braces");
    EXPECT_EQ(cutAfterLastBrace(std::string_view("")), "");
}

TEST(Text, DecimalAndTagsAndHostPort) {
    EXPECT_EQ(decimalToInt64(""), 0);
    EXPECT_EQ(decimalToInt64("1449446400123"), 1449446400123LL);
    // Spaces inside the tags are trimmed; a missing close tag or open tag gives an empty result.
    EXPECT_EQ(betweenTags("<navi><server> 1.2.3.4:80 </server></navi>", "<server>", "</server>"), "1.2.3.4:80");
    EXPECT_EQ(betweenTags("<a>x", "<a>", "</a>"), "");
    EXPECT_EQ(betweenTags("x</a>", "<a>", "</a>"), "");
    EXPECT_EQ(betweenTags("</a><a>y</a>", "<a>", "</a>"), "y");

    std::string host;
    int port = 7;
    hostAndPort("example.test:8443", &host, port);
    EXPECT_EQ(host, "example.test");
    EXPECT_EQ(port, 8443);
    port = 7;
    // Without a colon the port keeps its earlier value 7.
    hostAndPort("plainhost", &host, port);
    EXPECT_EQ(host, "plainhost");
    EXPECT_EQ(port, 7);
    // A null host pointer skips the host; digits stop at the second colon, so the port becomes 1.
    hostAndPort("h:1:2", nullptr, port);
    EXPECT_EQ(port, 1);
}

TEST(Text, SortIdsByteOrder) {
    std::vector<std::string> ids{"b", "B", "a10", "a2", ""};
    sortIds(ids);
    // Byte order puts "" first, upper-case 'B' (0x42) before lower-case 'a' (0x61), and "a10"
    // before "a2" because '1' < '2'.
    EXPECT_EQ(ids, (std::vector<std::string>{"", "B", "a10", "a2", "b"}));
}

TEST(Clock, NowAndSleep) {
    std::int64_t start = nowMillis();
    // The lower bound checks that the clock counts milliseconds, not seconds, since 1970.
    EXPECT_GT(start, 1400000000000LL);
    sleepMillis(5);
    EXPECT_GE(nowMillis() - start, 5);
}

TEST(Names, Tables) {
    struct Media {
        int type;
        const char* mime;
        const char* kind;
    } media[] = {{1, "image_jpeg", "image"}, {2, "audio_amr", "video"}, {3, "video_3gpp", "audio"},
                 {4, "text_plain", "file"},  {0, "text_plain", "image"}, {9, "text_plain", "image"}};
    // Types 2 and 3 map to opposite names in the two tables, and the unknown types 0 and 9 fall
    // back to text_plain and image.
    for (const auto& m : media) {
        EXPECT_STREQ(uploadMimeName(m.type), m.mime) << m.type;
        EXPECT_STREQ(cacheKindName(m.type), m.kind) << m.type;
    }
    struct Conv {
        int type;
        const char* name;
    } convs[] = {{1, "private"}, {2, "discussion"}, {3, "group"}, {4, "chatroom"},
                 {5, "reception"}, {6, "private"},  {0, "private"}};
    for (const auto& c : convs) EXPECT_STREQ(conversationCacheName(c.type), c.name) << c.type;
}

TEST(Names, MediaFileName) {
    std::string name = mediaFileName("img");
    // rfind starting at 0 can only match at position 0, which makes it a prefix test.
    ASSERT_EQ(name.rfind("img__QX-", 0), 0u) << name;
    // img__QX-YYYY-MM-DD_<r>_<seconds>
    std::string rest = name.substr(8);
    // After the 8-character "img__QX-", rest begins with "YYYY-MM-DD_", so the dashes sit at 4 and
    // 7 and the underscore at 10; the random number runs from 11 to the next underscore.
    ASSERT_GE(rest.size(), 10u);
    EXPECT_EQ(rest[4], '-');
    EXPECT_EQ(rest[7], '-');
    EXPECT_EQ(rest[10], '_');
    std::size_t second = rest.find('_', 11);
    ASSERT_NE(second, std::string::npos);
    int r = std::stoi(rest.substr(11, second - 11));
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 888);
    long secs = std::stol(rest.substr(second + 1));
    // Both values read the clock at different moments, so a drift of up to 5 seconds is allowed.
    EXPECT_NEAR(secs, static_cast<long>(nowMillis() / 1000), 5);
}

#include <thread>

#include "messaging/core_mutex.h"

// Each of two threads adds 20000 under the lock; lost increments without mutual exclusion would
// leave the total below 40000.
TEST(Mutex, ScopedLockSerialisesWriters) {
    Corvane::Mutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            Corvane::ScopedLock guard(mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}
