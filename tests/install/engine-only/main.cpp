// The smallest program that uses only the engine: it must load from an installed prefix
// without LD_LIBRARY_PATH, whichever way it was built.
#include <korvane/PriceEngine.h>

#include <iostream>

int main()
{
    Korvane::CPriceEngineClass engine("quotes.example.com", "token", "user", "password", Korvane::APIModeUnattended);
    std::cout << engine.GetAPIName() << " " << engine.GetGateKeeperUrl() << "\n";
    return engine.GetAPIName().empty() ? 1 : 0;
}
