/*
 * Joins an account service and a price server that work from one data set and one session
 * registry. The constructor settles the addresses and builds both servers; Start then opens any
 * recordings, and brings up the account service, the price server and the replay in that order.
 * Stop runs the opposite way, so the replay ends before the price server it plays through. Control
 * lines are shared out between the servers by their first word.
 */
#include "sim/Simulator.h"

#include "platform/TcpSocket.h"

#include <sstream>

namespace Korvane::sim {
namespace {

constexpr const char* kAccountsPrefix = "accounts";

// Each contract's prices start from its own base price, or its settlement, in ticks.
double BasePriceInTicks(const SimDataSet& data, int32_t contractID)
{
    const SimContract* contract = data.FindContract(contractID);
    if (contract == nullptr) return 10000.0;
    // Zero and negative values count as not set: a base of 0 with a settlement of 18000 starts at
    // 18000, while 0 and -5 start at 10000.
    if (contract->basePriceInTicks > 0) return contract->basePriceInTicks;
    if (contract->settlePriceInTicks > 0) return contract->settlePriceInTicks;
    return 10000.0;
}

} // namespace

std::string NextIpv4Address(const std::string& address)
{
    const auto parsed = platform::ParseIpv4(address);
    if (!parsed || (parsed->value & 0xFF) == 0xFF) return {};
    return platform::Ipv4Address{parsed->value + 1}.ToString();
}

Simulator::Simulator(SimulatorOptions options, SimDataSet data) : m_options(std::move(options)), m_data(std::move(data))
{
    // May stay empty when there is no next address; Start then refuses to run.
    if (m_options.priceAddress.empty()) m_options.priceAddress = NextIpv4Address(m_options.accountAddress);

    AccountServiceOptions accounts;
    accounts.address = m_options.accountAddress;
    accounts.port = m_options.port;
    accounts.caFilePath = m_options.caFilePath;
    accounts.priceSiloHost = m_options.priceSiloHost.empty() ? m_options.priceAddress : m_options.priceSiloHost;
    accounts.firstAccessCheck = m_options.firstAccessCheck;
    accounts.resultEscaping = m_options.resultEscaping;
    accounts.report = m_options.report;
    m_accounts = std::make_unique<AccountService>(accounts, m_data, m_sessions);

    // The caller's settings are copied first, so the fields assigned below replace whatever the
    // caller put in them.
    PriceServerOptions prices = m_options.prices;
    prices.address = m_options.priceAddress;
    prices.port = m_options.port;
    prices.sessions = &m_sessions;
    prices.report = m_options.report;
    // Prices are counted in ticks here, so one step is 1 whatever the contract's own tick size.
    prices.tickSize = 1.0;
    // The pointer stays valid because a Simulator cannot be copied and m_data, declared before
    // m_prices, is destroyed after it.
    const SimDataSet* dataSet = &m_data;
    prices.basePriceOf = [dataSet](int32_t contractID) { return BasePriceInTicks(*dataSet, contractID); };
    // A replay stands in for the random walk.
    if (!m_options.replay.files.empty()) prices.pricesPerSecond = 0;
    m_prices = std::make_unique<PriceServer>(prices);
}

Simulator::~Simulator()
{
    Stop();
}

bool Simulator::Start(std::string& error)
{
    if (m_options.priceAddress.empty()) {
        error = "no price server address beside " + m_options.accountAddress;
        return false;
    }
    // A recording that cannot be read stops the start before any server listens.
    if (!m_options.replay.files.empty() && !m_replay) {
        // Kept once Open succeeds, so a later Start does not read the recordings again.
        m_replay = std::make_unique<RecordingReplay>(*m_prices, m_options.replay, m_options.report);
        if (!m_replay->Open(error)) {
            m_replay.reset();
            return false;
        }
    }
    if (!m_accounts->Start()) {
        error = "account service on " + m_options.accountAddress + ": " + m_accounts->LastError();
        return false;
    }
    if (!m_prices->Start()) {
        m_accounts->Stop();
        error = "price server cannot listen on " + m_options.priceAddress + " port " + std::to_string(m_options.port) + ": " +
                m_prices->ListenError();
        return false;
    }
    if (m_replay && !m_replay->Start(error)) {
        Stop();
        return false;
    }
    return true;
}

void Simulator::Stop()
{
    if (m_replay) m_replay->Stop();
    if (m_prices) m_prices->Stop();
    if (m_accounts) m_accounts->Stop();
}

std::string Simulator::HelpText()
{
    std::string accounts = m_accounts->HandleCommand("help");
    // HandleCommand puts a single "ok" before the combined text, so the one inside this reply is
    // cut.
    if (accounts.rfind("ok ", 0) == 0) accounts.erase(0, 3);
    return "price server:\n" + PriceServer::HelpText() + "\naccount service, each after \"" + kAccountsPrefix +
           " \": " + accounts + "\nquit                    stop the simulator";
}

std::string Simulator::HandleCommand(const std::string& line)
{
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "help") return "ok commands:\n" + HelpText();
    if (first == kAccountsPrefix) {
        std::string rest;
        std::getline(words, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        return m_accounts->HandleCommand(rest);
    }
    // The whole line is passed on, first word included; an empty line ends up here too.
    return m_prices->HandleCommand(line);
}

} // namespace Korvane::sim
