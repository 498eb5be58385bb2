// The price server's byte stream on untrusted bytes: cut into chunks of the sizes the input
// names, reassembled into frames with the size check the reader applies, and every frame
// handed to the price session's dispatch, whose transport never connects. Prices reach an
// engine that decodes them for its price callback.
#include "common/EngineAccess.h"
#include "session/HalPriceQuenSession.h"
#include "transport/FrameReassembler.h"
#include "transport/QuenTcpSession.h"
#include "transport/TransportPacketTypes.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

using namespace Korvane;

namespace {

constexpr int32_t kSizeLimit = 300;  // the price session's frame size limit

void ReadPrice(CPriceEngineClass*, void*, CWirePrice* price)
{
    (void)price->GetContractID();
}

CPriceEngineClass& Engine()
{
    static CPriceEngineClass* engine = [] {
        LibrarySettings::Set(SettingName::LogFolder, (std::filesystem::temp_directory_path() / "kv-fuzz-logs").string());
        auto* created = new CPriceEngineClass("127.0.0.1", "token", "user", "password", APIModeUnattended);
        created->SetPricingProtocol(PricingProtocolTCP);
        created->OnPriceUpdate = &ReadPrice;
        CPriceEngineTestAccess::EnablePrices(*created);
        return created;
    }();
    return *engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    HalPriceQuenSession session(CPriceEngineTestAccess::SessionOwner(Engine()));
    // A transport that is never connected: whatever the dispatch sends is a loss it ignores.
    HalPriceQuenSessionTestAccess::SetTransport(session, new QuenTcpSession("127.0.0.1", 9));

    // The first byte sets the chunk size; the reader takes the stream chunk by chunk.
    const size_t chunk = 1 + data[0] % 97;
    FrameReassembler frames(QuenTcpSession::TransferSize);
    for (size_t at = 1; at < size;) {
        const size_t count = std::min({chunk, size - at, static_cast<size_t>(frames.Capacity())});
        std::memcpy(frames.ChunkBuffer(), data + at, count);
        frames.Received(static_cast<int32_t>(count));
        at += count;
        TcpRawPacketReader& current = frames.Current();
        if (current.IsHeaderComplete() && current.DeclaredLength() >= kSizeLimit) {
            current.SetType(TransportPacketType::PacketDetectionTripped);
            HalPriceQuenSessionTestAccess::DeliverFrame(session, TcpFrameView(current));
            break;  // the reader ends here
        }
        while (frames.HasFrame()) {
            HalPriceQuenSessionTestAccess::DeliverFrame(session, TcpFrameView(frames.Current()));
            frames.Advance();
        }
    }
    return 0;
}
