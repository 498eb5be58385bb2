/*
 * Exercises a SOAP web service client without a network. Request tests compare the serialized body
 * with exact text; answer tests pass XML straight to ReadAnswer and look at status, guid,
 * attributes, records and cursor; exchange tests put a lambda in place of the transport, which
 * records the post and returns a prepared answer. Small helpers build envelopes, escape result
 * markup and re-encode text, and ReadingOf flattens a read client into one string so that two
 * readings can be compared whole. Library settings are static and outlive a client, so tests that
 * set them clear them again, and failures arrive as thrown HalException pointers that the catcher
 * must free.
 */
#include "webservice/WebServiceClient.h"

#include "support/HalException.h"
#include "common/ThrownText.h"
#include "webservice/SafeXmlStreamReader.h"
#include "support/Timings.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <xercesc/util/TransService.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Korvane {
namespace {

using Korvane::testing::ThrownText;

// Nothing connects to this address: the tests that call EnvokeMethod do so on clients whose
// transport has been replaced.
const char* const kUrl = "https://127.0.0.1:1869/zorv/RuruZuroda.asmx";

// The body goes in verbatim, so callers escape whatever must arrive as text. The encoding name
// starts at offset 30 of the declaration, and the test of a wide answer in an exchange replaces
// five characters there, so a change to the declaration has to be carried over to that test.
std::string Envelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// The answer shape of the account service: the result as escaped text in <Method>Result.
std::string Escaped(const std::string& markup)
{
    // Ampersands pass through untouched, so an entity in the markup has one escape level too few.
    // "S&amp;P" stays "S&amp;P", the envelope's parse turns it into "S&P", and the result is then
    // no longer well-formed by itself. Tests use this to drive the client into its markup
    // replacement.
    std::string out;
    for (char c : markup) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The result as a standard SOAP stack writes it: the whole document escaped once.
std::string StandardEscaped(const std::string& markup)
{
    // The ampersand is escaped as well, so the envelope's parse gives back exactly the original
    // markup: "S&amp;P" goes out as "S&amp;amp;P" and comes back as "S&amp;P", ready for the
    // result document's own parse. Working character by character keeps the inserted entities from
    // being escaped again.
    std::string out;
    for (char c : markup) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The method must equal the name given to SetMethod, because the client looks for the element made
// of that name and "Result"; an answer holding just OtherResult reads as status 60. The markup
// goes through Escaped, so entities in it meet the one-level rule described there.
std::string MethodAnswer(const std::string& method, const std::string& resultMarkup)
{
    return Envelope("<" + method + "Response xmlns=\"http://services.halvex.example/RemoteServices\"><" + method + "Result>" +
                    Escaped(resultMarkup) + "</" + method + "Result></" + method + "Response>");
}

// SetMethod starts a new request and drops the parameters added before it. The sort compares
// bytes, so capitals come before small letters: "APIToken" precedes "AppCSH1" because 'P' is 0x50
// and 'p' is 0x70, and "mode" comes last. The two APIToken values keep the order in which they
// were added.
TEST(WebServiceClientRequest, SortsParametersByteWiseAndLetsTheSerializerEscape)
{
    LibrarySettings::Set(SettingName::ServiceNamespace, "http://ns.test/RemoteServices");
    WebServiceClient client(kUrl);
    client.SetMethod("Ignored");
    client.AddParm("stale", "dropped by SetMethod");
    client.SetMethod("GetUserAccountsUniqueID");
    client.AddParm("mode", int32_t{-2});
    client.AddParm("UUID", std::string("a<b&c>d"));
    client.AddParm("APIToken", std::string("tok"));
    client.AddParm("AppCSH1", -9876543210123L);
    client.AddParm("APIToken", std::string("second"));
    // The setting is gone before the body is serialized, yet the expected text still carries it.
    // This pins down that the client takes the namespace earlier, so a later change of the setting
    // does not alter a request already being built.
    LibrarySettings::Clear(SettingName::ServiceNamespace);

    EXPECT_EQ(client.SerializeRequest(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
              "<SOAP-ENV:Envelope xmlns:KvNS=\"http://ns.test/RemoteServices\""
              " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
              " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
              " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<SOAP-ENV:Body><KvNS:GetUserAccountsUniqueID>"
              "<KvNS:APIToken>tok</KvNS:APIToken><KvNS:APIToken>second</KvNS:APIToken>"
              "<KvNS:AppCSH1>-9876543210123</KvNS:AppCSH1>"
              "<KvNS:UUID>a&lt;b&amp;c&gt;d</KvNS:UUID>"
              "<KvNS:mode>-2</KvNS:mode>"
              "</KvNS:GetUserAccountsUniqueID></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// The body is written without a document when names and texts are plain; byte for byte it is
// what the document's serializer writes, for every printable character, empty values, no
// parameters, equal names, and for what is left to the document.
TEST(WebServiceClientRequest, TheBodyWrittenPlainlyIsTheSerializedDocument)
{
    // Covers 0x20 to 0x7E, 95 characters, among them the ampersand, both angle brackets and both
    // quotes.
    std::string printable;
    for (char c = 0x20; c < 0x7F; ++c) printable += c;
    struct Case {
        const char* name;
        std::string serviceNamespace;  // empty: the default setting
        std::string method;
        std::vector<std::pair<std::string, std::string>> parameters;
    };
    // In the row of equal names, z=2, A_1=x and z=1 must come out as A_1=x, z=2, z=1: sorted by
    // name but not by value, which an unstable sort or a comparison of whole pairs would break.
    const Case cases[] = {
        {"no parameters", "", "GetEventDescriptions", {}},
        {"every printable character", "", "M", {{"a", printable}, {"b", "plain"}}},
        {"escapes only", "", "M", {{"x", "&<>&amp;"}}},
        {"an empty value", "", "M", {{"Empty", ""}, {"after", "1"}}},
        {"equal names keep their order", "", "M", {{"z", "2"}, {"A_1", "x"}, {"z", "1"}}},
        {"another namespace", "urn:other:ns/x?y=1", "Method_2", {{"p", "v"}}},
        {"a namespace the document escapes", "http://a/?b=1&c=<2>", "M", {{"p", "v"}}},
        {"non-ASCII and control text", "", "M", {{"u", "caf\xC3\xA9"}, {"t", "a\tb\r\nc"}, {"q", "\"'"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The namespace has to be set before the clients below are built, since they take it over
        // early.
        if (!c.serviceNamespace.empty()) LibrarySettings::Set(SettingName::ServiceNamespace, c.serviceNamespace);
        std::string bodies[2];
        // Index 0 leaves the choice of writer to the client and index 1 forces the document's
        // serializer. A new client for each pass keeps the two bodies independent of each other.
        for (int throughDocument = 0; throughDocument < 2; ++throughDocument) {
            WebServiceClient client(kUrl);
            client.SetFormatThroughDocumentForTesting(throughDocument == 1);
            client.SetMethod(c.method);
            for (const auto& [name, value] : c.parameters) client.AddParm(name, value);
            bodies[throughDocument] = client.SerializeRequest();
        }
        // Cleared inside the loop so that the next row with an empty namespace really runs with
        // the default.
        LibrarySettings::Clear(SettingName::ServiceNamespace);
        EXPECT_EQ(bodies[0], bodies[1]);
        // Equality alone would also hold for two empty or equally wrong bodies, so one of them is
        // checked for the method element. As both are equal, looking at the first is enough.
        EXPECT_NE(bodies[0].find("<SOAP-ENV:Body><KvNS:" + c.method), std::string::npos);
    }
}

// The bytes 0xFF and 0xFE cannot occur in UTF-8. AddParm accepts them, and the error surfaces when
// the request is formatted. Comparing rfind(prefix, 0) with 0 is a starts-with test, which leaves
// the XML library's own wording after the prefix open.
TEST(WebServiceClientRequest, InvalidUtf8InAValueIsAFormatError)
{
    WebServiceClient client(kUrl);
    client.SetMethod("M");
    client.AddParm("x", std::string("\xFF\xFE"));
    EXPECT_EQ(ThrownText([&] { client.SerializeRequest(); }).rfind("[WebServiceClient::FormatRequest]-XMLException: ", 0), 0u);
}

// Each answer is read both ways: its envelope and its result document in turn on the
// caller's thread, and the two at the same time with the envelope on a thread of its own.
struct ReadingWay {
    const char* name;
    // Answer size in bytes from which the envelope and the result are read at the same time.
    size_t concurrentFromBytes;
};
// The cast of -1 gives the largest size_t, a size no answer reaches, while 0 is reached even by an
// empty answer. Later tests pick these entries by position, index 0 for in turn and index 1 for at
// the same time, so the order matters.
const ReadingWay kReadingWays[] = {{"in turn", static_cast<size_t>(-1)}, {"at the same time", 0}};

// Hands out a new client for each reading, because a second answer read into the same object adds
// its records to the first one's. The method is set here as "M", so answers read through it must
// carry their result in MResult.
std::unique_ptr<WebServiceClient> ClientReading(const ReadingWay& way)
{
    auto client = std::make_unique<WebServiceClient>(kUrl);
    client->SetMethod("M");
    client->SetConcurrentReadingForTesting(way.concurrentFromBytes);
    return client;
}

struct AnswerCase {
    const char* name;
    std::string answer;
    int32_t status;
    std::string statusGuid;
    // Number of entries in Records(), where records with equal keys count separately.
    size_t records;
    std::string attribute;  // value of attribute "A"
};

// Runs each row through both reading ways. Status 60 is what remains when no result document can
// be found, for example with a missing result element, an empty result or plain text in it.
TEST(WebServiceClientAnswer, ReadsEveryAnswerShape)
{
    // Smallest complete result: status 0, attribute A, and one record "k" whose item "1" has the
    // field F.
    const std::string ok = "<R Status=\"0\" A=\"x\"><Rec Key=\"k\"><I Key=\"1\"><F>v</F></I></Rec></R>";
    // The status is read as a leading number, so " 5x" gives 5 and a missing attribute gives 0.
    // The guid is kept with status 77 and dropped with 12. In the markup-only row the first parse
    // yields the bare text S&P <E> inside an attribute, which cannot be parsed; the replacement
    // turns just the escaped brackets back and leaves "&amp;" and "&#60;" for the second parse,
    // giving "S&P <E>".
    const AnswerCase cases[] = {
        {"error 77 with guid", Envelope("<Error Status=\"77\" StatusGuid=\"G-1\"/>") , 77, "G-1", 0, ""},
        {"error 12 keeps no guid", Envelope("<Error Status=\"12\" StatusGuid=\"G-2\"/>"), 12, "", 0, ""},
        {"error without status", Envelope("<Error/>"), 0, "", 0, ""},
        {"error wins over a result",
         Envelope("<MResponse><MResult>" + Escaped(ok) + "</MResult></MResponse><Error Status=\" 5x\"/>"), 5, "", 0, ""},
        {"no result element", Envelope("<OtherResult>x</OtherResult>"), 60, "", 0, ""},
        {"result status 5", MethodAnswer("M", "<R Status=\"5\" A=\"x\"><Rec Key=\"k\"><I Key=\"1\"/></Rec></R>"), 5, "", 0, ""},
        {"result with text only", MethodAnswer("M", "just text"), 60, "", 0, ""},
        {"empty result", MethodAnswer("M", ""), 60, "", 0, ""},
        {"success", MethodAnswer("M", ok), 0, "", 1, "x"},
        {"prefixed elements",
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tns=\"urn:t\"><s:Body><tns:MResponse>"
         "<tns:MResult>" + Escaped(ok) + "</tns:MResult></tns:MResponse></s:Body></s:Envelope>",
         0, "", 1, "x"},
        {"standard escaping with special characters",
         Envelope("<MResponse><MResult>" +
                  StandardEscaped("<R Status=\"0\" A=\"S&amp;P &lt;E&gt; &gt;\"><Rec Key=\"k\"><I Key=\"1\"/></Rec></R>") +
                  "</MResult></MResponse>"),
         0, "", 1, "S&P <E> >"},
        {"markup-only escaping falls back to the replacement",
         MethodAnswer("M", "<R Status=\"0\" A=\"S&amp;P &#60;E&#62;\"><Rec Key=\"k\"><I Key=\"1\"/></Rec></R>"), 0, "", 1,
         "S&P <E>"},
        {"result markup sent as elements", Envelope("<MResponse><MResult>" + ok + "</MResult></MResponse>"), 0, "", 1, "x"},
        {"error inside the escaped result", MethodAnswer("M", "<Error Status=\"77\" StatusGuid=\"G&amp;3\"/>"), 77, "G&3", 0, ""},
        {"prefixed error", "<s:Envelope xmlns:s=\"urn:s\"><s:Body><t:Error xmlns:t=\"urn:t\" Status=\"77\" StatusGuid=\"G\"/></s:Body></s:Envelope>",
         77, "G", 0, ""},
    };
    for (const ReadingWay& way : kReadingWays) {
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", read " + way.name);
            auto client = ClientReading(way);
            client->ReadAnswer(c.answer);
            EXPECT_EQ(client->GetStatus(), c.status);
            EXPECT_EQ(client->GetStatusGuid(), c.statusGuid);
            EXPECT_EQ(client->Records().size(), c.records);
            EXPECT_EQ(client->GetResultAttribute("A"), c.attribute);
        }
    }
}

// Records, items and fields may repeat a key. Iteration hands out all the duplicates, whereas
// lookups by key settle on the first in document order.
TEST(WebServiceClientAnswer, KeepsRecordsItemsAndFieldsInByteOrderWithDocumentOrderForEqualKeys)
{
    WebServiceClient client(kUrl);
    client.SetMethod("M");
    // The Name text passes two parses: "a &amp;amp; b" becomes "a &amp; b" in the envelope and "a
    // & b" in the result document. The element without a Key and the loose text between records
    // must leave no trace among items and records.
    client.ReadAnswer(MethodAnswer(
        "M", "<R Status=\"0\" SessionPassword=\"c3A=\">"
             "<Rec Key=\"u\"><I Key=\"9\"><AcctLimit>900</AcctLimit></I><I Key=\"10\"><AcctLimit>1000</AcctLimit></I>"
             "<skipped>no key</skipped><I Key=\"10\"><AcctLimit>second</AcctLimit></I></Rec>"
             "loose text"
             "<Rec Key=\"u\"><I Key=\"1\"><AcctLimit>other record</AcctLimit></I></Rec>"
             "<Rec Key=\"fields\"><I Key=\"f\"><Name>a &amp;amp; b</Name>between<Name>second</Name><Empty/><!--c--></I></Rec>"
             "</R>"));
    ASSERT_EQ(client.GetStatus(), 0);
    EXPECT_EQ(client.GetResultAttribute("Status"), "0");
    EXPECT_EQ(client.GetResultAttribute("SessionPassword"), "c3A=");
    EXPECT_EQ(client.GetResultAttribute("Missing"), "");

    // Items come in byte order: "10" before "9"; the first of two equal records is read.
    ASSERT_EQ(client.OpenRecord("u"), 3);
    std::vector<std::string> keys;
    // NextItemKey fills its argument and returns false once the items are used up, so the loop
    // body sees valid keys alone.
    for (std::string key; client.NextItemKey(key);) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"10", "10", "9"}));
    std::string after = "unchanged";
    // A used-up cursor goes on returning false, and it empties the caller's string instead of
    // leaving the last key in it.
    EXPECT_FALSE(client.NextItemKey(after));
    EXPECT_EQ(after, "");
    EXPECT_EQ(client.GetSetting("u", "10", "AcctLimit"), "1000");
    // Item "1" exists just in the second record keyed "u", and lookups stop at the first, so this
    // reads as empty although Records() lists both.
    EXPECT_EQ(client.GetSetting("u", "1", "AcctLimit"), "");
    EXPECT_EQ(client.Records().count("u"), 2u);

    // The result text is parsed as a document of its own: one escape level per parse.
    EXPECT_EQ(client.GetSetting("fields", "f", "Name"), "a & b");
    // Child nodes that are not elements are fields too, stored under their DOM node names such as
    // "#text" and "#comment".
    EXPECT_EQ(client.GetSetting("fields", "f", "#text"), "between");
    EXPECT_EQ(client.GetSetting("fields", "f", "#comment"), "c");
    EXPECT_EQ(client.GetSetting("fields", "f", "Empty"), "");
    // An unknown item reads as an empty string, just as an empty field does, so a caller cannot
    // tell the two apart. An unknown record throws instead.
    EXPECT_EQ(client.GetSetting("fields", "nope", "Name"), "");
    EXPECT_EQ(ThrownText([&] { client.GetSetting("absent", "f", "Name"); }),
              "[WebServiceClient::GetSetting]-No Response Object Returned For This Key");

    // Unlike GetSetting, opening a record that does not exist throws nothing: it returns 0 and
    // leaves a cursor without items.
    EXPECT_EQ(client.OpenRecord("absent"), 0);
    std::string key;
    EXPECT_FALSE(client.NextItemKey(key));
}

// Everything an answer was read into, in one line: status, guid, result attributes, and every
// record, item and field in the order the client hands them out.
// A refused answer reads as the text of what was thrown.
std::string ReadingOf(const std::string& answer, const ReadingWay& way)
{
    // A new client for every call, so the string describes this answer alone and two calls can be
    // compared directly.
    auto client = ClientReading(way);
    try {
        client->ReadAnswer(answer);
    } catch (HalException* e) {
        // The client throws a pointer, so the catcher owns the object; the unique_ptr frees it
        // once the text has been copied into the returned string.
        std::unique_ptr<HalException> owned(e);
        // Status and cause are part of the text because differently caused refusals share one
        // exception text. Two refused readings are equal only when their causes agree too.
        return "thrown " + owned->GetExceptionText() + " status " + std::to_string(client->GetStatus()) + " cause " +
               client->GetLastFailure().errorText;
    }
    std::string out = "status " + std::to_string(client->GetStatus()) + " guid '" + client->GetStatusGuid() + "' attributes";
    // The attributes come in byte order of their full names, not in the order of the markup, and
    // the expected strings depend on that: "Status", "p:A", "xmlns", "xmlns:p".
    for (const auto& [name, value] : client->ResultAttributes()) out += " " + name + "='" + value + "'";
    for (const auto& [recordKey, items] : client->Records()) {
        out += " | record " + recordKey + ":";
        for (const auto& [itemKey, fields] : items) {
            out += " [" + itemKey;
            for (const auto& [name, text] : fields) out += " " + name + "='" + text + "'";
            out += "]";
        }
    }
    return out;
}

// Shapes at the edges of what a service may send: every kind of node as a field, namespace
// declarations among the attributes, keys that are not "Key", a result whose first child is
// not an element, two results, an error deep inside, text split by CDATA, non-ASCII text.
TEST(WebServiceClientAnswer, ReadsEachNodeKindAndEdgeShapeAsTheDocumentGivesIt)
{
    // F must read as "xyz": its own text x, the nested G's y and the CDATA z are joined, while the
    // comment and the processing instruction inside it add nothing. Outside F, the "&amp;" and
    // "&#65;" merge with their neighbours into the single text a&bA, but the CDATA section stays a
    // field of its own.
    const std::string fieldKinds =
        "<R Status=\"0\"><Rec Key=\"k\"><I Key=\"1\">a&amp;b&#65;<![CDATA[c<d]]>e<?p data?>"
        "<F>x<!--no--><G>y</G><![CDATA[z]]><?q no?></F>tail<Empty A=\"1\"/></I></Rec></R>";
    struct Case {
        const char* name;
        std::string answer;
        // Expected output of ReadingOf, so it has to follow that function's format down to the
        // blanks.
        std::string reading;
    };
    // A Key counts only without a prefix, so the record with p:Key vanishes, yet an element's
    // prefix is dropped and p:F is stored as F. Records are direct children of the result's root
    // and items direct children of a record, hence "record top:" with nothing after it. A status
    // of " 0" is read as 0, but the attribute keeps its blank. Escaped text around a CDATA section
    // is joined into one document before it is parsed.
    const Case cases[] = {
        {"every node kind as a field, merged text, nested text content", MethodAnswer("M", fieldKinds), "status 0 guid '' attributes Status='0' | record k: [1 #cdata-section='c<d' #text='a&bA' #text='e' #text='tail' "
         "Empty='' F='xyz' p='data']"},
        {"namespace declarations and prefixed attributes",
         MethodAnswer("M", "<R xmlns=\"urn:r\" xmlns:p=\"urn:p\" p:A=\"1\" Status=\" 0\"><Rec p:Key=\"x\"><I Key=\"1\"/></Rec>"
                           "<Rec Key=\"y\"><I p:Key=\"1\"/><I Key=\"2\"><p:F>v</p:F></I></Rec></R>"),
         "status 0 guid '' attributes Status=' 0' p:A='1' xmlns='urn:r' xmlns:p='urn:p' | record y: [2 F='v']"},
        {"keyed elements below an unkeyed child are not records",
         MethodAnswer("M", "<R Status=\"0\"><wrap><Rec Key=\"deep\"><I Key=\"1\"/></Rec></wrap><Rec Key=\"top\"><x><I Key=\"2\"/></x></Rec></R>"),
         "status 0 guid '' attributes Status='0' | record top:"},
        {"an error inside a record wins",
         MethodAnswer("M", "<R Status=\"0\"><Rec Key=\"k\"><I Key=\"1\"><Error Status=\"77\" StatusGuid=\"deep\"/></I></Rec></R>"),
         "status 77 guid 'deep' attributes"},
        {"the first of two results",
         Envelope("<MResponse><MResult>" + Escaped("<R Status=\"0\" A=\"first\"/>") + "</MResult><MResult>" +
                  Escaped("<R Status=\"0\" A=\"second\"/>") + "</MResult></MResponse>"),
         "status 0 guid '' attributes A='first' Status='0'"},
        {"white space before result markup sent as elements",
         Envelope("<MResponse><MResult> <R Status=\"0\" A=\"x\"><Rec Key=\"k\"><I Key=\"1\"/></Rec></R></MResult></MResponse>"), "status 60 guid '' attributes"},
        {"a comment before the escaped result",
         Envelope("<MResponse><MResult><!--c-->" + Escaped("<R Status=\"0\" A=\"x\"/>") + "</MResult></MResponse>"), "status 0 guid '' attributes A='x' Status='0'"},
        {"escaped result text split by a CDATA section",
         Envelope("<MResponse><MResult>&lt;R Status=\"0\"&gt;<![CDATA[<Rec Key=\"k\"><I Key=\"1\"><F>v</F></I></Rec>]]>&lt;/R&gt;"
                  "</MResult></MResponse>"),
         "status 0 guid '' attributes Status='0' | record k: [1 F='v']"},
        {"a failed result keeps no attributes",
         MethodAnswer("M", "<R Status=\"3\" A=\"x\"><Rec Key=\"k\"><I Key=\"1\"/></Rec></R>"), "status 3 guid '' attributes"},
        {"non-ASCII text", MethodAnswer("M", "<R Status=\"0\" A=\"Z\xC3\xBCrich\"><Rec Key=\"\xE2\x82\xAC\"><I Key=\"1\">"
                                            "<F>\xF0\x9F\x93\x88 caf\xC3\xA9</F></I></Rec></R>"),
         "status 0 guid '' attributes A='Z\xC3\xBCrich' Status='0' | record \xE2\x82\xAC: [1 F='\xF0\x9F\x93\x88 caf\xC3\xA9']"},
        {"the result as the document's own element",
         "<MResult><R Status=\"0\" A=\"x\"><Rec Key=\"k\"><I Key=\"1\"><F>v</F></I></Rec></R></MResult>", "status 0 guid '' attributes A='x' Status='0' | record k: [1 F='v']"},
    };
    for (const ReadingWay& way : kReadingWays) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", read " + way.name);
            EXPECT_EQ(ReadingOf(c.answer, way), c.reading);
        }
    }
}

// The cursor's own field reading (what the catalogue uses) gives what GetSetting gives for
// every item it passes, equal keys included, and a second answer read into the same object
// adds its records after the first one's without moving the open cursor.
TEST(WebServiceClientAnswer, TheCursorReadsFieldsInPlaceAsGetSettingDoesAcrossTwoAnswers)
{
    WebServiceClient client(kUrl);
    client.SetMethod("M");
    client.ReadAnswer(MethodAnswer(
        "M", "<R Status=\"0\"><Rec Key=\"a\">"
             "<I Key=\"2\"><F>two</F><G>g2</G><F>two again</F></I>"
             "<I Key=\"1\"><G>first one</G></I>"
             "<I Key=\"1\"><G>second one</G><H>only here</H></I>"
             "</Rec></R>"));
    // Three items in byte order, so the cursor will pass "1", "1" and "2" although the markup
    // lists "2" first.
    ASSERT_EQ(client.OpenRecord("a"), 3);
    std::string key;
    ASSERT_TRUE(client.NextItemKey(key));
    EXPECT_EQ(key, "1");

    // The second answer comes between two steps of the cursor.
    client.ReadAnswer(MethodAnswer("M", "<R Status=\"0\"><Rec Key=\"a\"><I Key=\"9\"><F>later</F></I></Rec>"
                                        "<Rec Key=\"b\"><I Key=\"1\"><F>b1</F></I></Rec></R>"));
    // One expected stop of the cursor: the item key, then what the fields G, H and F must read as
    // there.
    struct Step {
        const char* key;
        const char* g;
        const char* h;
        const char* f;
    };
    // Both items keyed "1" read as the first of them, as GetSetting has it.
    const Step steps[] = {{"1", "first one", "", ""}, {"2", "g2", "", "two"}};
    // The cursor still stands on the first item "1", taken before the second answer arrived. H
    // belongs to the second item of that key, so it must not show up here.
    EXPECT_EQ(client.ItemField("G"), "first one");
    EXPECT_EQ(client.ItemField("H"), "");
    // The first step was taken above, so these two cover the rest of the three items. The second
    // item "1" is expected to give "first one" rather than its own "second one".
    for (const Step& step : steps) {
        ASSERT_TRUE(client.NextItemKey(key));
        SCOPED_TRACE(key);
        EXPECT_EQ(key, step.key);
        EXPECT_EQ(client.ItemField("G"), step.g);
        EXPECT_EQ(client.ItemField("H"), step.h);
        EXPECT_EQ(client.ItemField("F"), step.f);
        // Holds the cursor's reading against the lookup by key, including a name that no item has.
        for (const char* name : {"F", "G", "H", "missing"}) EXPECT_EQ(client.ItemField(name), client.GetSetting("a", key, name));
    }
    EXPECT_FALSE(client.NextItemKey(key));
    // Past the last item there is no current item, and a field then reads as empty.
    EXPECT_EQ(client.ItemField("G"), "");

    // The first record of a key is the one opened; the later one is only listed.
    EXPECT_EQ(client.Records().count("a"), 2u);
    // Still 3 and not 4: the record "a" of the second answer stays separate and is not merged into
    // the first, which is why its item "9" cannot be reached by key.
    EXPECT_EQ(client.OpenRecord("a"), 3);
    EXPECT_EQ(client.GetSetting("a", "9", "F"), "");
    EXPECT_EQ(client.GetSetting("b", "1", "F"), "b1");
    ASSERT_EQ(client.OpenRecord("b"), 1);
    ASSERT_TRUE(client.NextItemKey(key));
    EXPECT_EQ(client.ItemField("F"), "b1");

    // An item of many fields, names repeated and out of order: the first of each name.
    std::string fields;
    // The 40 fields use 20 names, each twice and in falling order: i=0 writes N39 with 0, i=19
    // writes N20 with 19, and i=20 writes N39 again with 20. The first value of N39 is therefore
    // 0.
    for (int i = 0; i < 40; ++i) fields += "<N" + std::to_string(39 - i % 20) + ">" + std::to_string(i) + "</N" + std::to_string(39 - i % 20) + ">";
    WebServiceClient wide(kUrl);
    wide.SetMethod("M");
    wide.ReadAnswer(MethodAnswer("M", "<R Status=\"0\"><Rec Key=\"w\"><I Key=\"1\">" + fields + "</I></Rec></R>"));
    ASSERT_EQ(wide.OpenRecord("w"), 1);
    ASSERT_TRUE(wide.NextItemKey(key));
    // The name N(39-i) was first written with the value i; reading i+20 would mean that sorting
    // had moved the later duplicate to the front.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "N" + std::to_string(39 - i);
        EXPECT_EQ(wide.ItemField(name), std::to_string(i));
        EXPECT_EQ(wide.GetSetting("w", "1", name), std::to_string(i));
    }
    EXPECT_EQ(wide.ItemField("N1"), "");
    // All 40 fields are kept, duplicates included, even though a lookup by name reaches just the
    // first of each pair.
    EXPECT_EQ(wide.Records().find("w")->second.begin()->second.size(), 40u);
}

// The cursor can be asked before anything has been read and after a result without records. Both
// give false without an exception, and opening a record in such an answer returns 0.
TEST(WebServiceClientAnswer, OpenRecordOnAnAnswerWithoutRecords)
{
    WebServiceClient client(kUrl);
    std::string key;
    EXPECT_FALSE(client.NextItemKey(key));
    client.SetMethod("M");
    client.ReadAnswer(MethodAnswer("M", "<R Status=\"0\"/>"));
    EXPECT_EQ(client.GetStatus(), 0);
    EXPECT_EQ(client.OpenRecord("u"), 0);
    EXPECT_FALSE(client.NextItemKey(key));
}

// Malformed text, an empty answer, an unknown entity, document type declarations and a prefix
// without a binding (q is used where p is declared) all end alike: the same thrown text, status 60
// and no records left behind, whichever way the answer is read.
TEST(WebServiceClientAnswer, RefusesAnswersThatAreNotPlainWellFormedXml)
{
    const std::string hostile[] = {
        "<a><b></a>",
        "not xml at all",
        "",
        Envelope("<MResult>&unknown;</MResult>"),
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><MResult>&x;</MResult></r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>",
        "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r/>",
        "<r xmlns:p=\"urn:p\"><q:MResult/></r>",
    };
    for (const ReadingWay& way : kReadingWays) {
        for (const std::string& answer : hostile) {
            SCOPED_TRACE(answer + ", read " + way.name);
            auto client = ClientReading(way);
            EXPECT_EQ(ThrownText([&] { client->ReadAnswer(answer); }),
                      "[WebServiceClient::ParseComplexResponse]-Unhandled Exception ...");
            EXPECT_EQ(client->GetStatus(), 60);
            EXPECT_TRUE(client->Records().empty());
        }
    }
}

// UTF-32 written here: the XML library's big-endian UCS-4 writer splits surrogate pairs.
std::string Utf32(const std::u16string& wide, bool bigEndian)
{
    // Takes UTF-16 units and writes four bytes per character. A high surrogate is joined with the
    // unit after it, so the input must hold proper pairs.
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t value = wide[i];
        if (value >= 0xD800 && value < 0xDC00 && i + 1 < wide.size()) {
            // For the pair D83D DE00, 0x3D shifted left by 10 is 0xF400; adding 0x10000 and the
            // low half's 0x200 gives 0x1F600. The ++i consumes the low half so that the loop does
            // not write it again.
            value = 0x10000 + ((value - 0xD800) << 10) + (wide[++i] - 0xDC00);
        }
        for (int byte = 0; byte < 4; ++byte) {
            // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian, so
            // 0x1F600 is written as 00 01 F6 00 or as 00 F6 01 00.
            const int shift = bigEndian ? 24 - 8 * byte : 8 * byte;
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    return out;
}

// The text in another encoding, through the XML library's own transcoders (UTF-32 here).
std::string Encoded(const std::string& ascii, const char* encoding)
{
    // Callers pass UTF-8 and not just ASCII: the bytes EF BB BF at the start become U+FEFF here
    // and come out as the byte-order mark of the target encoding.
    const std::u16string wide = ToXmlText(ascii);
    if (std::string(encoding) == "UCS-4LE" || std::string(encoding) == "UCS-4BE") {
        return Utf32(wide, std::string(encoding) == "UCS-4BE");
    }
    // Xerces transcoders work only while the library is initialised, so the tests that come
    // through here keep a XercesRuntime alive for their whole body.
    xercesc::TranscodeToStr encoded(wide.c_str(), wide.size(), encoding);
    // The length is passed explicitly because wide text is full of zero bytes, and a copy up to
    // the first of them would end after a byte or so.
    return std::string(reinterpret_cast<const char*>(encoded.str()), encoded.length());
}

// The ways an answer's bytes may be encoded: what its declaration names (null: a declaration
// without an encoding; "": no declaration at all), the transcoder that writes it and whether it
// begins with a byte-order mark.
struct AnswerEncoding {
    const char* name;
    const char* declared;
    const char* transcoder;
    bool byteOrderMark;

    // Goes by the start of the transcoder's name, which covers the forms with LE and BE; UTF-8 and
    // IBM037 are not wide.
    bool Wide() const { return std::string(transcoder).find("UTF-16") == 0 || std::string(transcoder).find("UCS-4") == 0; }
    // The argument is used just when this entry names an encoding. Entries with a null or an empty
    // name give the same declaration, or none, whatever is passed.
    std::string Declaration(const char* as) const
    {
        // The null test has to come before the next line, which reads the first character.
        if (declared == nullptr) return "<?xml version=\"1.0\"?>";
        if (*declared == '\0') return "";
        return std::string("<?xml version=\"1.0\" encoding=\"") + as + "\"?>";
    }
    // The document (UTF-8, without a declaration) as this encoding sends it.
    std::string Answer(const std::string& document) const
    {
        // The mark is put in front as UTF-8 and transcoded together with the rest, so it lands in
        // the byte order of the transcoder: FF FE for UTF-16LE.
        return Encoded((byteOrderMark ? "\xEF\xBB\xBF" : "") + Declaration(declared) + document, transcoder);
    }
    // The same document sent in UTF-8: what a wide answer reads as.
    std::string AsUtf8(const std::string& document) const { return Declaration("UTF-8") + document; }
};

// Pairs the declared name with the real byte order in different forms: "UTF-16" stands for either
// order, and "utf-16" shows that case does not matter. A later test picks entries 1 and 10 by
// address, so a row inserted ahead of them changes what that test covers.
const AnswerEncoding kWideEncodings[] = {
    {"UTF-16 in the transcoder's order with a mark", "UTF-16", "UTF-16", true},
    {"UTF-16LE with a mark", "UTF-16", "UTF-16LE", true},
    {"UTF-16BE with a mark", "utf-16", "UTF-16BE", true},
    {"UTF-16LE without a mark", "UTF-16LE", "UTF-16LE", false},
    {"UTF-16BE without a mark", "UTF-16", "UTF-16BE", false},
    {"UTF-16LE with a mark, no encoding declared", nullptr, "UTF-16LE", true},
    {"UTF-16BE without a mark or declaration", "", "UTF-16BE", false},
    {"UTF-32LE with a mark", "UTF-32", "UCS-4LE", true},
    {"UTF-32BE with a mark", "ISO-10646-UCS-4", "UCS-4BE", true},
    {"UTF-32LE without a mark", "UCS-4LE", "UCS-4LE", false},
    {"UTF-32BE without a mark", "UTF-32BE", "UCS-4BE", false},
    {"UTF-32BE with a mark, no encoding declared", nullptr, "UCS-4BE", true},
    {"UTF-32LE without a mark or declaration", "", "UCS-4LE", false},
};

// The refusal has to come from recognising the declaration itself, in whatever encoding it is
// sent, before entities are expanded or the error element is taken over.
TEST(WebServiceClientAnswer, RefusesADocumentTypeDeclarationInEveryEncoding)
{
    const XercesRuntime xml;
    // Used 2000 times, this entity of 1000 characters would grow to 2,000,000 characters from a
    // single level of expansion.
    const std::string entity(1000, 'E');
    std::string manyUses;
    for (int i = 0; i < 2000; ++i) manyUses += "&big;";
    struct Declaration {
        const char* name;
        std::string doctype;
        std::string uses;
    };
    // In the nested row &d; stands for 8 times 8 times 8 copies of a ten-character text, 5120
    // characters. The uses are placed in the guid, so an expansion would become visible there.
    const Declaration declarations[] = {
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>", "&x;"},
        {"entity bomb",
         "<!DOCTYPE r [<!ENTITY a \"ENTITYTEXT\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>",
         "&d;"},
        {"quadratic blow-up", "<!DOCTYPE r [<!ENTITY big \"" + entity + "\">]>", manyUses},
    };
    // UTF-8 and the EBCDIC code page IBM037 join the wide encodings, so one-byte encodings with
    // and without ASCII letters are covered as well.
    std::vector<AnswerEncoding> encodings = {{"UTF-8", "UTF-8", "UTF-8", false}, {"IBM037", "IBM037", "IBM037", false}};
    encodings.insert(encodings.end(), std::begin(kWideEncodings), std::end(kWideEncodings));
    for (const Declaration& d : declarations) {
        for (const AnswerEncoding& e : encodings) {
            SCOPED_TRACE(std::string(d.name) + " in " + e.name);
            const std::string answer = e.Answer(d.doctype +
                                                "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                                                "<MResponse><MResult><Error Status=\"12\" StatusGuid=\"" + d.uses +
                                                "\"/></MResult></MResponse></soap:Body></soap:Envelope>");
            if (std::string(e.name) == "IBM037" || e.Wide()) {
                // Checks the test's own input: if the word could be found as plain bytes here, the
                // refusal might rest on a byte search, and the decoding would go untested.
                ASSERT_EQ(answer.find("DOCTYPE"), std::string::npos);  // no ASCII bytes to spot
            }
            for (const ReadingWay& way : kReadingWays) {
                SCOPED_TRACE(way.name);
                auto client = ClientReading(way);
                EXPECT_EQ(ThrownText([&] { client->ReadAnswer(answer); }),
                          "[WebServiceClient::ParseComplexResponse]-Unhandled Exception ...");
                // The error element in the answer says 12, so 60 together with an empty guid shows
                // that nothing of the answer was taken over.
                EXPECT_EQ(client->GetStatus(), 60);
                EXPECT_EQ(client->GetStatusGuid(), "");
                // The same cause in every encoding rules out that the answer was refused merely
                // because its encoding could not be read.
                EXPECT_EQ(client->GetLastFailure().errorText, "the answer carries a document type declaration");
            }
        }
    }
}

// A wide answer is read as the same answer in UTF-8, every road included: the escaped result
// document, the markup replacement, an error, and a large answer read on two threads. The text
// the parse sees (and so its memory budget) is the UTF-8 answer's, byte for byte.
TEST(WebServiceClientAnswer, ReadsAnswersInUtf16AndUtf32AsTheSameAnswerInUtf8)
{
    const XercesRuntime xml;
    std::string items;
    // The text beyond ASCII takes a different number of bytes in each encoding, and the number of
    // items makes the row large enough for the size assertion further down.
    for (int i = 0; i < 6000; ++i) items += "<I Key=\"" + std::to_string(i) + "\"><Name>caf\xC3\xA9 " + std::to_string(i) + "</Name></I>";
    const std::string large = "<R Status=\"0\"><Rec Key=\"k\">" + items + "</Rec></R>";
    struct Case {
        const char* name;
        std::string document;
        std::string reading;  // the start of what the UTF-8 answer reads as
        bool inEveryEncoding = true;  // else in one form of UTF-16 and one of UTF-32, to keep the test short
    };
    const Case cases[] = {
        {"escaped result with characters beyond ASCII",
         "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><MResponse><MResult>" +
             StandardEscaped("<R Status=\"0\" A=\"caf\xC3\xA9 \xF0\x9F\x98\x80 S&amp;P\"><Rec Key=\"k\"><I Key=\"1\"><F>\xE2\x82\xAC</F>"
                             "</I></Rec></R>") +
             "</MResult></MResponse></soap:Body></soap:Envelope>",
         "status 0 guid '' attributes A='caf\xC3\xA9 \xF0\x9F\x98\x80 S&P'"},
        {"markup-only escaping read through the replacement",
         "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><MResponse><MResult>" +
             Escaped("<R Status=\"0\" A=\"S&amp;P\"><Rec Key=\"k\"><I Key=\"1\"/></Rec></R>") +
             "</MResult></MResponse></soap:Body></soap:Envelope>",
         "status 0 guid '' attributes A='S&P'"},
        {"an error", "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><Error Status=\"77\" StatusGuid=\"G-1\"/></soap:Body></soap:Envelope>",
         "status 77 guid 'G-1'"},
        {"a large answer",
         "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><MResponse><MResult>" + StandardEscaped(large) +
             "</MResult></MResponse></soap:Body></soap:Envelope>",
         "status 0 guid '' attributes Status='0' | record k: [0 Name='caf\xC3\xA9 0']", false},
    };
    const ReadingWay inTurn = kReadingWays[0];
    for (const Case& c : cases) {
        for (const AnswerEncoding& e : kWideEncodings) {
            // The large row runs in entries 1 and 10 alone, UTF-16LE with a mark and UTF-32BE
            // without one. Comparing addresses works because the loop variable is a reference into
            // the table itself.
            if (!c.inEveryEncoding && &e != &kWideEncodings[1] && &e != &kWideEncodings[10]) continue;
            SCOPED_TRACE(std::string(c.name) + " in " + e.name);
            const std::string utf8 = e.AsUtf8(c.document);
            if (std::string(c.name) == "a large answer") {
                // Guards the size of the generated row: if it were made smaller than this
                // constant, it would no longer stand for a large answer.
                ASSERT_GE(utf8.size(), WebServiceClient::kConcurrentReadingFromBytes);
            }
            // The UTF-8 reading in turn is the reference for both ways of reading the wide form.
            const std::string expected = ReadingOf(utf8, inTurn);
            // Comparing two readings would also succeed if both were refused alike, so the
            // reference must first begin with the known text. The message is cut to 200 characters
            // because the large row's reading is very long.
            ASSERT_EQ(expected.rfind(c.reading, 0), 0u) << expected.substr(0, 200);
            for (const ReadingWay& way : kReadingWays) {
                SCOPED_TRACE(way.name);
                EXPECT_EQ(ReadingOf(e.Answer(c.document), way), expected);
            }
            auto client = ClientReading(inTurn);
            client->ReadAnswer(e.Answer(c.document));
            // The client keeps the answer as UTF-8, with the encoding name in its declaration
            // changed to match; where no encoding was declared, the declaration stays as it was or
            // stays absent.
            EXPECT_EQ(client->GetResponseText(), utf8);
        }
    }
}

// A wide answer that is cut, holds invalid units or names another encoding is refused. The thrown
// text is the same throughout, so the cause kept in the last failure is what tells the rows apart.
TEST(WebServiceClientAnswer, RefusesAWideAnswerThatHoldsNoTextOrContradictsItsDeclaration)
{
    const XercesRuntime xml;
    const std::string document = "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><Error Status=\"77\" StatusGuid=\"G\"/></soap:Body>"
                                 "</soap:Envelope>";
    // These four carry neither a mark nor a declaration, so the expected causes also show that the
    // client finds the encoding and byte order from the bytes alone.
    const std::string le16 = Encoded(document, "UTF-16LE");
    const std::string be16 = Encoded(document, "UTF-16BE");
    const std::string le32 = Encoded(document, "UCS-4LE");
    const std::string be32 = Encoded(document, "UCS-4BE");
    struct Case {
        const char* name;
        std::string answer;
        std::string cause;
    };
    // The insertions fall between characters: 20 bytes are ten UTF-16 units and 40 bytes are ten
    // UTF-32 values. Explicit lengths are needed because the literals contain zero bytes. In
    // little-endian order 00 00 11 00 is 0x110000, the first value past the Unicode range. A high
    // surrogate followed by ordinary text is an invalid sequence, whereas the same half at the
    // very end counts as a cut character.
    const Case cases[] = {
        {"a lone high surrogate", le16.substr(0, 20) + std::string("\x00\xD8", 2) + le16.substr(20),
         "the answer's UTF-16LE text holds a sequence that is no character"},
        {"a lone low surrogate", be16.substr(0, 20) + std::string("\xDC\x00", 2) + be16.substr(20),
         "the answer's UTF-16BE text holds a sequence that is no character"},
        {"a high surrogate at the end", le16 + std::string("\x3D\xD8", 2), "the answer's UTF-16LE text ends inside a character"},
        {"cut inside a unit", be16.substr(0, be16.size() - 1), "the answer's UTF-16BE text ends inside a character"},
        {"a value past U+10FFFF", le32.substr(0, 40) + std::string("\x00\x00\x11\x00", 4) + le32.substr(40),
         "the answer's UTF-32LE text holds a sequence that is no character"},
        {"a surrogate as a UTF-32 value", be32.substr(0, 40) + std::string("\x00\x00\xD8\x00", 4) + be32.substr(40),
         "the answer's UTF-32BE text holds a sequence that is no character"},
        {"UTF-32 cut inside a unit", le32.substr(0, le32.size() - 2), "the answer's UTF-32LE text ends inside a character"},
        {"UTF-16 declared as UTF-8", Encoded("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + document, "UTF-16LE"),
         "the answer declares the encoding UTF-8 but is in UTF-16LE"},
        {"UTF-16LE with a mark declared as UTF-16BE",
         Encoded("\xEF\xBB\xBF<?xml version='1.0' encoding = 'UTF-16BE' ?>" + document, "UTF-16LE"),
         "the answer declares the encoding UTF-16BE but is in UTF-16LE"},
        {"UTF-32 declared as UTF-16", Encoded("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + document, "UCS-4BE"),
         "the answer declares the encoding UTF-16 but is in UTF-32BE"},
        {"UTF-16 declared as EBCDIC", Encoded("<?xml version=\"1.0\" encoding=\"IBM037\"?>" + document, "UTF-16BE"),
         "the answer declares the encoding IBM037 but is in UTF-16BE"},
    };
    for (const Case& c : cases) {
        for (const ReadingWay& way : kReadingWays) {
            SCOPED_TRACE(std::string(c.name) + ", read " + way.name);
            auto client = ClientReading(way);
            EXPECT_EQ(ThrownText([&] { client->ReadAnswer(c.answer); }),
                      "[WebServiceClient::ParseComplexResponse]-Unhandled Exception ...");
            EXPECT_EQ(client->GetStatus(), 60);
            EXPECT_EQ(client->GetStatusGuid(), "");
            EXPECT_EQ(client->GetLastFailure().errorText, c.cause);
        }
    }
}

// Answers whose result text passes from the envelope's reading to the result document's in
// many parts: read at the same time, each gives exactly what it gives read in turn, whatever
// goes wrong where.
TEST(WebServiceClientAnswer, ALargeAnswerReadsTheSameInTurnAndAtTheSameTime)
{
    // 3000 items make the result text long enough to be handed over in many pieces, and each item
    // carries both an entity and a character of two bytes that a boundary between pieces could
    // split.
    std::string items;
    for (int i = 0; i < 3000; ++i) {
        items += "<I Key=\"" + std::to_string(i) + "\"><Symbol>S" + std::to_string(i) +
                 "</Symbol><Name>caf\xC3\xA9 &amp; co</Name></I>";
    }
    const std::string large = "<R Status=\"0\" A=\"x\"><Rec Key=\"k\">" + items + "</Rec></R>";
    const std::string result = "<MResponse><MResult>" + StandardEscaped(large) + "</MResult></MResponse>";
    struct Case {
        const char* name;
        std::string answer;
    };
    // The rows fail at different places. Dropping 9 characters leaves the result ending in a bare
    // "<" after its last item. Dropping 20 from the envelope takes its end tag and part of the
    // Body's, when the result text is already complete. The inserted oops element is never closed,
    // so the envelope breaks while the result is still being read.
    const Case cases[] = {
        {"whole", Envelope(result)},
        {"an error after the result", Envelope(result + "<Error Status=\"77\" StatusGuid=\"G\"/>")},
        {"the result document cut short",
         Envelope("<MResponse><MResult>" + StandardEscaped(large.substr(0, large.size() - 9)) + "</MResult></MResponse>")},
        {"the envelope cut short after the result", Envelope(result).substr(0, Envelope(result).size() - 20)},
        {"the envelope broken inside the result",
         Envelope("<MResponse><MResult>" + StandardEscaped(large.substr(0, large.size() / 2)) + "<oops>" +
                  StandardEscaped(large.substr(large.size() / 2)) + "</MResult></MResponse>")},
        {"a document type declaration in the result text",
         Envelope("<MResponse><MResult>" + StandardEscaped("<!DOCTYPE R [<!ENTITY e \"x\">]>" + large) +
                  "</MResult></MResponse>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reading in turn is the reference, refusals included: thrown text, status and cause
        // must agree, so it matters which of two failing documents is reported.
        const std::string inTurn = ReadingOf(c.answer, kReadingWays[0]);
        EXPECT_EQ(ReadingOf(c.answer, kReadingWays[1]), inTurn);
        // Two equal refusals would pass the comparison above, so the intact answer is also checked
        // for its real content, up to its last item.
        if (std::string(c.name) == "whole") {
            auto client = ClientReading(kReadingWays[1]);
            client->ReadAnswer(c.answer);
            EXPECT_EQ(client->OpenRecord("k"), 3000);
            EXPECT_EQ(client->GetSetting("k", "2999", "Name"), "caf\xC3\xA9 & co");
        }
    }
}

// The same answer, a root with 20,000 empty elements and about 80,000 bytes long, is read once
// without a stated budget and once with 16 KiB. The first reading shows that the text itself is
// acceptable, so the second can fail for its budget alone.
TEST(WebServiceClientAnswer, AnAnswerThatNeedsMoreMemoryThanItsBudgetIsRefused)
{
    // The stream readers are used here directly, without a client, so the test keeps the XML
    // library initialised itself.
    const XercesRuntime xml;
    std::string answer = "<r>";
    for (int i = 0; i < 20000; ++i) answer += "<a/>";
    answer += "</r>";
    // The stream reader keeps no tree, so its own tables are what the budget bounds.
    xercesc::DefaultHandler ignoreAll;
    SafeXmlStreamReader roomyStream;
    EXPECT_NO_THROW(roomyStream.Read(answer, "test", ignoreAll));
    // A reader of its own, so nothing the first one has allocated can count against the small
    // budget.
    SafeXmlStreamReader tightStream;
    EXPECT_THROW(tightStream.Read(answer, "test", ignoreAll, 16 * 1024), XmlMemoryBudgetExceeded);
}

// The text is replaced in a single pass: "&amp;lt;" stays as it is, since it holds no "&lt;" of
// its own, and the result is not unescaped a second time. Leaving "&amp;" and "&quot;" alone is
// what keeps the text parseable as XML afterwards.
TEST(WebServiceClientAnswer, ReplacesOnlyTheTwoMarkupEntities)
{
    EXPECT_EQ(WebServiceClient::ReplaceEscapedMarkup("&lt;a&gt;&amp;lt;&amp;&quot;&gt;"), "<a>&amp;lt;&amp;&quot;>");
    EXPECT_EQ(WebServiceClient::ReplaceEscapedMarkup("&amp;gt;"), "&amp;gt;");
}

// Shares a replaced transport among the exchange tests: posts are collected in m_requests, so a
// test can check both what was sent and that nothing was sent.
class WebServiceClientExchange : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a setting made by one test cannot reach the next.
    void TearDown() override
    {
        LibrarySettings::Clear(SettingName::CaBundle);
        LibrarySettings::Clear(SettingName::MaxAnswerBytes);
        LibrarySettings::Clear(SettingName::ServiceNamespace);
    }

    // A client whose exchange answers with the given result and records what was posted.
    std::unique_ptr<WebServiceClient> Client(platform::HttpsPostAnswer answer, const std::string& url = kUrl)
    {
        // The client gets the timings here, so a test changes m_timings before it calls Client.
        auto client = std::make_unique<WebServiceClient>(url, m_timings);
        // The answer is captured by value and is returned unchanged for every post. The fixture is
        // captured by pointer, so a client must not be used after its test has ended.
        client->SetTransportForTesting([this, answer](const platform::HttpsPostRequest& request) {
            m_requests.push_back(request);
            return answer;
        });
        return client;
    }

    static platform::HttpsPostAnswer Answer(platform::HttpsPostResult result, std::string body = {})
    {
        platform::HttpsPostAnswer answer;
        answer.result = result;
        answer.body = std::move(body);
        // Filled in for successful results too; a test that expects no failure has to clear it.
        answer.errorText = "detail of the failure";
        return answer;
    }

    // Copies of the posted requests in the order they were sent, over all clients of one test.
    std::vector<platform::HttpsPostRequest> m_requests;
    Timings m_timings;  // what the clients of Client are handed
};

// The parameter is accepted without a method; the check comes in EnvokeMethod, before the
// transport is called, as the empty request list shows.
TEST_F(WebServiceClientExchange, WithoutAMethodNothingIsSent)
{
    auto client = Client(Answer(platform::HttpsPostResult::Ok, MethodAnswer("M", "<R Status=\"0\"/>")));
    client->AddParm("a", std::string("b"));
    EXPECT_EQ(ThrownText([&] { client->EnvokeMethod(); }), "[WebServiceClient::EnvokeMethod]-Method Name Has Not Been Set");
    EXPECT_TRUE(m_requests.empty());
}

TEST_F(WebServiceClientExchange, PostsTheSoap12RequestWithTheSettingsInForce)
{
    LibrarySettings::Set(SettingName::ServiceNamespace, "http://ns.test/RemoteServices");
    LibrarySettings::Set(SettingName::CaBundle, "/tmp/some-ca.pem");
    // Settings are text; the number must arrive in the request as 12345.
    LibrarySettings::Set(SettingName::MaxAnswerBytes, "12345");
    // Five different values, so that two limits mixed up on their way into the request would be
    // noticed.
    m_timings.httpConnectTimeoutMs = 1111;
    m_timings.httpReceiveTimeoutMs = 2222;
    m_timings.httpCallDeadlineMs = 3333;
    m_timings.httpMinBytesPerSecond = 44;
    m_timings.httpRateWindowMs = 5555;
    // The request carries the address of this flag and not its value, so the flag has to live as
    // long as the client uses it; declared ahead of the client, it is destroyed after it.
    const std::atomic<bool> cancelled{false};

    // The zero byte is built as a string of length one, because a literal would end at it and the
    // text after it would not be part of the answer.
    auto client = Client(Answer(platform::HttpsPostResult::Ok,
                                MethodAnswer("GetEventDescriptions", "<R Status=\"0\"/>") + std::string(1, '\0') + "junk"));
    client->SetCancelFlag(&cancelled);
    client->SetMethod("GetEventDescriptions");
    client->AddParm("vendorID", std::string("v"));
    client->EnvokeMethod();
    EXPECT_EQ(client->GetStatus(), 0);
    ASSERT_EQ(m_requests.size(), 1u);
    const platform::HttpsPostRequest& request = m_requests[0];
    EXPECT_EQ(request.url, kUrl);
    // SOAP 1.2 names the action inside the Content-Type header instead of in a header of its own.
    // It is the service namespace, a slash and the method.
    EXPECT_EQ(request.headers, (std::vector<std::string>{
                                   "User-Agent: WebServiceClient",
                                   "Content-Type: application/soap+xml; charset=utf-8; "
                                   "action=\"http://ns.test/RemoteServices/GetEventDescriptions\"",
                               }));
    EXPECT_EQ(request.caBundle, "/tmp/some-ca.pem");
    EXPECT_EQ(request.maxAnswerBytes, 12345u);
    EXPECT_EQ(request.connectTimeoutMs, 1111);
    EXPECT_EQ(request.receiveTimeoutMs, 2222);
    EXPECT_EQ(request.deadlineMs, 3333);
    EXPECT_EQ(request.minBytesPerSecond, 44);
    EXPECT_EQ(request.rateWindowMs, 5555);
    EXPECT_EQ(request.cancelled, &cancelled);
    EXPECT_NE(request.body.find("<KvNS:vendorID>v</KvNS:vendorID>"), std::string::npos);
    // The answer ends at its first zero byte.
    EXPECT_EQ(client->GetResponseText().find("junk"), std::string::npos);
}

// In UTF-16 nearly every character of this answer contains a zero byte, so the end of the text
// must be sought in whole units; stopping at the first zero byte would leave next to nothing.
TEST_F(WebServiceClientExchange, AWideAnswerIsReadWholeAndEndsAtItsFirstZeroCharacter)
{
    const XercesRuntime xml;
    const std::string answer = MethodAnswer("M", "<R Status=\"0\" A=\"x\"/>");
    // After the zero character, what is no text at all is never looked at.
    std::string declaredUtf16 = answer;
    // Offset 30 with length 5 is the "utf-8" in the declaration that Envelope writes. Left in
    // place, it would contradict the encoding actually sent and the answer would be refused.
    declaredUtf16.replace(30, 5, "UTF-16");
    // The tail is 8 bytes long: two zeros forming one zero character, four letters, and the lone
    // surrogate D800 in little-endian order, which would cause a refusal if it were decoded.
    const std::string utf16 = Encoded("\xEF\xBB\xBF" + declaredUtf16, "UTF-16LE") + std::string("\0\0junk\x00\xD8", 8);
    auto client = Client(Answer(platform::HttpsPostResult::Ok, utf16));
    client->SetMethod("M");
    client->EnvokeMethod();
    EXPECT_EQ(client->GetStatus(), 0);
    EXPECT_EQ(client->GetResultAttribute("A"), "x");
    // The stored text is the UTF-8 form with the rewritten name in capitals, and it ends before
    // the zero character.
    EXPECT_EQ(client->GetResponseText(), answer.substr(0, 30) + "UTF-8" + answer.substr(35));
}

// Each result of the transport has a text of its own, while its detail goes to the last failure
// and the status ends as 60. No limit is set here, so the message shows the default of 67108864
// bytes, which is 64 times 1024 times 1024.
TEST_F(WebServiceClientExchange, TurnsTransportFailuresIntoTheirTexts)
{
    struct Case {
        platform::HttpsPostResult result;
        std::string text;
    };
    const Case cases[] = {
        {platform::HttpsPostResult::SetupFailed, "[WebServiceClient::SendRequest]- hInternet Failed"},
        {platform::HttpsPostResult::BadUrl, "[WebServiceClient::SendRequest]- hHttpRequest Failed"},
        {platform::HttpsPostResult::SendFailed, "[WebServiceClient::SendRequest]- HttpSendRequestA Failed"},
        {platform::HttpsPostResult::AnswerTooLarge,
         "[WebServiceClient::SendRequest]-Answer Larger Than 67108864 Bytes (MAX_ANSWER_BYTES)"},
    };
    for (const Case& c : cases) {
        auto client = Client(Answer(c.result));
        client->SetMethod("M");
        EXPECT_EQ(ThrownText([&] { client->EnvokeMethod(); }), c.text);
        EXPECT_EQ(client->GetLastFailure().errorText, "detail of the failure");
        EXPECT_EQ(client->GetStatus(), 60);
    }
}

// The failure record does not depend on an exception: a status of 500 counts as a failure although
// the transport reports Ok and the body holds a readable result.
TEST_F(WebServiceClientExchange, KeepsTheCauseOfAFailedExchange)
{
    struct Case {
        const char* name;
        platform::HttpsPostResult result;
        long httpStatus;
        int errorNumber;
        bool failed;
    };
    const Case cases[] = {
        {"answer with success", platform::HttpsPostResult::Ok, 200, 0, false},
        {"answer with a server error", platform::HttpsPostResult::Ok, 500, 0, true},
        {"no answer", platform::HttpsPostResult::SendFailed, 0, 111, true},
        {"broken answer", platform::HttpsPostResult::ReadFailed, 200, 104, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HttpsPostAnswer answer = Answer(c.result, MethodAnswer("M", "<R Status=\"0\"/>"));
        answer.httpStatus = c.httpStatus;
        answer.errorNumber = c.errorNumber;
        // Answer fills in a text in every case, which a successful exchange would not have.
        if (!c.failed) answer.errorText.clear();
        auto client = Client(answer);
        client->SetMethod("M");
        // Whether the call throws differs between the rows and is not checked here; what matters
        // is that the cause can be read from the client afterwards. The caught pointer belongs to
        // this test and is deleted.
        try {
            client->EnvokeMethod();
        } catch (HalException* exception) {
            delete exception;
        }
        const ServiceFailure& failure = client->GetLastFailure();
        EXPECT_EQ(failure.IsEmpty(), !c.failed);
        if (c.failed) {
            EXPECT_EQ(failure.errorText, "detail of the failure");
            EXPECT_EQ(failure.httpStatus, c.httpStatus);
            EXPECT_EQ(failure.errorNumber, c.errorNumber);
        }
    }
}

// The addresses are empty, without a scheme, with another scheme and without a host. The prepared
// transport would answer Ok, so the thrown text and the empty request list together show that the
// client stops before calling it.
TEST_F(WebServiceClientExchange, AnUnsplittableUrlFailsBeforeAnythingIsSent)
{
    for (const char* url : {"", "no url", "ftp://host/x", "https://"}) {
        auto client = Client(Answer(platform::HttpsPostResult::Ok), url);
        client->SetMethod("M");
        EXPECT_EQ(ThrownText([&] { client->EnvokeMethod(); }), "[WebServiceClient::SendRequest]- hConnection Failed");
    }
    EXPECT_TRUE(m_requests.empty());
}

// A read failure does not discard the body. If the text received is complete, it is parsed and the
// call succeeds with status 0; if it is cut in half, the missing end tags make the parse fail, and
// that error is thrown instead of one about the transport.
TEST_F(WebServiceClientExchange, APartlyReadAnswerIsParsedAsFarAsItGot)
{
    const std::string full = MethodAnswer("M", "<R Status=\"0\"/>");
    auto whole = Client(Answer(platform::HttpsPostResult::ReadFailed, full));
    whole->SetMethod("M");
    whole->EnvokeMethod();
    EXPECT_EQ(whole->GetStatus(), 0);

    auto cut = Client(Answer(platform::HttpsPostResult::ReadFailed, full.substr(0, full.size() / 2)));
    cut->SetMethod("M");
    EXPECT_EQ(ThrownText([&] { cut->EnvokeMethod(); }), "[WebServiceClient::ParseComplexResponse]-Unhandled Exception ...");
}

} // namespace
} // namespace Korvane
