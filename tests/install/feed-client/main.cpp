// A client of the price feed built as C++17 against an installed package: the public header
// compiles alone and the feed's calls link from the client library.
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <chrono>
#include <iostream>

int main()
{
    Korvane::CPriceEngineClass engine("quotes.example.com", "token", "user", "password", Korvane::APIModeUnattended);
    Korvane::PriceFeed feed(engine);
    Korvane::FeedConsumer board = feed.Subscribe({488}, {64, Korvane::OverflowPolicy::Conflate, 0, 0});
    const bool quiet = !board.Next(std::chrono::milliseconds(0)) && !feed.Last(488) && board.Descriptor() >= 0;
    std::cout << "feed " << (quiet ? "ready" : "not as expected") << " ("
              << Korvane::FeedEventKindName(Korvane::FeedEventKind::Reconnecting) << ")\n";
    return quiet ? 0 : 1;
}
