// Servers in tests bind the protocol's fixed port 1869 on a loopback address of their own,
// so tests that run in parallel (several processes, several fixtures) never meet.
#pragma once

#include "platform/Process.h"

#include <atomic>
#include <string>

namespace Korvane::testing {

inline std::string NextLoopbackAddress()
{
    static std::atomic<unsigned> counter{0};
    const unsigned pid = static_cast<unsigned>(platform::ProcessId());
    const unsigned n = counter++;
    // 127.<pid bits>.<pid bits>.<counter>: unique per process and per call (up to 250 a process).
    return "127." + std::to_string(1 + (pid >> 8) % 254) + "." + std::to_string(pid % 256) + "." +
           std::to_string(1 + n % 250);
}

} // namespace Korvane::testing
