/*
 * Unit tests for the envelope writer and reply reader. The fixture installs fixed namespaces and a
 * fixed server word. Reply bodies are built the way the transport hands them over, with leading
 * line breaks, and the tests check printed text, returned pairs and describe(). The cases cover
 * golden formatting, namespace choice, bool reading rules, the code readers, the depth of the
 * named walk, and fault text extraction.
 */
#include "videokit_websvc/soap.h"

#include <gtest/gtest.h>

#include "videokit_websvc/codes.h"
#include "videokit_websvc/settings.h"

using namespace websvc;

namespace {

// The settings are captured when the fixture is built and restored in TearDown, so the
// process-wide changes made here do not reach other tests. ns2 already ends in a slash, so
// normalising leaves both namespaces as written.
struct soap_fixture : ::testing::Test {
    websvc_settings_t saved = websvc_settings();
    void SetUp() override {
        websvc_settings_t s = saved;
        s.ns1 = "urn:example:ns1";
        s.ns2 = "urn:example:ns2/";
        s.server_word = "SRVWORD";
        set_websvc_settings(s);
    }
    void TearDown() override { set_websvc_settings(saved); }
};

// The body of a reply as the transport hands it over: from the blank line's CR LF on.
std::string reply(const std::string& result_inner, const std::string& op = "Op") {
    // result_inner goes straight inside <op>Response, so callers pass the whole <OpResult>
    // element, or nothing to leave the result out. The response namespace is always ns1.
    return "\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Body><" + op + "Response xmlns=\"urn:example:ns1\">" + result_inner + "</" + op +
           "Response></soap:Body></soap:Envelope>";
}

// The golden text pins the formatting: the declaration has a space before "?>", indentation is
// four spaces, and a null text prints self-closed as "<pass />".
TEST_F(soap_fixture, GoldenSignInEnvelope) {
    CXml doc;
    write_envelope("AuthenticateV2", doc, 0);
    add_child(doc, "name", "u");
    add_child(doc, "pass", nullptr);
    EXPECT_EQ(print_document(doc),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "    <soap:Body>\n"
              "        <AuthenticateV2 xmlns=\"urn:example:ns1\">\n"
              "            <name>u</name>\n"
              "            <pass />\n"
              "        </AuthenticateV2>\n"
              "    </soap:Body>\n"
              "</soap:Envelope>\n");
}

TEST_F(soap_fixture, NamespaceChoiceAndIntChildren) {
    struct {
        int choice;
        const char* ns;
    } cases[] = {{0, "urn:example:ns1"}, {1, "urn:example:ns2/"}, {2, "urn:example:ns1"}, {7, "urn:example:ns1"}};
    for (const auto& c : cases) {
        CXml doc;
        write_envelope("GetDeviceTransferConfig", doc, c.choice);
        // -1 checks that negative values are written with their sign, and the empty string prints
        // as an open and close pair, unlike the null text in the golden test.
        add_int_child(doc, "deviceID", -1);
        add_child(doc, "empty", "");
        const std::string out = print_document(doc);
        EXPECT_NE(out.find(std::string("<GetDeviceTransferConfig xmlns=\"") + c.ns + "\">"), std::string::npos) << out;
        EXPECT_NE(out.find("<deviceID>-1</deviceID>"), std::string::npos) << out;
        EXPECT_NE(out.find("<empty></empty>"), std::string::npos) << out;
    }
}

// Unparsable text gives {0, false} rather than err_unreadable, because the bool reader reports no
// parse code. For the byte-order-mark row, substr(2) moves reply's own CR LF in front of the mark,
// where document_text looks for it.
TEST_F(soap_fixture, BoolReader) {
    struct {
        const char* name;
        unsigned int code;
        std::string text;
        std::pair<int, bool> want;
    } cases[] = {
        {"true", 0, reply("<OpResult>true</OpResult>"), {0, true}},
        {"False reads true", 0, reply("<OpResult>False</OpResult>"), {0, true}},
        {"0 reads true", 0, reply("<OpResult>0</OpResult>"), {0, true}},
        {"false", 0, reply("<OpResult>false</OpResult>"), {0, false}},
        {"quoted false", 0, reply("<OpResult>\"false\"</OpResult>"), {0, false}},
        {"empty", 0, reply("<OpResult></OpResult>"), {0, false}},
        {"missing result", 0, reply(""), {0, false}},
        {"not xml", 0, "\r\nnot xml", {0, false}},
        {"after a byte-order mark", 0, "\r\n\xEF\xBB\xBF" + reply("<OpResult>true</OpResult>").substr(2), {0, true}},
        {"transport code", err_timeout, "", {static_cast<int>(err_timeout), false}},
    };
    reply_reader_t r;
    for (const auto& c : cases) EXPECT_EQ(r.on_bool_reply(c.code, c.text.c_str()), c.want) << c.name;
}

TEST_F(soap_fixture, CodeReaders) {
    reply_reader_t r;
    // Seeding "kept" shows that a reply without a Description keeps the earlier text, while an
    // empty Description clears it.
    r.set_describe("kept");
    EXPECT_EQ(r.on_code_reply(0, reply("<OpResult><Code>3</Code></OpResult>").c_str()), 3);
    EXPECT_EQ(r.describe(), "kept");
    EXPECT_EQ(r.on_code_reply(0, reply("<OpResult><Code>2</Code><Description>bad</Description></OpResult>").c_str()), 2);
    EXPECT_EQ(r.describe(), "bad");
    EXPECT_EQ(r.on_code_reply(0, reply("<OpResult><Code>1</Code><Description></Description></OpResult>").c_str()), 1);
    EXPECT_EQ(r.describe(), "");
    // No Code: the result's own text is read.
    EXPECT_EQ(r.on_code_reply(0, reply("<OpResult>5</OpResult>").c_str()), 5);
    // An envelope whose only child has no children fails the three-level walk, so the code reader
    // returns err_unreadable.
    EXPECT_EQ(r.on_code_reply(0, "\r\n<soap:Envelope><x/></soap:Envelope>"), static_cast<int>(err_unreadable));
    EXPECT_EQ(r.on_code_reply(err_refused, nullptr), static_cast<int>(err_refused));

    EXPECT_EQ(r.on_code_value_reply(0, reply("<OpResult><Code>1</Code><Description>12</Description></OpResult>").c_str()),
              std::make_pair(1, 12));
    EXPECT_EQ(r.on_code_value_reply(0, reply("<OpResult><Code>1</Code><Description>none</Description></OpResult>").c_str()),
              std::make_pair(1, 0));
    // A body of only a line break fails to decode.
    EXPECT_EQ(r.on_code_value_reply(0, "\r\n"), std::make_pair(static_cast<int>(err_unreadable), -1));
    EXPECT_EQ(r.on_code_value_reply(err_socket, nullptr), std::make_pair(static_cast<int>(err_socket), -1));

    bool ok = false;
    // The length is the byte count of the copied body, here 3.
    auto raw = r.on_raw_reply(0, "abc", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(raw, std::make_pair(std::string("abc"), 3));
    r.on_raw_reply(err_socket, nullptr, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(soap_fixture, NamedWalkStopsAtDeepestElement) {
    reply_reader_t r;
    EXPECT_EQ(r.walk_named(reply("<GetTimeResult>x</GetTimeResult>", "GetTime").c_str(), "GetTime"), 3);
    // The response name matches but the result name does not, so the walk stops at depth 2.
    EXPECT_EQ(r.walk_named(reply("<Other>x</Other>", "GetTime").c_str(), "GetTime"), 2);
    // The reply is built for "Other", so the response name fails and the depth is 1.
    EXPECT_EQ(r.walk_named(reply("", "Other").c_str(), "GetTime"), 1);
    EXPECT_EQ(r.walk_named("\r\n<a/>", "GetTime"), 0);
    // A null body is read as empty text and also gives 0.
    EXPECT_EQ(r.walk_named(nullptr, "GetTime"), 0);
}

// The given element goes inside soap:Reason, after soap:Code, under Fault under Body, behind two
// CR LF pairs.
std::string fault(const std::string& text_element) {
    return "\r\n\r\n<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
           "<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>" + text_element +
           "</soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// Each case starts from "old" to show that on_fault replaces it on every path with a nonzero code.
// The "last Exception:" row shows the cut starts after the final marker, past the escaped arrow.
TEST_F(soap_fixture, FaultDescription) {
    struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"message", fault("<soap:Text xml:lang=\"en\">System.Web.Exception: Wrong password ## SRVWORD.Login() line 4</soap:Text>"),
         " Wrong password"},
        {"last Exception: counts", fault("<soap:Text>A.Exception: x ---&gt; B.Exception: inner msg ## SRVWORD.y</soap:Text>"),
         " inner msg"},
        {"no server word", fault("<soap:Text>System.Exception: msg and no word</soap:Text>"), ""},
        {"no Exception:", fault("<soap:Text>msg SRVWORD</soap:Text>"), ""},
        {"word too close", fault("<soap:Text>Exception: abSRVWORD</soap:Text>"), "Invalid Error Description"},
        {"no soap:Text", fault("<Other>x</Other>"), "Invalid Error Description"},
        {"empty text", fault("<soap:Text></soap:Text>"), "Invalid Error Description"},
        {"not xml", "\r\n\r\n<html>oops", "Invalid Error Description"},
        {"after a byte-order mark",
         "\r\n\r\n\xEF\xBB\xBF" + fault("<soap:Text>System.Exception: Locked ## SRVWORD.x</soap:Text>").substr(4), " Locked"},
    };
    for (const auto& c : cases) {
        reply_reader_t r;
        r.set_describe("old");
        r.on_fault(static_cast<int>(err_fault), c.text.c_str());
        EXPECT_EQ(r.describe(), c.want) << c.name;
    }
    reply_reader_t r;
    r.set_describe("old");
    // Code 0 leaves "old" untouched.
    r.on_fault(0, fault("<soap:Text>x</soap:Text>").c_str());
    EXPECT_EQ(r.describe(), "old");
}

}  // namespace
