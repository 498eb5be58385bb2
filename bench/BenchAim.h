// How a benchmark says whether a figure met its aim, and which way is better, beside the aim.
#pragma once

#include <string>

namespace Korvane::bench {

enum class Better { Higher, Lower };

inline bool AimMet(double value, double aim, Better better)
{
    return better == Better::Lower ? value <= aim : value >= aim;
}

// "met, lower is better", "not met, higher is better"
inline std::string AimVerdict(bool met, Better better)
{
    return std::string(met ? "met" : "not met") + ", " + (better == Better::Lower ? "lower" : "higher") + " is better";
}

inline std::string AimVerdict(double value, double aim, Better better)
{
    return AimVerdict(AimMet(value, aim, better), better);
}

} // namespace Korvane::bench
