/*
 * Runs the simulator inside this process and hands out what a client needs to log on to it. Start
 * checks the recordings, makes a temporary folder for the CA file and tries addresses until a
 * simulator starts. The other methods read from that simulator without a null check, so they may
 * be called only after Start has returned true.
 */
#include "tools/kvquote/EmbeddedSimulator.h"

#include "platform/Process.h"
#include "recording/MergedReader.h"

#include <random>

namespace Korvane::kvquote {
namespace {

constexpr int kAddressTries = 32;

} // namespace

EmbeddedSimulator::~EmbeddedSimulator()
{
    m_simulator.reset();
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor. The folder
    // is empty when Start was not called or stopped at the recordings.
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

bool EmbeddedSimulator::Start(std::string& error, const sim::ReplayOptions& replay)
{
    if (!replay.files.empty()) {
        // A recording that cannot be read is told as such, not as an address that failed.
        recording::MergedReader check;
        if (!check.Open(replay.files)) {
            error = "replay: " + check.Message();
            return false;
        }
    }
    std::random_device seed;
    std::mt19937 random(seed());
    // The process ID keeps two running programs apart, the random number two objects in one
    // process.
    m_folder = std::filesystem::temp_directory_path() /
               ("kvquote-sim-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(random() % 1000000));
    std::error_code failed;
    std::filesystem::create_directories(m_folder, failed);
    if (failed) {
        error = "cannot make the folder " + m_folder.string() + ": " + failed.message();
        return false;
    }
    // 127.0.0.0/8 is all loopback: a random pair of addresses is almost surely free, and a
    // taken one is simply passed over.
    std::uniform_int_distribution<int> second(1, 254), third(0, 255), fourth(1, 253);
    for (int attempt = 0; attempt < kAddressTries; ++attempt) {
        sim::SimulatorOptions options;
        options.accountAddress = "127." + std::to_string(second(random)) + "." + std::to_string(third(random)) + "." +
                                 std::to_string(fourth(random));
        options.caFilePath = (m_folder / "ca.pem").string();
        options.replay = replay;
        // Each try gets a new simulator; one that fails is destroyed at the end of its pass, and
        // m_simulator is set only on success.
        auto simulator = std::make_unique<sim::Simulator>(options, sim::SimDataSet::Demo());
        if (simulator->Start(error)) {
            m_simulator = std::move(simulator);
            return true;
        }
    }
    error = "no free loopback address after " + std::to_string(kAddressTries) + " tries; the last: " + error;
    return false;
}

std::vector<int32_t> EmbeddedSimulator::ReplayContracts() const
{
    auto* replay = m_simulator->Replay();
    return replay != nullptr ? replay->Contracts() : std::vector<int32_t>{};
}

std::string EmbeddedSimulator::Host() const
{
    return m_simulator->Options().accountAddress;
}

std::string EmbeddedSimulator::CaFile() const
{
    return m_simulator->Options().caFilePath;
}

// VendorToken, User and Password all read the first demo user, so the three belong together.
std::string EmbeddedSimulator::VendorToken() const
{
    const auto& tokens = m_simulator->Data().Users().front().vendorTokens;
    return tokens.empty() ? std::string() : tokens.front();
}

std::string EmbeddedSimulator::User() const
{
    return m_simulator->Data().Users().front().login;
}

std::string EmbeddedSimulator::Password() const
{
    return m_simulator->Data().Users().front().password;
}

} // namespace Korvane::kvquote
