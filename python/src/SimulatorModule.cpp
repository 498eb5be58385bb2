// korvane._simulator: both servers of the Halvex simulator in the Python process, on a pair of
// loopback addresses that nothing else holds, with the demo data set and its CA file in a
// folder of their own that goes when the simulator stops. korvane.Simulator (korvane/_sim.py)
// is the face users see; every field of SimulatorOptions is one of its keyword options.
#include "platform/Process.h"
#include "recording/MergedReader.h"
#include "sim/Simulator.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace Korvane::python {
namespace {

constexpr int kAddressTries = 32;

// What a Python user may choose; the addresses, the CA file and the data set are the
// simulator's own.
struct SimulatorChoices {
    double pricesPerSecond = 10.0;
    bool batches = false;
    int keepAliveIntervalMs = 10000;
    int32_t logonErrorCode = 0;
    uint32_t seed = 0;
    // Recordings played instead of the random walk (empty: none), at this speed (0: as fast
    // as the client reads), from the start again after the end when looping.
    std::vector<std::string> replay;
    double replaySpeed = 1.0;
    bool replayLoop = false;
};

class PySimulator {
public:
    explicit PySimulator(const SimulatorChoices& choices) : m_choices(choices) {}
    ~PySimulator() { Stop(); }
    PySimulator(const PySimulator&) = delete;
    PySimulator& operator=(const PySimulator&) = delete;

    void Start()
    {
        if (m_simulator) return;
        std::string error;
        bool started = false;
        {
            py::gil_scoped_release released;
            started = StartOnFreeAddresses(error);
        }
        if (!started) throw std::runtime_error("the simulator could not start: " + error);
    }

    void Stop()
    {
        py::gil_scoped_release released;
        m_simulator.reset();
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }

    std::string Command(const std::string& line)
    {
        sim::Simulator& simulator = Running();
        py::gil_scoped_release released;
        return simulator.HandleCommand(line);
    }

    bool IsRunning() const { return m_simulator != nullptr; }
    std::string Host() { return Running().Options().accountAddress; }
    std::string PriceHost() { return Running().Options().priceAddress; }
    std::string CaFile() { return Running().Options().caFilePath; }
    const sim::SimUser& User() { return Running().Data().Users().front(); }

    std::vector<int32_t> Accounts() { return User().accounts; }

private:
    sim::Simulator& Running()
    {
        if (!m_simulator) throw std::runtime_error("the simulator is not running");
        return *m_simulator;
    }

    bool StartOnFreeAddresses(std::string& error)
    {
        // A recording that cannot be read is the user's fault, not a taken address: said as
        // it is, before any address is tried.
        if (!m_choices.replay.empty()) {
            recording::MergedReader reader;
            if (!reader.Open(m_choices.replay)) {
                error = reader.Message();
                return false;
            }
        }
        std::random_device seed;
        std::mt19937 random(seed());
        m_folder = std::filesystem::temp_directory_path() / ("korvane-sim-" + std::to_string(platform::ProcessId()) +
                                                             "-" + std::to_string(random() % 1000000));
        std::error_code failed;
        std::filesystem::create_directories(m_folder, failed);
        if (failed) {
            error = "cannot make the folder " + m_folder.string() + ": " + failed.message();
            return false;
        }
        // 127.0.0.0/8 is all loopback: a random pair of addresses is almost surely free, and
        // a taken one is simply passed over.
        std::uniform_int_distribution<int> second(1, 254), third(0, 255), fourth(1, 253);
        for (int attempt = 0; attempt < kAddressTries; ++attempt) {
            sim::SimulatorOptions options;
            options.accountAddress = "127." + std::to_string(second(random)) + "." + std::to_string(third(random)) +
                                     "." + std::to_string(fourth(random));
            options.caFilePath = (m_folder / "ca.pem").string();
            options.prices.pricesPerSecond = m_choices.pricesPerSecond;
            options.prices.batches = m_choices.batches;
            options.prices.keepAliveIntervalMs = m_choices.keepAliveIntervalMs;
            options.prices.logonErrorCode = m_choices.logonErrorCode;
            options.prices.seed = m_choices.seed;
            options.replay = {m_choices.replay, m_choices.replaySpeed, m_choices.replayLoop};
            auto simulator = std::make_unique<sim::Simulator>(options, sim::SimDataSet::Demo());
            if (simulator->Start(error)) {
                m_simulator = std::move(simulator);
                return true;
            }
        }
        error = "no free loopback address after " + std::to_string(kAddressTries) + " tries; the last: " + error;
        return false;
    }

    const SimulatorChoices m_choices;
    std::filesystem::path m_folder;
    std::unique_ptr<sim::Simulator> m_simulator;
};

} // namespace
} // namespace Korvane::python

PYBIND11_MODULE(_simulator, module)
{
    using namespace Korvane::python;
    module.doc() = "The Halvex simulator in-process, for korvane.Simulator.";

    py::class_<SimulatorChoices>(module, "SimulatorOptions", "What korvane.Simulator's keyword options set.")
        .def(py::init<>())
        .def_readwrite("prices_per_second", &SimulatorChoices::pricesPerSecond,
                       "Prices a second for each subscribed contract (float('inf'): as fast as the client reads).")
        .def_readwrite("batches", &SimulatorChoices::batches, "Prices in batch frames of up to three records.")
        .def_readwrite("keep_alive_interval_ms", &SimulatorChoices::keepAliveIntervalMs,
                       "Between two keep-alives of the price server; 0 sends none.")
        .def_readwrite("logon_error_code", &SimulatorChoices::logonErrorCode,
                       "The price server answers every logon with this code (0: accepted).")
        .def_readwrite("seed", &SimulatorChoices::seed, "Seed of the prices' random walks (0: a random one).")
        .def_readwrite("replay", &SimulatorChoices::replay,
                       "Recordings (paths) played instead of the random walk, merged by receive time (empty: none).")
        .def_readwrite("replay_speed", &SimulatorChoices::replaySpeed,
                       "Recorded time divided by this; 0: as fast as the client reads.")
        .def_readwrite("replay_loop", &SimulatorChoices::replayLoop, "Replay from the start again after the end.");

    py::class_<PySimulator>(module, "Simulator")
        .def(py::init<const SimulatorChoices&>(), py::arg("options"))
        .def("start", &PySimulator::Start)
        .def("stop", &PySimulator::Stop)
        .def("command", &PySimulator::Command, py::arg("line"))
        .def_property_readonly("running", &PySimulator::IsRunning)
        .def_property_readonly("host", &PySimulator::Host)
        .def_property_readonly("price_host", &PySimulator::PriceHost)
        .def_property_readonly("ca_file", &PySimulator::CaFile)
        .def_property_readonly("user", [](PySimulator& s) { return s.User().login; })
        .def_property_readonly("password", [](PySimulator& s) { return s.User().password; })
        .def_property_readonly("vendor_token", [](PySimulator& s) {
            const auto& tokens = s.User().vendorTokens;
            return tokens.empty() ? std::string() : tokens.front();
        })
        .def_property_readonly("accounts", &PySimulator::Accounts);
}
