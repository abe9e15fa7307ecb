/*
 * Pins the behaviour of the CXml cursor wrapper and its free conversion helpers. The cases cover
 * building and printing a document, parsing text and walking it with cursors that share one
 * document, and the defaults answered when there is no cursor. The number and text conversions are
 * checked against tables. A second group feeds received-style text to decode: nesting past
 * xml_max_depth, markup that hides closing tags from a naive count, and text ending on the last
 * readable page, which guarded_text maps so an over-read faults. Strings returned by the library
 * pass through take, which copies and frees them.
 */
#include "videokit_runtime/xml.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies a library-allocated string into a std::string and calls kit::mem_free on it, so each
// expectation compares by value without leaking. A null pointer becomes the text "(null)", so a
// null result shows readably in a failed expectation.
std::string take(char* p) {
    if (!p) return "(null)";
    std::string s(p);
    kit::mem_free(p);
    return s;
}

TEST(Xml, BuiltBodyPrintsByteForByte) {
    CXml x;
    x.new_root("Message", "1.0", "utf-8", "");
    // Attributes print in the order they were set, Ver then Seq, and the int form writes -7 as -7.
    x.set_attribute("Ver", "2.0").set_attribute_int("Seq", -7);
    // new_child moves the cursor down to the new element and get_parent moves it back up. After
    // Code gets 257 the cursor climbs to Header and adds Empty, and the two final get_parent calls
    // return it to Message.
    x.new_child("Header").new_child("Code").set_int(257).get_parent().new_child("Empty").get_parent().get_parent();
    // Text given to new_child is escaped on output: <, & and the double quote become entity
    // references, as the expected Body line shows.
    x.new_child("Body", "a<b & \"c\"").get_parent();
    x.new_child("Flag").set_bool(false).get_parent();
    // No get_parent follows, so the cursor stays on Ratio; encode still prints the whole document
    // from its root.
    x.new_child("Ratio").set_double(2.5);
    // The expected text fixes the format: a declaration line, four spaces of indent per level, a
    // childless element as <Empty />, false as 0 and a double with ten decimals.
    const std::string expect =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<Message Ver=\"2.0\" Seq=\"-7\">\n"
        "    <Header>\n"
        "        <Code>257</Code>\n"
        "        <Empty />\n"
        "    </Header>\n"
        "    <Body>a&lt;b &amp; &quot;c&quot;</Body>\n"
        "    <Flag>0</Flag>\n"
        "    <Ratio>2.5000000000</Ratio>\n"
        "</Message>\n";
    EXPECT_EQ(take(x.encode()), expect);
}

TEST(Xml, StandaloneAndRootRules) {
    CXml x;
    // A non-empty standalone value adds standalone="yes" to the declaration, and an element with
    // neither children nor text prints in the short form.
    x.new_root("R", "1.0", "utf-8", "yes");
    EXPECT_EQ(take(x.encode()), "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<R />\n");
    CXml y;
    // A null standalone makes new_root fail and leaves the cursor invalid, so the document stays
    // empty and encode answers nullptr.
    EXPECT_FALSE(y.new_root("R", "1.0", "utf-8", nullptr).valid());
    EXPECT_EQ(y.encode(), nullptr);  // untouched, empty document
}

TEST(Xml, DecodeReadAndRoundTrip) {
    const char* text =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<Message>\n"
        "    <Status code=\"3\" name=\"cam\">&quot;12&quot;</Status>\n"
        "    <Item>x</Item>\n"
        "    <Item>y</Item>\n"
        "</Message>\n";
    CXml x;
    x.new_root("Old", "1.0", "utf-8", "");
    void* before = x.cursor();
    ASSERT_EQ(x.decode(text), 0);
    EXPECT_EQ(x.cursor(), before);  // decode does not move the cursor
    // get_root moves the cursor to the parsed root; without it the cursor keeps the value it had
    // before decode.
    x.get_root();
    ASSERT_TRUE(x.valid());
    // The round trip holds because the input uses the same declaration and four-space indent that
    // the printer writes.
    EXPECT_EQ(take(x.encode()), text);  // parse then print gives the same bytes
    CXml item = x;  // copies share the document, cursors move alone
    ASSERT_TRUE(item.first_child("Item"));
    EXPECT_EQ(take(item.get_string()), "x");
    ASSERT_TRUE(item.next_sibling("Item"));
    EXPECT_EQ(take(item.get_string()), "y");
    // A failed next_sibling leaves the cursor where it was, so the string read next is still y.
    EXPECT_FALSE(item.next_sibling("Item"));
    EXPECT_EQ(take(item.get_string()), "y");
    ASSERT_TRUE(x.first_child("Status"));
    // get_int reads through the enclosing double quotes: the entity-decoded content "12" yields
    // 12, as in the quote rows of the get_string table.
    EXPECT_EQ(x.get_int(-1), 12);
    EXPECT_EQ(x.get_attribute_int("code", -1), 3);
    // With a cursor present, a missing attribute answers the given default; with no cursor
    // get_attribute_int answers 0 instead.
    EXPECT_EQ(x.get_attribute_int("missing", -1), -1);
    EXPECT_EQ(take(x.get_attribute("name")), "cam");
    // Names and values are joined in document order, each followed by a slash.
    EXPECT_EQ(take(x.document()->get_all_attribute(x.cursor())), "code/3/name/cam/");
    // Malformed, empty and null input each return -1, while a lone empty-element tag is a whole
    // document.
    EXPECT_EQ(x.decode("<a><b></a>"), -1);
    EXPECT_EQ(x.decode(""), -1);
    EXPECT_EQ(x.decode("<a/>"), 0);  // no trailing line break needed
    EXPECT_EQ(x.decode(nullptr), -1);
}

TEST(Xml, NoCursorAnswersDefaults) {
    CXml x;
    // With no document every reader answers without touching one: get_int and get_bool give their
    // defaults, child_count and get_attribute_int give 0, and writers do nothing.
    EXPECT_FALSE(x.valid());
    EXPECT_EQ(x.get_attribute_int("a", 5), 0);  // 0, not the default
    EXPECT_EQ(x.get_int(5), 5);
    EXPECT_TRUE(x.get_bool(true));
    EXPECT_EQ(x.child_count(), 0);
    EXPECT_EQ(x.get_string(), nullptr);
    EXPECT_FALSE(x.first_child("a"));
    x.new_child("a").set_int(3);  // nothing happens
    EXPECT_EQ(x.encode(), nullptr);
}

TEST(Xml, GetStringAndGetBoolTable) {
    // Each row is one element body with what get_string, get_bool(false) and get_int(-1) must
    // answer for it.
    struct row {
        const char* body;  // element content; nullptr: no text at all
        const char* string;
        int bool_default_false;  // get_bool(false)
        int as_int;              // get_int(-1)
    };
    // One pair of enclosing double quotes is stripped only when the body starts and ends with one
    // and has at least two characters, so a lone quote or a missing closing quote is kept.
    // get_bool(false) is false only for False in either case shown and for no text; 0, off and no
    // read as true. get_int gives 0 for non-numeric text but the default when there is no text.
    const row rows[] = {
        {"\"12\"", "12", 1, 12},
        {"\"12", "\"12", 1, 0},
        {"\"\"", "", 1, 0},
        {"\"", "\"", 1, 0},
        {"abc\"", "abc\"", 1, 0},
        {"False", "False", 0, 0},
        {"\"FALSE\"", "FALSE", 0, 0},
        {"0", "0", 1, 0},
        {"off", "off", 1, 0},
        {"no", "no", 1, 0},
        {"-42", "-42", 1, -42},
        {nullptr, nullptr, 0, -1},
    };
    for (const auto& r : rows) {
        // A null body makes an element with no text node at all, which differs from an empty
        // quoted body.
        std::string doc = r.body ? std::string("<v>") + r.body + "</v>" : "<v></v>";
        CXml x;
        ASSERT_EQ(x.decode(doc.c_str()), 0) << doc;
        x.get_root();
        char* s = x.get_string();
        if (r.string)
            EXPECT_EQ(take(s), r.string) << doc;
        else
            EXPECT_EQ(s, nullptr) << doc;
        EXPECT_EQ(x.get_bool(false), r.bool_default_false != 0) << doc;
        EXPECT_EQ(x.get_int(-1), r.as_int) << doc;
    }
}

TEST(Xml, LongNumbers) {
    std::string digits(150, '1');
    CXml x;
    // 98 zeros then 42 fill exactly 100 characters, so the trailing 999 lies beyond what get_int
    // reads and the value is 42, not 42999.
    ASSERT_EQ(x.decode(("<v>" + std::string(98, '0') + "42" + "999</v>").c_str()), 0);
    x.get_root();
    EXPECT_EQ(x.get_int(0), 42);  // only the first 100 characters count
    ASSERT_EQ(x.decode("<v>1234567890123</v>"), 0);
    x.get_root();
    // 1234567890123 exceeds 32 bits, so it is read through the document's get_int64 with an
    // int64_t default.
    EXPECT_EQ(x.document()->get_int64(x.cursor(), int64_t(0)), 1234567890123LL);
}

TEST(Xml, IntToStringTable) {
    struct row {
        int64_t v;
        int size;
        int base;
        int result;
        const char* text;  // nullptr: nothing written
        bool wide;
    };
    // On success the result counts the digits plus the terminator: 255 in base 16 gives FF and 3.
    // A short buffer gives the negated size needed; -2147483648 needs 12 bytes, so size 11 gives
    // -12. Base 8 gives 0 and writes nothing. Wide rows go through int64_to_string.
    const row rows[] = {
        {0, 2, 10, 2, "0", false},
        {0, 1, 10, -2, nullptr, false},
        {255, 3, 16, 3, "FF", false},
        {255, 9, 8, 0, nullptr, false},
        {5, 4, 2, 4, "101", false},
        {-12, 4, 10, 4, "-12", false},
        {INT_MIN, 12, 10, 12, "-2147483648", false},
        {INT_MIN, 11, 10, -12, nullptr, false},
        {INT64_MIN, 21, 10, 21, "-9223372036854775808", true},
    };
    for (const auto& r : rows) {
        char buf[32];
        // The z fill shows whether anything was written: a failing call must leave the first byte
        // untouched.
        std::memset(buf, 'z', sizeof buf);
        const int got = r.wide ? int64_to_string(r.v, buf, r.size, r.base)
                               : int_to_string(static_cast<int32_t>(r.v), buf, r.size, r.base);
        EXPECT_EQ(got, r.result) << r.v;
        if (r.text)
            EXPECT_STREQ(buf, r.text);
        else
            EXPECT_EQ(buf[0], 'z');
    }
    // With no buffer the call still reports -2, the negated size that the text 1 would need.
    EXPECT_EQ(int_to_string(1, nullptr, 10, 10), -2);
}

TEST(Xml, DoubleToStringTable) {
    struct row {
        double v;
        int size;
        int decimals;
        int result;
        const char* text;
    };
    // The result follows the integer table: characters plus terminator, or the negated need when
    // size is short (-0.25 with two decimals needs 6). Zero decimals still keep the point, digits
    // are truncated, and the integer part is clamped to the 32-bit range, so 1e12 prints as
    // 2147483647.
    const row rows[] = {
        {2.5, 30, 10, 13, "2.5000000000"},
        {-0.25, 10, 2, 6, "-0.25"},
        {3.0, 10, 0, 3, "3."},
        {1.99, 10, 1, 4, "1.9"},  // truncation, never rounding
        {-0.25, 5, 2, -6, nullptr},
        {1e12, 30, 2, 14, "2147483647.00"},    // clamped to 32 bits
        {-1e12, 30, 1, 14, "-2147483648.0"},
    };
    for (const auto& r : rows) {
        char buf[32] = "untouched";
        EXPECT_EQ(double_to_string(buf, r.size, r.decimals, r.v), r.result) << r.v;
        EXPECT_STREQ(buf, r.text ? r.text : "untouched") << r.v;
    }
    char buf[8];
    // A null buffer, a zero size or negative decimals answer 0 instead of a size.
    EXPECT_EQ(double_to_string(nullptr, 8, 1, 1.0), 0);
    EXPECT_EQ(double_to_string(buf, 0, 1, 1.0), 0);
    EXPECT_EQ(double_to_string(buf, 8, -1, 1.0), 0);
}

TEST(Xml, TextNodesAndChildren) {
    CXml x;
    ASSERT_EQ(x.decode("<r>x<b /></r>"), 0);
    x.get_root();
    // The text x and the element b both count as children of r.
    EXPECT_EQ(x.child_count(), 2);
    xml_r doc = x.document();
    void* first = doc->first_child(x.cursor(), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(doc->get_name(first), "x");  // the text node
    // child_count on a text node answers -1, which separates it from an element with zero
    // children.
    EXPECT_EQ(doc->child_count(first), -1);
    EXPECT_EQ(doc->first_child(first, nullptr), nullptr);  // not an element
    // set_string appends a second text node.
    CXml y;
    // The chain shows set_string returns the cursor object; get_string then reads only the first
    // of the two text nodes.
    y.new_root("v", "1.0", "utf-8", "").set_string("a").set_string("b");
    EXPECT_EQ(y.child_count(), 2);
    EXPECT_EQ(take(y.get_string()), "a");
}

TEST(Xml, FindAllWalksInDocumentOrder) {
    CXml x;
    ASSERT_EQ(x.decode("<r><x id=\"1\"><x id=\"2\" /></x><y><x id=\"3\">t</x></y></r>"), 0);
    x.get_root();
    xml_r doc = x.document();
    void* scope = nullptr;
    void* resume = nullptr;
    std::string ids;
    // find_all keeps its place in scope and resume between calls and resumes after the last match.
    // Searching for X finds the x elements, so the name match ignores case; ids 1, 2, 3 show a
    // depth-first walk of the subtree.
    void* n = doc->find_all(x.cursor(), "X", &scope, &resume);
    while (n) {
        ids += take(doc->get_attribute(n, "id"));
        n = doc->find_all(n, "X", &scope, &resume);
    }
    // When the walk ends, both scope and resume are set back to nullptr.
    EXPECT_EQ(ids, "123");
    EXPECT_EQ(scope, nullptr);
    EXPECT_EQ(resume, nullptr);
    CXml t;
    ASSERT_EQ(t.decode("<r>text<x /></r>"), 0);
    t.get_root();
    // Under a root whose first child is a text node find_all returns nullptr, though an x element
    // follows it.
    EXPECT_EQ(t.document()->find_all(t.cursor(), "x", &scope, &resume), nullptr);
}

TEST(Xml, AllAttributesAreBoundedToTheirBlock) {
    std::string doc = "<r";
    for (int i = 0; i < 200; ++i) doc += " attr" + std::to_string(i) + "=\"value\"";
    doc += " e=\"\" />";
    CXml x;
    ASSERT_EQ(x.decode(doc.c_str()), 0);
    x.get_root();
    std::string all = take(x.document()->get_all_attribute(x.cursor()));
    EXPECT_EQ(all.size(), 1023u);  // cut, terminated inside the 1024 bytes
    EXPECT_EQ(all.rfind("attr0/value/attr1/", 0), 0u);
    CXml y;
    ASSERT_EQ(y.decode("<r a=\"\" b=\"2\" />"), 0);
    y.get_root();
    // An empty attribute value appears as a single space, so the slash-separated text keeps one
    // field per value.
    EXPECT_EQ(take(y.document()->get_all_attribute(y.cursor())), "a/ /b/2/");
}

TEST(Xml, ConversionsOfCountedText) {
    // text_to_int_n reads only the given count, 3 characters giving 123; text_to_real_n stops at
    // the first non-numeric character; text_compare_nocase orders a proper prefix first and
    // ignores case.
    EXPECT_EQ(text_to_int_n("123456", 3), 123);
    EXPECT_DOUBLE_EQ(text_to_real_n("2.75xyz", 7), 2.75);
    EXPECT_EQ(text_compare_nocase("ab", 2, "abc", 3), -1);
    EXPECT_EQ(text_compare_nocase("abc", 3, "ab", 2), 1);
    EXPECT_EQ(text_compare_nocase("ABC", 3, "abc", 3), 0);
}

}  // namespace

namespace {

// Builds levels copies of open followed by levels copies of close, so nested("<a>", "</a>", 2)
// gives <a><a></a></a>, and an empty close gives unclosed nesting.
std::string nested(const std::string& open, const std::string& close, int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

// A text that ends on the last byte of a readable page, the next page being
// unreadable: a read past its terminator faults, also inside the parser
// library, which no sanitizer watches.
class guarded_text {
public:
    explicit guarded_text(const std::string& s) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t need = s.size() + 1;
        // Rounds the text plus terminator up to whole pages and adds one page to protect; with
        // 4096-byte pages and a need of 10, size_ is 8192.
        size_ = ((need + page - 1) / page + 1) * page;
        void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // If mmap or mprotect fails the constructor returns with text_ still null, which callers
        // check; the destructor unmaps whenever base_ was set.
        if (base == MAP_FAILED) return;
        base_ = static_cast<char*>(base);
        char* guard = base_ + size_ - page;
        if (mprotect(guard, page, PROT_NONE) != 0) return;
        // The terminator lands on the last byte before the protected page.
        text_ = guard - need;
        std::memcpy(text_, s.c_str(), need);
    }
    ~guarded_text() {
        if (base_) munmap(base_, size_);
    }
    // Copying is deleted so only one object unmaps the region.
    guarded_text(const guarded_text&) = delete;
    guarded_text& operator=(const guarded_text&) = delete;
    const char* get() const { return text_; }

private:
    char* base_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

TEST(XmlReceived, DeepNestingIsRefusedBeforeParsing) {
    CXml x;
    // Hundreds of kilobytes of nesting: the parser alone would exhaust the stack.
    EXPECT_EQ(x.decode(nested("<a>", "</a>", 100000).c_str()), -1);
    // Openings with no closings are refused as well.
    EXPECT_EQ(x.decode(nested("<a>", "", 200000).c_str()), -1);
    // The bound itself is accepted and read in full.
    ASSERT_EQ(x.decode(nested("<a>", "</a>", xml_max_depth).c_str()), 0);
    // The root counts as one level and each successful first_child adds one, so levels reaches
    // xml_max_depth only if every level was parsed.
    int levels = x.get_root().valid() ? 1 : 0;
    while (x.first_child("a")) ++levels;
    EXPECT_EQ(levels, xml_max_depth);
    EXPECT_EQ(x.decode(nested("<a>", "</a>", xml_max_depth + 1).c_str()), -1);
}

TEST(XmlReceived, MarkupThatHidesAClosingTagStillCountsItsLevels) {
    // Each text nests as deeply as the parser would read it, though it shows
    // more closing tags (or fewer opening ones) to a naive count.
    const int deep = xml_max_depth + 10;
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"quoted empty-element mark", nested("<a x=\"/>\">", "</a>", deep)},
        {"single-quoted closing tag", nested("<a x='</a>'>", "</a>", deep)},
        {"comment holding a closing tag", nested("<a><!--</a>-->", "</a>", deep)},
        {"CDATA holding a closing tag", nested("<a><![CDATA[</a>]]>", "</a>", deep)},
        {"closing tag swallowed by a broken UTF-8 lead",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>" + nested("<a>\xE4</a>", "", deep)},
        {"quote swallowed by a broken UTF-8 lead", nested("<a x=\"\xE4\"/>\">", "</a>", deep)},
    };
    for (const auto& c : cases) {
        // The depth check is tested on its own with an explicit length as well as through decode,
        // and both must refuse each case.
        ASSERT_FALSE(xml_depth_within(c.text.data(), c.text.size())) << c.what;
        CXml x;
        EXPECT_EQ(x.decode(c.text.c_str()), -1) << c.what;
    }
}

TEST(XmlReceived, OrdinaryDocumentsPass) {
    // 5000 sibling channels give a long document only three levels deep, so length alone must not
    // cause a refusal.
    std::string wide = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message>";
    for (int i = 0; i < 5000; ++i) wide += "<Channel" + std::to_string(i) + " Name=\"c\"><Video Support=\"1\"/></Channel" +
                                         std::to_string(i) + ">";
    wide += "</Message>";
    // Quoted >, comments, CDATA and a DOCTYPE must not disturb the depth count for ordinary text.
    const std::string docs[] = {
        wide,
        "<!DOCTYPE x><r a='1' b = \"x > y\"><!-- <b> --><![CDATA[ <c> ]]>t&amp;u</r>",
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<r>\xE4\xB8\xAD\xE6\x96\x87</r>",
        "<r><a/><b /><c></c></r>",
    };
    for (const auto& d : docs) {
        EXPECT_TRUE(xml_depth_within(d.data(), d.size())) << d.substr(0, 80);
        CXml x;
        EXPECT_EQ(x.decode(d.c_str()), 0) << d.substr(0, 80);
    }
}

TEST(XmlReceived, TextEndingInsideAMultiByteCharacterIsReadWithinBounds) {
    // Each declares or defaults to UTF-8 and ends on the first byte of a
    // multi-byte character.
    const struct {
        std::string text;
        int result;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\" ?><a>\xE4", -1},
        {"<?xml version=\"1.0\" encoding=\"utf-8\" ?><a b=\"\xF0", -1},
        {"<a>x</a>\xE4", 0},
    };
    for (const auto& c : cases) {
        // Reading the byte after the terminator would fault; in the third case a cut character
        // after a complete root still decodes to 0.
        guarded_text text(c.text);
        ASSERT_NE(text.get(), nullptr);
        CXml x;
        EXPECT_EQ(x.decode(text.get()), c.result) << c.text;
    }
}

// Every new document registers the class again; documents are made on many
// threads at once (concurrent device logins). Under the thread sanitizer a
// registration that stores into the linked tables again shows as a race.
TEST(Xml, DocumentsMadeOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // parsed is atomic because four threads add to it; 4 threads times 50 documents gives the
    // expected 200.
    std::atomic<int> parsed{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&parsed] {
            for (int i = 0; i < 50; ++i) {
                CXml xml;
                if (xml.decode("<a n=\"1\"/>") == 0) parsed.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(parsed.load(), 200);
}
