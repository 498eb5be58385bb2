// The prices of one account from the bus: the last price of every contract first (from the
// gateway's JetStream stream), then each new one, printed as decimals. The message body is the
// record form of docs/bus.md; the contract and its price format come in the headers.
//
//   bus-consumer nats://127.0.0.1:4222 210001 [seconds]
#include <korvane/CKVWireContract.h>
#include <korvane/CWirePrice.h>

#include <nats/nats.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kHeaderSize = 8 + 1 + 2;  // receive time ns u64, kind u8, length u16
constexpr uint8_t kPriceKind = 1;

std::atomic<uint64_t> g_prices{0};

const char* Header(natsMsg* message, const char* key)
{
    const char* value = nullptr;
    return natsMsgHeader_Get(message, key, &value) == NATS_OK && value != nullptr ? value : "";
}

void OnPrice(natsConnection*, natsSubscription*, natsMsg* message, void*)
{
    const auto* data = reinterpret_cast<const unsigned char*>(natsMsg_GetData(message));
    const size_t size = static_cast<size_t>(natsMsg_GetDataLength(message));
    // One whole price record, or the message is not one this consumer reads.
    if (size >= kHeaderSize && data[8] == kPriceKind) {
        const size_t length = static_cast<size_t>(data[9]) | static_cast<size_t>(data[10]) << 8;
        if (length >= static_cast<size_t>(Korvane::kPriceRecordSize) && kHeaderSize + length == size) {
            uint64_t receivedNs = 0;
            for (int i = 7; i >= 0; --i) receivedNs = receivedNs << 8 | data[i];
            const Korvane::CWirePrice price(data + kHeaderSize);
            const auto format = static_cast<Korvane::enumPriceFormatCode>(std::atoi(Header(message, "Korvane-Price-Format")));
            const Korvane::CKVWireContract contract(price.GetContractID(), 0, 0, 0, format, "", Header(message, "Korvane-Contract"));
            std::printf("%s last %s bid %s ask %s volume %u (received %llu ns)\n", contract.getName().c_str(),
                        contract.formatPrice(price.GetLastPrice()).c_str(), contract.formatPrice(price.GetBidPrice(1)).c_str(),
                        contract.formatPrice(price.GetAskPrice(1)).c_str(), price.GetVolume(),
                        static_cast<unsigned long long>(receivedNs));
            std::fflush(stdout);
            ++g_prices;
        }
    }
    natsMsg_Destroy(message);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bus-consumer NATS-URL ACCOUNT [SECONDS]\n");
        return 2;
    }
    const std::string subject = std::string("halvex.") + argv[2] + ".price.>";
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    natsSubscription* subscription = nullptr;
    natsStatus status = natsConnection_ConnectTo(&connection, argv[1]);
    if (status == NATS_OK) status = natsConnection_JetStream(&jetStream, connection, nullptr);
    if (status == NATS_OK) {
        // An ordered consumer: the last message of every price subject, then the live ones.
        jsSubOptions options;
        jsSubOptions_Init(&options);
        options.Ordered = true;
        options.Config.DeliverPolicy = js_DeliverLastPerSubject;
        status = js_Subscribe(&subscription, jetStream, subject.c_str(), OnPrice, nullptr, nullptr, &options, nullptr);
    }
    if (status != NATS_OK) {
        std::fprintf(stderr, "bus-consumer: %s: %s (%s)\n", subject.c_str(), natsStatus_GetText(status), nats_GetLastError(nullptr));
        return 1;
    }
    nats_Sleep(static_cast<int64_t>(seconds) * 1000);
    natsSubscription_Unsubscribe(subscription);
    natsSubscription_Destroy(subscription);
    jsCtx_Destroy(jetStream);
    natsConnection_Destroy(connection);
    std::fprintf(stderr, "bus-consumer: %llu prices\n", static_cast<unsigned long long>(g_prices.load()));
    return 0;
}
