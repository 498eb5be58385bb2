// The board's prices a second: the count of prices received, sampled about once a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace Korvane::kvquote {

class PriceRate {
public:
    using Clock = std::chrono::steady_clock;

    explicit PriceRate(Clock::time_point started) : m_sampled(started) {}

    // The rate over the last whole second or more, given the count of prices so far.
    double At(Clock::time_point now, uint64_t prices)
    {
        if (now - m_sampled >= std::chrono::seconds(1)) {
            m_rate = static_cast<double>(prices - m_pricesAtLastSample) / std::chrono::duration<double>(now - m_sampled).count();
            m_pricesAtLastSample = prices;
            m_sampled = now;
        }
        return m_rate;
    }

private:
    uint64_t m_pricesAtLastSample = 0;
    Clock::time_point m_sampled;
    double m_rate = 0.0;
};

} // namespace Korvane::kvquote
