// Every decoder of the wire types library on untrusted bytes. The first byte picks the decoder,
// the rest is the body. Beyond not crashing or reading past the body, a decoded packet must
// encode to bytes that decode to the same packet and encode the same way again.
#include <korvane/KVWireTypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Korvane;

namespace {

template <typename Packet>
std::vector<unsigned char> Bytes(const Packet& packet)
{
    int length = 0;
    std::unique_ptr<unsigned char[]> buffer(packet.Encode(&length));
    if (length < 0)
        std::abort();
    return std::vector<unsigned char>(buffer.get(), buffer.get() + length);
}

// decode(body) -> encode -> decode -> encode must give the same bytes twice.
template <typename Packet>
void CheckStable(const unsigned char* body, int length)
{
    const Packet first(body, length);
    const std::vector<unsigned char> once = Bytes(first);
    const Packet second(once.data(), static_cast<int>(once.size()));
    if (!second.IsComplete() || Bytes(second) != once)
        std::abort();
}

void CheckPrice(const unsigned char* body, int length)
{
    const CWirePrice price(body, length);
    unsigned char record[kPriceRecordSize];
    price.EncodeRecord(record);
    const int kept = length < kPriceRecordSize ? length : kPriceRecordSize;
    for (int i = 0; i < kPriceRecordSize; ++i)
        if (record[i] != (i < kept ? body[i] : 0))
            std::abort();
    CWirePrice top(record);
    top.ShowTopBook();
    if (!top.IsTopOfBookOnly() || top.GetBidPrice(2) != 0 || top.GetAskSize(3) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned char* body = data + 1;
    const int length = static_cast<int>(size - 1 > 4096 ? 4096 : size - 1);
    switch (data[0] % 8) {
    case 0: CheckStable<CKVWirePriceSubscriptionPacket>(body, length); break;
    case 1: CheckStable<TCPLogonReconnectPacket>(body, length); break;
    case 2: CheckStable<UDPLogOnPacket>(body, length); break;
    case 3: CheckStable<LogonResponsePacket>(body, length); break;
    case 4: CheckStable<WireAccountDataPacket>(body, length); break;
    case 5: CheckStable<WirePriceProtocolPacket>(body, length); break;
    case 6: CheckStable<WireHolePunchDelayPacket>(body, length); break;
    default: CheckPrice(body, length); break;
    }
    return 0;
}
