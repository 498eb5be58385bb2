// The engine's state that a logon would set up, for benchmarks that open the price session
// themselves.
#pragma once

#include "session/HalPriceQuenSession.h"

#include <korvane/PriceEngine.h>

namespace Korvane {

class CPriceEngineTestAccess {
public:
    static HalPriceQuenSession& Session(CPriceEngineClass& engine) { return *engine.m_priceSession; }
    static void EnablePrices(CPriceEngineClass& engine) { engine.m_pricesEnabled = true; }
};

} // namespace Korvane
