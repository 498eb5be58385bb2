// A client process that logs on as kvquote does and then holds its session, for the check of
// what its memory keeps: the password comes from KORVANE_PASSWORD (taken out of the
// environment), the engine logs on to the account service and the price server and subscribes
// the first contract; then the probe writes "logged on <pid>" and holds the session until its
// standard input ends. Unlike kvquote it lets a debugger of the same user read its memory, so
// a core image of it can be taken while it is logged on.
//   logged_on_probe HOST VENDOR-TOKEN USER CA-FILE
#include "platform/PrivateFiles.h"
#include "platform/SecretMemory.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>
#include <string>

using namespace Korvane;

namespace {

void AdminMessage(CPriceEngineClass*, void*, std::string) {}
void RiskLevel(CPriceEngineClass*, void*, int32_t, double) {}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: logged_on_probe HOST VENDOR-TOKEN USER CA-FILE\n";
        return 2;
    }
    // gcore runs beside this process, not above it: allow it to read this memory.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::string password = platform::TakeEnvironmentSecret("KORVANE_PASSWORD");
    LibrarySettings::Set(SettingName::CaBundle, argv[4]);
    CPriceEngineClass engine(argv[1], argv[2], argv[3], password, APIModeInteractive);
    platform::WipeSecret(password);  // the engine keeps its own copy
    engine.OnAdminMessage = &AdminMessage;
    engine.OnRiskLevelMessage = &RiskLevel;

    enumErrors error = NoError;
    CKVWireAccounts* accounts = engine.GetAccountList(&error);
    if (error != NoError || accounts->GetNumberOfAccounts() == 0) {
        std::cerr << "logged_on_probe: the account list failed: " << error << "\n";
        return 3;
    }
    CKVWireAccountContractCollection* contracts = engine.LogonAccount(accounts->GetAtIndex(0)->getAccountID(), &error);
    if (error != NoError || contracts == nullptr || contracts->GetNumberOfContracts() == 0) {
        std::cerr << "logged_on_probe: the logon failed: " << error << "\n";
        return 3;
    }
    if (engine.subscribePriceStream(*contracts->GetAtIndex(0)->getWireContract()) != NoError) {
        std::cerr << "logged_on_probe: the subscription failed\n";
        return 3;
    }
    std::cout << "logged on " << ::getpid() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    engine.LogOff();
    return 0;
}
