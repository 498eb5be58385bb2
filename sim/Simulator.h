// Both Halvex servers of the simulator from one object: the account service on one loopback
// address and the price server on the next (both use port 1869), sharing the data set and the
// session registry, so a client logs on through the whole road: accounts, login, contracts,
// then the price server's logon with the session GUID the account service handed out.
// halvex-sim and the end-to-end tests run it.
#pragma once

#include "sim/AccountService.h"
#include "sim/PriceServer.h"
#include "sim/RecordingReplay.h"
#include "sim/SimData.h"
#include "sim/SimDataSet.h"

#include <memory>
#include <string>

namespace Korvane::sim {

struct SimulatorOptions {
    std::string accountAddress = "127.0.0.1";
    // Empty: the address after accountAddress (127.0.0.1 gives 127.0.0.2).
    std::string priceAddress;
    // The "PriceSilo" the account service names; empty: priceAddress. A proxy in front of the
    // price server gives its own address here.
    std::string priceSiloHost;
    uint16_t port = 1869;
    // Where the CA file the client must trust is written at Start.
    std::string caFilePath;
    bool firstAccessCheck = false;
    ResultEscaping resultEscaping = ResultEscaping::Standard;
    // Rate, batches, keep-alives, logon code of the price server; its address, sessions and
    // per-contract prices are set by the simulator.
    PriceServerOptions prices;
    // What both servers see happen (connections, logons, drops), a line each.
    EventReport report;
    // Recordings the price server plays instead of its random walk (replay.files empty: none).
    ReplayOptions replay;
};

class Simulator {
public:
    Simulator(SimulatorOptions options, SimDataSet data);
    ~Simulator();  // stops both servers and joins their threads
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the account service (certificate, CA file) and the price server. False with the
    // reason in error; a half-started simulator is stopped again.
    bool Start(std::string& error);
    void Stop();

    // One control line: "accounts <command>" goes to the account service, "help" lists both
    // servers' commands, anything else goes to the price server. Returns the reply.
    std::string HandleCommand(const std::string& line);
    std::string HelpText();

    AccountService& Accounts() { return *m_accounts; }
    PriceServer& Prices() { return *m_prices; }
    SessionRegistry& Sessions() { return m_sessions; }
    // The replay of recordings, when the options name any (else null).
    RecordingReplay* Replay() { return m_replay.get(); }
    const SimDataSet& Data() const { return m_data; }
    const SimulatorOptions& Options() const { return m_options; }

private:
    SimulatorOptions m_options;
    const SimDataSet m_data;
    SessionRegistry m_sessions;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<PriceServer> m_prices;
    std::unique_ptr<RecordingReplay> m_replay;  // with replay.files only
};

// The IPv4 address after a dotted address ("127.0.0.1" gives "127.0.0.2"); empty when the
// text is no dotted address or its last byte is 255.
std::string NextIpv4Address(const std::string& address);

} // namespace Korvane::sim
