// The account calls of KVUserSettings end to end against the simulator's account service:
// HTTPS on a loopback address with the certificate verified through the CA file the service
// writes, and the service's checks, statuses, commands and refusals.
#include "sim/AccountService.h"

#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "platform/HttpsPost.h"
#include "platform/Process.h"
#include "resources/ErrorTexts.h"
#include "sim/SoapMessage.h"
#include "support/HalException.h"
#include "common/ThrownText.h"
#include "webservice/KVUserSettings.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace Korvane {
namespace {

using Korvane::testing::ThrownText;

using sim::AccountService;
using sim::AccountServiceOptions;
using sim::SimDataSet;

// Holds characters that are markup in XML, so each call also shows that the password survives
// escaping on its way to the service.
const char* const kPassword = "S3cr&t<pw>";
const char* const kToken = "TOKEN-A";

// Two accounts whose keys sort "10" before "9", a contract in both, and texts that need escaping.
const char* const kDataSet = R"({
  "contracts": [
    {"id": 1001, "symbol": "ES", "month": 3, "year": 2027, "exchangeId": 1, "exchange": "CME", "tickSize": 0.25,
     "tickValue": 12.5, "currency": "USD", "expirationDate": "2027-03-19", "settlePriceInTicks": -340},
    {"id": 1002, "symbol": "NQ M7", "name": "A&B<C>\"D'", "exchangeId": 1, "month": 6, "year": 2027,
     "priceFormat": 3, "tickValue": 5, "currency": "&lt;USD&gt;", "settlePriceInTicks": 101230}
  ],
  "accounts": [
    {"id": 10, "name": "TEN", "priceSilo": "127.0.0.1", "lossLimit": "25000", "contracts": [1001, 1002]},
    {"id": 9, "name": "NINE", "lossLimit": "900", "contracts": [1001]},
    {"id": 11, "name": "NOT ALICE'S", "contracts": []}
  ],
  "users": [
    {"login": "alice", "password": "S3cr&t<pw>", "vendorTokens": ["TOKEN-A"], "accounts": [10, 9],
     "dtcOptIn": true, "specialPermissions": 12, "chartingOptIn": 1},
    {"login": "nobody", "password": "x", "accounts": []}
  ]
})";

// Lists the item keys of one record in the order the client hands them out. A record that is
// missing or has no items gives an empty list, so callers cannot tell the two apart.
std::vector<std::string> ItemKeys(WebServiceClient& client, const std::string& record)
{
    std::vector<std::string> keys;
    if (client.OpenRecord(record) > 0) {
        for (std::string key; client.NextItemKey(key);) keys.push_back(key);
    }
    return keys;
}

class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(SimDataSet::Parse(kDataSet, m_data, error)) << error;
        AccountServiceOptions options;
        // The tests reach the service on the fixed port 1869, so each service takes a new loopback
        // address instead of a new port to keep clear of one that ran before.
        options.address = testing::NextLoopbackAddress();
        options.caFilePath = m_folder / "ca.pem";
        // Differs from the priceSilo that the data set gives account 10, so the login test can
        // tell that this option takes precedence.
        options.priceSiloHost = "127.9.8.7";
        options.maxRequestBytes = 64 * 1024;
        // The service works on the registry the fixture owns, which lets a test look up the
        // sessions that a login created.
        m_service = std::make_unique<AccountService>(options, m_data, m_sessions);
        ASSERT_TRUE(m_service->Start()) << m_service->LastError();
        // Set once the service has started, because the service itself writes the CA file. From
        // here on the clients verify its certificate against that file.
        LibrarySettings::Set(SettingName::CaBundle, options.caFilePath);
    }

    void TearDown() override
    {
        // The service stops before the settings are cleared. The settings are shared by the whole
        // process, so a bundle or an answer bound left behind would reach the tests that follow.
        m_service.reset();
        LibrarySettings::Clear(SettingName::CaBundle);
        LibrarySettings::Clear(SettingName::MaxAnswerBytes);
    }

    std::unique_ptr<KVUserSettings> GateKeeper() const
    {
        // Each call makes a new client, so the status and records of an earlier answer cannot be
        // mistaken for those of the next one.
        return std::make_unique<KVUserSettings>("RURodizAduvedIZO.dll", "3.1.0.204", m_service->GateKeeperUrl());
    }
    std::unique_ptr<KVUserSettings> DataRequests() const
    {
        return std::make_unique<KVUserSettings>("RURodizAduvedIZO.dll", "3.1.0.204", m_service->DataRequestUrl());
    }

    int32_t LoginStatus(const std::string& password = kPassword, long account = 10)
    {
        // For tests that need the status alone. A failed connection does not come back as a
        // status: the client throws, and the exception leaves this helper.
        auto login = GateKeeper();
        login->LoginForAccountUniqueID("alice", password, kToken, account, 0);
        return login->GetStatus();
    }

    // A POST straight to the service, for requests the client would never build.
    platform::HttpsPostAnswer Post(const std::string& path, const std::string& contentType, const std::string& body) const
    {
        platform::HttpsPostRequest request;
        request.url = "https://" + m_service->Options().address + ":1869" + path;
        request.headers = {"Content-Type: " + contentType};
        request.body = body;
        // These raw requests verify the certificate as well, so the service's CA file has to be
        // named here; the library setting is not consulted by this helper.
        request.caBundle = m_service->Options().caFilePath;
        return platform::HttpsPost(request);
    }

    // The order matters: members are destroyed in reverse, so the service goes first, then the
    // registry and data it was given, and last the folder with its CA file.
    testing::TempFolder m_folder;
    SimDataSet m_data;
    sim::SessionRegistry m_sessions;
    std::unique_ptr<AccountService> m_service;
};

TEST_F(AccountServiceTest, AnswersTheFourCallsOverVerifiedHttps)
{
    auto accounts = GateKeeper();
    accounts->GetUserAccountsUniqueID("alice", kPassword, kToken, 0);
    ASSERT_EQ(accounts->GetStatus(), 0);
    // The keys come back sorted as text, where "10" precedes "9" because '1' is less than '9'; as
    // numbers they would be the other way round.
    EXPECT_EQ(ItemKeys(*accounts, "alice"), (std::vector<std::string>{"10", "9"}));
    EXPECT_EQ(accounts->GetSetting("alice", "10", "AcctLimit"), "25000");
    EXPECT_EQ(accounts->GetSetting("alice", "9", "AcctLimit"), "900");

    auto login = GateKeeper();
    login->LoginForAccountUniqueID("alice", kPassword, kToken, 10, 0);
    ASSERT_EQ(login->GetStatus(), 0);
    EXPECT_EQ(login->GetSetting("alice", "10", "PriceSilo"), "127.9.8.7");
    sim::SessionRegistry::Session session;
    // The secondary GUID of the answer is the key under which the service registered the session,
    // so finding it ties the client's answer to the service's state.
    ASSERT_TRUE(m_sessions.Find(login->GetSecondaryGUID(), session));
    EXPECT_EQ(session.user, "alice");
    EXPECT_EQ(session.account, 10);
    EXPECT_EQ(login->GetSessionPassword().size(), 8u);
    EXPECT_TRUE(login->GetIsDTCOptIn());
    EXPECT_EQ(login->GetSpecialPermissions(), 12);
    EXPECT_EQ(login->GetChartingOptIn(), 1);
    EXPECT_EQ(login->GetUserMessage(), "");

    // What the service received: the fingerprint of the client and the enciphered password.
    const auto sent = m_service->LastParameters(sim::AccountMethod::Login);
    EXPECT_EQ(sent.at("acctID"), "10");
    EXPECT_EQ(sent.at("UUID"), login->Uuid());
    EXPECT_EQ(sent.at("AppVersion"), "3.1.0.204-RURodizAduvedIZO.dll");
    // Enciphering the same password again gives the same text, so the comparison works without
    // deciphering what the service received.
    EXPECT_EQ(sent.at("Password"), KVUserSettings::EncryptPassword(kPassword));

    auto contracts = DataRequests();
    contracts->GetUserContracts(kToken, "alice", kPassword, 0);
    ASSERT_EQ(contracts->GetStatus(), 0);
    EXPECT_EQ(ItemKeys(*contracts, "10"), (std::vector<std::string>{"1001", "1002"}));
    EXPECT_EQ(ItemKeys(*contracts, "9"), (std::vector<std::string>{"1001"}));
    // The data set gives this contract neither a name nor a price format. The name is then built
    // from symbol, month letter and last digit of the year: ES, H for March and 7 for 2027 make
    // ESH7. The format falls back to 0.
    const std::vector<std::pair<std::string, std::string>> es = {
        {"Exchange_Id", "1"}, {"Contract_Month", "3"}, {"Contract_Year", "2027"}, {"Enum_Price_Format", "0"},
        {"Contract_Symbol", "ES"}, {"Contract_Name", "ESH7"}, {"Expiration_Date", "2027-03-19"},
        {"Tickvalue_In_Currency", "12.5"}, {"Settle_Price_In_Ticks", "-340"}, {"Currency_Name", "USD"},
    };
    for (const auto& [field, text] : es) EXPECT_EQ(contracts->GetSetting("10", "1001", field), text) << field;
    // Markup characters and entity look-alikes in values come through unchanged.
    EXPECT_EQ(contracts->GetSetting("10", "1002", "Contract_Name"), "A&B<C>\"D'");
    EXPECT_EQ(contracts->GetSetting("10", "1002", "Contract_Symbol"), "NQ M7");
    EXPECT_EQ(contracts->GetSetting("10", "1002", "Currency_Name"), "&lt;USD&gt;");
    EXPECT_EQ(contracts->GetSetting("10", "1002", "Enum_Price_Format"), "3");

    auto events = DataRequests();
    events->GetEventDescriptions();
    ASSERT_EQ(events->GetStatus(), 0);
    // The service describes event 13 with the same words as the library's own default text, so a
    // change to one has to be made in both.
    EXPECT_EQ(events->GetSetting("Events", "13", "Description"), GetDefaultErrorText(13));
    EXPECT_FALSE(events->GetSetting("Events", "75", "Description").empty());

    // One client call must cause exactly one request: a silent retry or a second fetch would show
    // as a count of 2.
    for (const char* method : {sim::AccountMethod::GetUserAccounts, sim::AccountMethod::Login,
                               sim::AccountMethod::GetUserContracts, sim::AccountMethod::GetEventDescriptions}) {
        EXPECT_EQ(m_service->CallCount(method), 1u) << method;
    }
}

TEST_F(AccountServiceTest, Mode2SendsAndChecksThePasswordAsHeld)
{
    auto accounts = GateKeeper();
    accounts->GetUserAccountsUniqueID("alice", kPassword, kToken, 2);
    EXPECT_EQ(accounts->GetStatus(), 0);
    // In mode 2 the service receives the password as the caller gave it, whereas mode 0 sends the
    // enciphered form checked in the test above.
    EXPECT_EQ(m_service->LastParameters(sim::AccountMethod::GetUserAccounts).at("Password"), kPassword);

    // The enciphered text is not the password in mode 2.
    auto sealed = GateKeeper();
    sealed->GetUserAccountsUniqueID("alice", KVUserSettings::EncryptPassword(kPassword), kToken, 2);
    // The service compares the text directly in this mode, so the enciphered form counts as a
    // wrong password and gives 13.
    EXPECT_EQ(sealed->GetStatus(), 13);
}

TEST_F(AccountServiceTest, RefusesWrongCredentialsWithTheirStatuses)
{
    struct Case {
        const char* name;
        std::string login, password, token;
        int32_t mode;
        int32_t accountsStatus;
        int32_t contractsStatus;
    };
    // The last two columns are the statuses of the accounts call and the contracts call. They
    // differ for the user without accounts: 64 for the first, while the second succeeds with 0.
    // That user lists no vendor tokens, so the token "any" is accepted.
    const Case cases[] = {
        {"unknown user", "mallory", kPassword, kToken, 0, 13, 13},
        {"wrong password", "alice", "S3cr&t<pw", kToken, 0, 13, 13},
        {"wrong password in mode 2", "alice", "wrong", kToken, 2, 13, 13},
        {"empty password", "alice", "", kToken, 0, 13, 13},
        {"wrong vendor token", "alice", kPassword, "TOKEN-B", 0, 56, 56},
        {"empty vendor token", "alice", kPassword, "", 0, 56, 56},
        {"user without accounts", "nobody", "x", "any", 0, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto accounts = GateKeeper();
        accounts->GetUserAccountsUniqueID(c.login, c.password, c.token, c.mode);
        EXPECT_EQ(accounts->GetStatus(), c.accountsStatus);
        auto contracts = DataRequests();
        contracts->GetUserContracts(c.token, c.login, c.password, c.mode);
        EXPECT_EQ(contracts->GetStatus(), c.contractsStatus);
        // A refused call must leave no record behind under the login's name.
        if (c.accountsStatus != 0) {
            EXPECT_EQ(accounts->OpenRecord(c.login), 0);
        }
    }
    EXPECT_EQ(LoginStatus("wrong"), 13);
    EXPECT_EQ(LoginStatus(kPassword, 11), 68);  // an account of someone else
    // The sign is not dropped on the way: account 10 belongs to this user, yet -10 is refused like
    // an account of someone else.
    EXPECT_EQ(LoginStatus(kPassword, -10), 68);
    // None of the refused logins above may leave a session behind.
    EXPECT_EQ(m_sessions.Count(), 0u);
}

TEST_F(AccountServiceTest, AnswersForcedStatusesUntilCleared)
{
    // The command takes the short name "login" and replies with the full method name, the same one
    // the calls are counted under.
    EXPECT_EQ(m_service->HandleCommand("status login 77 GUID-XYZ"), "ok status LoginForAccountUniqueID 77 GUID-XYZ");
    auto login = GateKeeper();
    login->LoginForAccountUniqueID("alice", kPassword, kToken, 10, 0);
    EXPECT_EQ(login->GetStatus(), 77);
    EXPECT_EQ(login->GetStatusGuid(), "GUID-XYZ");
    EXPECT_EQ(login->GetUserMessage(), "GUID-XYZ");
    // Credentials and account are right here, but a forced status replaces the whole login, so no
    // session GUID is handed out.
    EXPECT_EQ(login->GetSecondaryGUID(), "");

    // Other methods answer normally; "all" covers every method without its own status.
    auto accounts = GateKeeper();
    accounts->GetUserAccountsUniqueID("alice", kPassword, kToken, 0);
    EXPECT_EQ(accounts->GetStatus(), 0);
    EXPECT_EQ(m_service->HandleCommand("status all 12"), "ok status all 12");
    auto contracts = DataRequests();
    contracts->GetUserContracts(kToken, "alice", kPassword, 0);
    EXPECT_EQ(contracts->GetStatus(), 12);
    EXPECT_EQ(contracts->GetStatusGuid(), "");
    // The method's own status takes precedence over the one set for "all", so the login still
    // answers 77 and not 12.
    EXPECT_EQ(LoginStatus(), 77);

    // 77 without a GUID gets a fresh one, named in the reply.
    const std::string reply = m_service->HandleCommand("status LoginForAccountUniqueID 77");
    ASSERT_EQ(reply.rfind("ok status LoginForAccountUniqueID 77 ", 0), 0u) << reply;
    auto again = GateKeeper();
    again->LoginForAccountUniqueID("alice", kPassword, kToken, 10, 0);
    // The GUID is the last word of the reply, so everything after its last blank must equal what
    // the client receives.
    EXPECT_EQ(again->GetStatusGuid(), reply.substr(reply.rfind(' ') + 1));

    // Removes the login's own status and nothing else, so the 12 set for "all" now shows through.
    // It takes the plain "status clear" below to get back to 0.
    EXPECT_EQ(m_service->HandleCommand("status clear login"), "ok status cleared for LoginForAccountUniqueID");
    EXPECT_EQ(LoginStatus(), 12);
    EXPECT_EQ(m_service->HandleCommand("status clear"), "ok status cleared");
    EXPECT_EQ(LoginStatus(), 0);
}

TEST_F(AccountServiceTest, AnswersTheFirstAccessFromAnUnknownMachineWith75)
{
    EXPECT_EQ(m_service->HandleCommand("first-access on"), "ok first-access on");
    EXPECT_EQ(LoginStatus(), 75);
    EXPECT_EQ(m_sessions.Count(), 0u);
    EXPECT_EQ(LoginStatus(), 0);  // the machine is known now
    // The service remembers the machine and not the account, so a first login to account 9 passes
    // as well.
    EXPECT_EQ(LoginStatus(kPassword, 9), 0);
    // A refused login does not make a machine known.
    EXPECT_EQ(m_service->HandleCommand("machines forget"), "ok machines forgotten");
    EXPECT_EQ(LoginStatus("wrong"), 13);
    EXPECT_EQ(LoginStatus(), 75);

    // The machine is unknown again here; the login succeeds because the check itself is switched
    // off.
    EXPECT_EQ(m_service->HandleCommand("machines forget"), "ok machines forgotten");
    EXPECT_EQ(m_service->HandleCommand("first-access off"), "ok first-access off");
    EXPECT_EQ(LoginStatus(), 0);
}

TEST_F(AccountServiceTest, FailsVerificationAgainstAnUntrustedCertificate)
{
    std::string error;
    // Made for the service's own address, so the host name would match. What makes the
    // verification fail is that this CA did not issue the service's certificate.
    auto stranger = sim::TlsCertificate::Generate(m_service->Options().address, error);
    ASSERT_TRUE(stranger) << error;
    ASSERT_TRUE(stranger->WriteCaFile(m_folder / "other-ca.pem", error)) << error;

    // An empty bundle makes the client fall back to the system's CAs, which do not know the test's
    // own CA either.
    for (const std::string& bundle : {m_folder / "other-ca.pem", std::string()}) {
        SCOPED_TRACE(bundle.empty() ? "the system's CAs" : "another CA");
        LibrarySettings::Set(SettingName::CaBundle, bundle);
        auto accounts = GateKeeper();
        EXPECT_EQ(ThrownText([&] { accounts->GetUserAccountsUniqueID("alice", kPassword, kToken, 0); }),
                  "[WebServiceClient::SendRequest]- HttpSendRequestA Failed");
        EXPECT_NE(accounts->GetLastFailure().errorText.find("certificate"), std::string::npos) << accounts->GetLastFailure().errorText;
    }
    // The connection fails before a request is handled, so neither attempt counts as a call.
    EXPECT_EQ(m_service->TotalCalls(), 0u);
}

TEST_F(AccountServiceTest, AnAnswerAboveTheBoundFailsClearly)
{
    LibrarySettings::Set(SettingName::MaxAnswerBytes, "2000");
    auto contracts = DataRequests();
    EXPECT_EQ(ThrownText([&] { contracts->GetUserContracts(kToken, "alice", kPassword, 0); }),
              "[WebServiceClient::SendRequest]-Answer Larger Than 2000 Bytes (MAX_ANSWER_BYTES)");
    // An answer cut off at the bound is dropped whole; no part of it may appear as records.
    EXPECT_EQ(contracts->Records().size(), 0u);
}

TEST_F(AccountServiceTest, RefusesMalformedAndHostileRequestsAndKeepsServing)
{
    const std::string ns = LibrarySettings::Get(SettingName::ServiceNamespace);
    const std::string soap = "application/soap+xml; charset=utf-8";
    // Wraps a body in a SOAP 1.2 envelope by default. The prefix k is bound to the service's
    // namespace, so a body element without it lies outside that namespace, which one of the cases
    // uses.
    auto envelope = [&](const std::string& body, const std::string& envelopeNs = sim::kSoap12EnvelopeNamespace,
                        const std::string& header = "") {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><e:Envelope xmlns:e=\"" + envelopeNs + "\" xmlns:k=\"" + ns +
               "\">" + header + "<e:Body>" + body + "</e:Body></e:Envelope>";
    };
    // The block belongs to a namespace the service does not know. With mustUnderstand "true" the
    // service has to refuse the message; with "false" it may pass over the block.
    auto headerBlock = [](const char* mustUnderstand) {
        return std::string("<e:Header><t:Trace xmlns:t=\"urn:trace\" e:mustUnderstand=\"") + mustUnderstand +
               "\">1</t:Trace></e:Header>";
    };
    // A well-formed request with a vendor token the service does not accept: it reaches the method
    // and is answered with HTTP 200 and status 61 in the result.
    const std::string events = "<k:GetEventDescriptions><k:vendorID>x</k:vendorID></k:GetEventDescriptions>";
    struct Case {
        const char* name;
        std::string path, contentType, body;
        long httpStatus;
        const char* fault = "soap:Sender";  // the fault code of a 400 or 500 answer
    };
    // Most cases change one thing about a valid request. The HTTP status tells where it stops: 404
    // for the path, 415 for the content type, 413 for the size, 400 for the document or method,
    // 500 for the two envelope faults. The larger body carries 102400 characters against a bound
    // of 65536 bytes.
    const Case cases[] = {
        {"unknown path", "/zorv/Other.asmx", soap, envelope(events), 404},
        {"SOAP 1.1 content type", "/zorv/ClientDataRequests.asmx", "text/xml; charset=utf-8", envelope(events), 415},
        {"not XML", "/zorv/ClientDataRequests.asmx", soap, "GetEventDescriptions please", 400},
        {"cut document", "/zorv/ClientDataRequests.asmx", soap, envelope(events).substr(0, 120), 400},
        {"external entity", "/zorv/ClientDataRequests.asmx", soap,
         "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + envelope("<k:GetEventDescriptions>&x;</k:GetEventDescriptions>"), 400},
        {"entity expansion", "/zorv/ClientDataRequests.asmx", soap,
         "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><e>&b;</e>", 400},
        {"SOAP 1.1 envelope", "/zorv/ClientDataRequests.asmx", soap, envelope(events, "http://schemas.xmlsoap.org/soap/envelope/"),
         500, "soap:VersionMismatch"},
        {"header block to understand", "/zorv/ClientDataRequests.asmx", soap, envelope(events, sim::kSoap12EnvelopeNamespace,
         headerBlock("true")), 500, "soap:MustUnderstand"},
        {"header block that may be ignored", "/zorv/ClientDataRequests.asmx", soap,
         envelope(events, sim::kSoap12EnvelopeNamespace, headerBlock("false")), 200},
        {"empty body", "/zorv/ClientDataRequests.asmx", soap, envelope(""), 400},
        {"two methods", "/zorv/ClientDataRequests.asmx", soap, envelope(events + events), 400},
        {"method of the other endpoint", "/zorv/RuruZuroda.asmx", soap, envelope(events), 400},
        {"unknown method", "/zorv/ClientDataRequests.asmx", soap, envelope("<k:DropTables/>"), 400},
        {"method outside the namespace", "/zorv/ClientDataRequests.asmx", soap,
         envelope("<GetEventDescriptions><vendorID>x</vendorID></GetEventDescriptions>"), 400},
        {"action of another method", "/zorv/ClientDataRequests.asmx", soap + "; action=\"" + ns + "/GetUserContractsByMode\"",
         envelope(events), 400},
        {"invalid UTF-8", "/zorv/ClientDataRequests.asmx", soap,
         envelope("<k:GetEventDescriptions><k:vendorID>\xC3\x28</k:vendorID></k:GetEventDescriptions>"), 400},
        {"larger than the bound", "/zorv/ClientDataRequests.asmx", soap,
         envelope("<k:GetEventDescriptions><k:vendorID>" + std::string(100 * 1024, 'x') + "</k:vendorID></k:GetEventDescriptions>"), 413},
        {"wrong event token", "/zorv/ClientDataRequests.asmx", soap + "; action=\"" + ns + "/GetEventDescriptions\"",
         envelope(events), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::HttpsPostAnswer answer = Post(c.path, c.contentType, c.body);
        ASSERT_EQ(answer.result, platform::HttpsPostResult::Ok) << answer.errorText;
        EXPECT_EQ(answer.httpStatus, c.httpStatus) << answer.body;
        // 404, 413 and 415 are plain HTTP refusals, so a SOAP fault code is looked for in the 400
        // and 500 answers alone.
        if (c.httpStatus == 400 || c.httpStatus == 500) {
            EXPECT_NE(answer.body.find(std::string("<soap:Value>") + c.fault + "</soap:Value>"), std::string::npos) << answer.body;
        }
        if (c.httpStatus == 200) {
            // The result document travels as text inside the SOAP answer, so its angle brackets
            // appear here in escaped form.
            EXPECT_NE(answer.body.find("&lt;Result Status=\"61\"/&gt;"), std::string::npos) << answer.body;
        }
    }
    // The two cases answered with 200 are the ones that reached the method. A refused request must
    // not raise the count.
    EXPECT_EQ(m_service->CallCount(sim::AccountMethod::GetEventDescriptions), 2u);

    // Only POST reaches the endpoints.
    httplib::SSLClient get(m_service->Options().address, 1869);
    get.set_ca_cert_path(m_service->Options().caFilePath);
    const httplib::Result got = get.Get("/zorv/RuruZuroda.asmx");
    ASSERT_TRUE(got);
    // HTTP requires a 405 answer to name the permitted methods in the Allow header.
    EXPECT_EQ(got->status, 405);
    EXPECT_EQ(got->get_header_value("Allow"), "POST");

    // An ordinary call after all the refusals shows that none of them disturbed the service.
    auto accounts = GateKeeper();
    accounts->GetUserAccountsUniqueID("alice", kPassword, kToken, 0);
    EXPECT_EQ(accounts->GetStatus(), 0);
}

TEST_F(AccountServiceTest, CommandsReplyOnOneLine)
{
    // The cases run in order against one service. The forced statuses they set do not count as
    // calls, so "calls" at the end still reports four zeros. A negative status number is accepted,
    // and a GUID is optional.
    const std::pair<const char*, const char*> cases[] = {
        {"", "error: empty command"},
        {"status", "error: usage: status <method|all> <code> [guid]"},
        {"status nosuch 5", "error: unknown method nosuch"},
        {"status login five", "error: not a status number: five"},
        {"status login 5 g extra", "error: usage: status <method|all> <code> [guid]"},
        {"status clear nosuch", "error: unknown method nosuch"},
        {"status contracts -3", "ok status GetUserContractsByMode -3"},
        {"status events 12 G", "ok status GetEventDescriptions 12 G"},
        {"first-access maybe", "error: usage: first-access on|off"},
        {"machines remember", "error: usage: machines forget"},
        {"reboot", "error: unknown command reboot (help lists the commands)"},
        {"calls", "ok calls GetUserAccountsUniqueID=0 LoginForAccountUniqueID=0 GetUserContractsByMode=0 GetEventDescriptions=0"},
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(m_service->HandleCommand(command), reply) << command;
    EXPECT_EQ(m_service->HandleCommand("help").rfind("ok ", 0), 0u);
}

TEST(AccountServiceLifecycle, ReportsAnAddressItCannotListenOnAndStopsCleanly)
{
    SimDataSet data = SimDataSet::Demo();
    sim::SessionRegistry sessions;
    AccountServiceOptions options;
    options.address = testing::NextLoopbackAddress();
    AccountService first(options, data, sessions);
    ASSERT_TRUE(first.Start()) << first.LastError();
    EXPECT_TRUE(first.Start());  // already serving

    // Shares the options and therefore address and port with the first service, which is what
    // makes its start fail.
    AccountService second(options, data, sessions);
    EXPECT_FALSE(second.Start());
    // The system's own reason follows the address.
    EXPECT_EQ(second.LastError(), "cannot listen on " + options.address + ":1869: " +
                                      platform::ErrorText(static_cast<int>(std::errc::address_in_use)));

    first.Stop();
    EXPECT_FALSE(first.IsServing());
    ASSERT_TRUE(second.Start()) << second.LastError();  // the port is free again
    // The options name no CA file, so the certificate is read from memory here.
    EXPECT_FALSE(second.CaCertificatePem().empty());
    second.Stop();
    // A second stop of a service that has already stopped must have no effect.
    second.Stop();
}

TEST(AccountServiceLifecycle, AClientThatHangsUpMidAnswerLeavesTheServiceServing)
{
    // A client that stops reading a large answer (its bound reached) closes the connection
    // while the service still writes: the service must neither die nor stop answering.
    SimDataSet data = SimDataSet::Large(20000);
    // A reference into data, which therefore has to stay unchanged and alive until the last call.
    const sim::SimUser& user = data.Users()[0];
    sim::SessionRegistry sessions;
    testing::TempFolder folder;
    AccountServiceOptions options;
    options.address = testing::NextLoopbackAddress();
    options.caFilePath = folder / "ca.pem";
    AccountService service(options, data, sessions);
    ASSERT_TRUE(service.Start()) << service.LastError();
    LibrarySettings::Set(SettingName::CaBundle, options.caFilePath);
    LibrarySettings::Set(SettingName::MaxAnswerBytes, "4096");
    // Several rounds, because the damage of one broken connection might show only when the next
    // client arrives.
    for (int i = 0; i < 3; ++i) {
        KVUserSettings contracts("RURodizAduvedIZO.dll", "1", service.DataRequestUrl());
        EXPECT_EQ(ThrownText([&] { contracts.GetUserContracts(user.vendorTokens[0], user.login, user.password, 0); }),
                  "[WebServiceClient::SendRequest]-Answer Larger Than 4096 Bytes (MAX_ANSWER_BYTES)");
    }
    // Lifted before the next call, which is meant to show a normal answer and would otherwise fall
    // under the same bound.
    LibrarySettings::Clear(SettingName::MaxAnswerBytes);
    KVUserSettings accounts("RURodizAduvedIZO.dll", "1", service.GateKeeperUrl());
    accounts.GetUserAccountsUniqueID(user.login, user.password, user.vendorTokens[0], 0);
    EXPECT_EQ(accounts.GetStatus(), 0);
    service.Stop();
    LibrarySettings::Clear(SettingName::CaBundle);
}

TEST(ResultMarkupTest, EveryTextComesBackThroughTheClientsReading)
{
    std::string everyAscii;
    // Runs from 1 to 127. Zero is left out, since a NUL character cannot appear in XML in any
    // form.
    for (int c = 1; c < 0x80; ++c) everyAscii += static_cast<char>(c);
    struct Case {
        std::string text;
        // A service that escapes only "<" and ">" sends a text that reads as a document of
        // its own only where every "&" begins a reference; such a text is decoded once more.
        bool survivesMarkupOnly;
    };
    // In the third text every "&" begins a reference, so with only angle brackets escaped it would
    // be decoded once too often. The "&" in "S&P" begins none, which is how that text is
    // recognised as plain and survives both ways.
    const Case cases[] = {{everyAscii, true}, {"S&P 500 <E-mini>", true}, {"&amp;&lt;&gt;&#60;", false},
                          {"]]>", true},      {"x\"y'z", true},          {"\xC3\xA9t\xC3\xA9", true}, {"", true}};
    for (const sim::ResultEscaping escaping : {sim::ResultEscaping::Standard, sim::ResultEscaping::MarkupOnly}) {
        for (const Case& c : cases) {
            if (escaping == sim::ResultEscaping::MarkupOnly && !c.survivesMarkupOnly) continue;
            SCOPED_TRACE(c.text + (escaping == sim::ResultEscaping::Standard ? " (standard)" : " (markup only)"));
            sim::ResultMarkup markup;
            markup.Open("Result").Attribute("Status", "0").Attribute("A", c.text);
            // The same text is used as a key attribute and as element text, because XML treats
            // white space differently in the two places.
            markup.Open("Record").Attribute("Key", c.text).Open("Item").Attribute("Key", "1").Field("F", c.text);
            WebServiceClient client("https://127.0.0.1/x");
            client.SetMethod("M");
            // The answer is handed to the client as text, so this round trip tests writing and
            // reading without the service or a connection.
            client.ReadAnswer(sim::SoapAnswer("M", "urn:test", markup.Finish(), escaping));
            ASSERT_EQ(client.GetStatus(), 0);
            // Controls that XML cannot carry arrive as blanks; XML itself turns white space in
            // attributes into blanks and a carriage return in text into a line feed.
            std::string inAttribute;
            std::string inText;
            for (char ch : c.text) {
                // The cast is needed where char is signed: the bytes of a UTF-8 letter, such as
                // 0xC3, would be negative and count as controls. 0x7F is not below 0x20 and stays
                // as it is.
                const bool control = static_cast<unsigned char>(ch) < 0x20;
                inAttribute += control ? ' ' : ch;
                // Reads as a chain: a carriage return becomes a line feed, tab and line feed stay,
                // another control becomes a blank, and the rest is kept. So 0x01 gives a blank in
                // both strings, while a tab gives a blank in the attribute alone.
                inText += ch == '\r' ? '\n' : control && ch != '\t' && ch != '\n' ? ' ' : ch;
            }
            EXPECT_EQ(client.GetResultAttribute("A"), inAttribute);
            ASSERT_EQ(client.Records().size(), 1u);
            // The record key is an attribute, so it comes back in the attribute form, and the
            // lookup below has to use that form and not the original text.
            EXPECT_EQ(client.Records().begin()->first, inAttribute);
            EXPECT_EQ(client.GetSetting(inAttribute, "1", "F"), inText);
        }
    }
}

} // namespace
} // namespace Korvane
