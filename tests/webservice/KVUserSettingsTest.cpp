/*
 * Checks the requests KVUserSettings builds and how it reads the answers, without a server. In the
 * fixture tests a replacement transport stores each request body in a shared string and returns a
 * canned envelope, and the helpers then take the body apart into name and text pairs. The getter
 * tests skip the exchange and hand an envelope straight to ReadAnswer, after SetMethod. Each
 * service call overwrites the stored body, so a test must parse it before making the next call.
 */
#include "webservice/KVUserSettings.h"

#include "webservice/Base64.h"
#include "webservice/PasswordCipher.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace Korvane {
namespace {

// Loopback address that only fills the constructor's argument: the fixture's exchanges are
// answered by a lambda, and the other tests make no service call.
const char* const kUrl = "https://127.0.0.1:1869/zorv/ClientDataRequests.asmx";

// Turns result markup into element text, so the inner document travels as a string inside the
// envelope. Ampersands pass through unchanged, so input that holds one must already be escaped.
std::string Escaped(const std::string& markup)
{
    std::string out;
    for (char c : markup) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

std::string Answer(const std::string& method, const std::string& result)
{
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" + method + "Response><" +
           method + "Result>" + Escaped(result) + "</" + method + "Result></" + method + "Response></soap:Body></soap:Envelope>";
}

// The parameter elements of a request body, in order, with their texts: every
// <KvNS:name>text</KvNS:name> whose text holds no markup.
std::vector<std::pair<std::string, std::string>> Parameters(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> found;
    const std::string open = "<KvNS:";
    // The search resumes one character past each match, not past the element, so the children of a
    // skipped wrapper are still found. In <KvNS:M><KvNS:mode>0</KvNS:mode></KvNS:M>, M is rejected
    // because its text runs into a child tag, and the next round yields mode with "0".
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
        const size_t nameStart = at + open.size();
        size_t nameEnd = nameStart;
        while (nameEnd < body.size() && std::isalnum(static_cast<unsigned char>(body[nameEnd]))) ++nameEnd;
        // A tag with attributes or a self-closing one stops the name at a space or slash and is
        // passed over.
        if (nameEnd == nameStart || nameEnd >= body.size() || body[nameEnd] != '>') continue;
        const size_t textEnd = body.find('<', nameEnd + 1);
        if (textEnd == std::string::npos) break;
        const std::string name = body.substr(nameStart, nameEnd - nameStart);
        // The 8 counts the seven characters of "</KvNS:" plus the closing ">"; for mode, 4 + 8 =
        // 12 characters are compared.
        if (body.compare(textEnd, name.size() + 8, "</KvNS:" + name + ">") != 0) continue;
        // The text is kept as sent, with entities still escaped, so expectations must be written
        // in escaped form.
        found.emplace_back(name, body.substr(nameEnd + 1, textEnd - nameEnd - 1));
    }
    return found;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& parameters)
{
    std::vector<std::string> names;
    for (const auto& parameter : parameters) names.push_back(parameter.first);
    return names;
}

// Gives the first match. The fallback can't be mistaken for a real text, since Parameters ends
// every text before the first "<".
std::string Value(const std::vector<std::pair<std::string, std::string>>& parameters, const std::string& name)
{
    for (const auto& parameter : parameters) {
        if (parameter.first == name) return parameter.second;
    }
    return "<absent>";
}

class KVUserSettingsCalls : public ::testing::Test {
protected:
    // EncryptPassword and DecipherPassword take no key argument, so the key setting has to be in
    // place before a test body runs.
    void SetUp() override { LibrarySettings::Set(SettingName::PasswordKey, std::string(64, 'c')); }
    void TearDown() override
    {
        LibrarySettings::Clear(SettingName::PasswordKey);
        // Only one test sets this token; clearing it here keeps it from reaching later tests even
        // when that test fails.
        LibrarySettings::Clear(SettingName::EventToken);
    }

    // A settings object whose exchange records the body and answers status 0.
    std::unique_ptr<KVUserSettings> Settings(const std::string& method)
    {
        auto settings = std::make_unique<KVUserSettings>("RURodizAduvedIZO.dll", "3.1.0.204", kUrl);
        // The lambda copies the method name but holds the fixture by pointer, so the settings
        // object must not make calls after the fixture is gone.
        settings->SetTransportForTesting([this, method](const platform::HttpsPostRequest& request) {
            m_body = request.body;
            platform::HttpsPostAnswer answer;
            answer.result = platform::HttpsPostResult::Ok;
            answer.body = Answer(method, "<R Status=\"0\"/>");
            return answer;
        });
        return settings;
    }

    std::string m_body;
};

// Byte order puts capitals before small letters: MacAddress precedes MachineName because "A" sorts
// below "h", and acctID and mode follow UUID. Comparing whole name lists also catches a missing or
// extra parameter.
TEST_F(KVUserSettingsCalls, SendEachMethodsParametersInByteOrder)
{
    auto accounts = Settings("GetUserAccountsUniqueID");
    accounts->GetUserAccountsUniqueID("user", "pw", "token", 0);
    auto parameters = Parameters(m_body);
    EXPECT_EQ(Names(parameters), (std::vector<std::string>{"APIToken", "AppCSH1", "AppVersion", "LoginName", "MacAddress",
                                                           "MachineName", "MachineUser", "Password", "UUID", "mode"}));
    EXPECT_NE(m_body.find("<KvNS:GetUserAccountsUniqueID>"), std::string::npos);
    EXPECT_EQ(Value(parameters, "APIToken"), "token");
    EXPECT_EQ(Value(parameters, "AppVersion"), "3.1.0.204-RURodizAduvedIZO.dll");
    EXPECT_EQ(Value(parameters, "AppCSH1"), accounts->AppCSH1());
    EXPECT_EQ(Value(parameters, "UUID"), accounts->Uuid());
    EXPECT_EQ(Value(parameters, "mode"), "0");

    auto login = Settings("LoginForAccountUniqueID");
    login->LoginForAccountUniqueID("user", "pw", "token", 123, 1);
    parameters = Parameters(m_body);
    EXPECT_EQ(Names(parameters), (std::vector<std::string>{"APIToken", "AppCSH1", "AppVersion", "LoginName", "MacAddress",
                                                           "MachineName", "MachineUser", "Password", "UUID", "acctID", "mode"}));
    EXPECT_EQ(Value(parameters, "acctID"), "123");

    auto contracts = Settings("GetUserContractsByMode");
    contracts->GetUserContracts("vendor", "user", "pw", 3);
    parameters = Parameters(m_body);
    EXPECT_EQ(Names(parameters), (std::vector<std::string>{"LoginName", "Password", "mode", "vendorID"}));
    EXPECT_EQ(Value(parameters, "vendorID"), "vendor");
    EXPECT_EQ(contracts->GetStatus(), 0);

    // GetEventDescriptions takes no arguments; its vendorID is expected to come from this setting.
    LibrarySettings::Set(SettingName::EventToken, "Some Events Token Of Text");
    auto events = Settings("GetEventDescriptions");
    events->GetEventDescriptions();
    parameters = Parameters(m_body);
    EXPECT_EQ(Names(parameters), (std::vector<std::string>{"vendorID"}));
    EXPECT_EQ(Value(parameters, "vendorID"), "Some Events Token Of Text");
}

TEST_F(KVUserSettingsCalls, SendsThePasswordAsHeldOnlyInMode2)
{
    auto plain = Settings("GetUserAccountsUniqueID");
    plain->GetUserAccountsUniqueID("user", "p&ss<word", "token", 2);
    // The password is unenciphered here but still XML-escaped, as Parameters doesn't undo
    // entities.
    EXPECT_EQ(Value(Parameters(m_body), "Password"), "p&amp;ss&lt;word");

    for (int32_t mode : {0, 1, 3}) {
        auto sealed = Settings("GetUserAccountsUniqueID");
        sealed->GetUserAccountsUniqueID("user", "p&ss<word", "token", mode);
        const std::string sent = Value(Parameters(m_body), "Password");
        EXPECT_EQ(sent.size(), 24u);
        // Equality with a separate call requires enciphering to be repeatable: the same password
        // and key must give the same text.
        EXPECT_EQ(sent, KVUserSettings::EncryptPassword("p&ss<word"));
        std::string back;
        // Asserted rather than expected, because the comparison below means nothing if deciphering
        // failed.
        ASSERT_TRUE(DecipherPassword(sent, back));
        EXPECT_EQ(back, "p&ss<word");
    }
}

// Each row puts its attributes on a status 0 result. Numbers are read from the leading part, so
// "12abc" gives 12 and " -3" gives -3, while missing attributes give 0, false or an empty string.
// The opt-in flag accepts "true" and "True" but not "TRUE" or "1".
TEST(KVUserSettingsGetters, InterpretTheResultAttributes)
{
    struct Case {
        const char* name;
        std::string attributes;
        int32_t special;
        bool dtc;
        int32_t charting;
        std::string sessionPassword;
        std::string secondaryGuid;
        std::string userMessage;
    };
    const std::string eightBytes = Base64EncodeString("8bytes!!");
    const Case cases[] = {
        {"all present", "SpecialPermissions=\"12abc\" IsDTCOptIn=\"true\" ChartingOptIn=\" -3\" SessionPassword=\"" + eightBytes +
                            "\" SecondaryGUID=\"S-G\" UserMessage=\"see portal\"",
         12, true, -3, "8bytes!!", "S-G", "see portal"},
        {"True", "IsDTCOptIn=\"True\"", 0, true, 0, "", "", ""},
        {"TRUE", "IsDTCOptIn=\"TRUE\"", 0, false, 0, "", "", ""},
        {"1", "IsDTCOptIn=\"1\"", 0, false, 0, "", "", ""},
        {"absent", "", 0, false, 0, "", "", ""},
        {"password with a zero byte", "SessionPassword=\"" + Base64EncodeString(std::string("ab\0cd", 5)) + "\"", 0, false, 0, "ab",
         "", ""},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure message, as all rows share the same checks.
        SCOPED_TRACE(c.name);
        KVUserSettings settings("app", "1", kUrl);
        settings.SetMethod("LoginForAccountUniqueID");
        settings.ReadAnswer(Answer("LoginForAccountUniqueID", "<R Status=\"0\" " + c.attributes + "/>"));
        ASSERT_EQ(settings.GetStatus(), 0);
        EXPECT_EQ(settings.GetSpecialPermissions(), c.special);
        EXPECT_EQ(settings.GetIsDTCOptIn(), c.dtc);
        EXPECT_EQ(settings.GetChartingOptIn(), c.charting);
        EXPECT_EQ(settings.GetSessionPassword(), c.sessionPassword);
        EXPECT_EQ(settings.GetSecondaryGUID(), c.secondaryGuid);
        EXPECT_EQ(settings.GetUserMessage(), c.userMessage);
    }
}

// The error element sits directly in the body, with no response wrapper. Both attributes are
// present, so the test shows that StatusGuid wins over UserMessage at this status.
TEST(KVUserSettingsGetters, Status77GivesTheGuidAsTheUserMessage)
{
    KVUserSettings settings("app", "1", kUrl);
    settings.SetMethod("LoginForAccountUniqueID");
    settings.ReadAnswer("<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><Error Status=\"77\" StatusGuid=\"GUID-77\" "
                        "UserMessage=\"not this\"/></soap:Body></soap:Envelope>");
    EXPECT_EQ(settings.GetStatus(), 77);
    EXPECT_EQ(settings.GetUserMessage(), "GUID-77");
}

// Two objects built in the same process must agree on the machine and executable values, and those
// must be readable before any service call.
TEST(KVUserSettingsFingerprint, IsGatheredAtConstructionAndStable)
{
    KVUserSettings first("RURodizAduvedIZO.dll", "2.0", kUrl);
    KVUserSettings second("RURodizAduvedIZO.dll", "2.0", kUrl);
    EXPECT_EQ(first.AppVersion(), "2.0-RURodizAduvedIZO.dll");
    EXPECT_EQ(first.Uuid(), second.Uuid());
    EXPECT_NE(first.Uuid().find('|'), std::string::npos);
    EXPECT_EQ(first.AppCSH1().size(), 59u);  // the test executable's digest
    EXPECT_EQ(first.AppCSH1(), second.AppCSH1());
    EXPECT_FALSE(first.MachineName().empty());
}

} // namespace
} // namespace Korvane
