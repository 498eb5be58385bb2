// kvquote --simulate: both Halvex servers of the simulator in this process, on a pair of
// loopback addresses that nothing else holds, with the demo data set and its CA file in a
// folder of its own that goes away with the object.
#pragma once

#include "sim/Simulator.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::kvquote {

class EmbeddedSimulator {
public:
    EmbeddedSimulator() = default;
    ~EmbeddedSimulator();  // stops the servers, then removes the CA file's folder
    EmbeddedSimulator(const EmbeddedSimulator&) = delete;
    EmbeddedSimulator& operator=(const EmbeddedSimulator&) = delete;

    // Tries random loopback addresses until one pair is free; false with the reason. With
    // replay files, the price server plays them instead of its random walk.
    bool Start(std::string& error, const sim::ReplayOptions& replay = {});
    // The contracts of the recordings being replayed (none without a replay).
    std::vector<int32_t> ReplayContracts() const;

    std::string Host() const;
    std::string CaFile() const;
    std::string VendorToken() const;
    std::string User() const;
    std::string Password() const;

private:
    std::filesystem::path m_folder;
    std::unique_ptr<sim::Simulator> m_simulator;
};

} // namespace Korvane::kvquote
