// The engine's own reading of account service answers on untrusted bytes: the input holds the
// answers of the error texts, the account list, the login and the contracts, in that order,
// separated by zero bytes. The engine validates the user with them (no browser, no price
// server) and then the catalogue, the error texts and the login's values are read back.
// One engine and one start of the XML library serve every input, as a client's engine serves
// one logon after another; each input starts from the engine's first state (no error texts).
#include "common/EngineAccess.h"
#include "webservice/WebServiceClient.h"
#include "webservice/XercesRuntime.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Korvane;

namespace {

void AdminMessage(CPriceEngineClass*, void*, std::string) {}
void RiskLevel(CPriceEngineClass*, void*, int32_t, double) {}

std::unique_ptr<CPriceEngineClass> NewEngine()
{
    auto engine = std::make_unique<CPriceEngineClass>("127.0.0.1", "vendor-token", "trader", "password", APIModeUnattended);
    engine->OnAdminMessage = &AdminMessage;
    engine->OnRiskLevelMessage = &RiskLevel;
    return engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The XML library stays started: its start builds Unicode tables that would cost more than
    // the whole reading of an input.
    static XercesRuntime runtime;
    static std::unique_ptr<CPriceEngineClass> engine = [] {
        LibrarySettings::Set(SettingName::LogFolder, (std::filesystem::temp_directory_path() / "kv-fuzz-logs").string());
        return NewEngine();
    }();

    std::vector<std::string> answers;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0;;) {
        const size_t end = input.find('\0', start);
        answers.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    size_t next = 0;
    WebServiceClient::SetDefaultTransportForTesting([&](const platform::HttpsPostRequest&) {
        platform::HttpsPostAnswer answer;
        answer.result = platform::HttpsPostResult::Ok;
        answer.httpStatus = 200;
        if (next < answers.size()) answer.body = answers[next++];
        return answer;
    });

    CPriceEngineTestAccess::ForgetErrorTexts(*engine);
    CPriceEngineTestAccess::ValidateUser(*engine);
    for (int32_t code : {0, 1, 13, 60, 75, -1}) (void)engine->GetErrorString(static_cast<enumErrors>(code));
    (void)engine->GetSpecialPermissions();
    (void)engine->ChartOptInValue();
    CKVWireAccounts& accounts = CPriceEngineTestAccess::Accounts(*engine);
    for (int32_t i = 0; i < accounts.GetNumberOfAccounts(); ++i) {
        CKVWireAccount* account = accounts.GetAtIndex(i);
        if (account == nullptr) continue;
        CKVWireAccountContractCollection* contracts = account->GetAccountContractCollection();
        if (contracts == nullptr) continue;
        for (int32_t c = 0; c < contracts->GetNumberOfContracts(); ++c) {
            CKVWireAccountContract* entry = contracts->GetAtIndex(c);
            if (entry == nullptr) continue;
            (void)engine->GetSymbolName(entry->getWireContract()->getContractID());
            (void)engine->GetContract(entry->getWireContract()->getSymbol());
        }
    }
    WebServiceClient::SetDefaultTransportForTesting(nullptr);
    return 0;
}
