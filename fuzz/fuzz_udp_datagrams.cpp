// Datagrams of the UDP price channel, as the channel's reader hands them to the session: any
// number, any length, each in a buffer of exactly its own size, through the session's price
// callback to the client's raw and decoded price callbacks. Nothing may read past a datagram.
#include "common/EngineAccess.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace Korvane;

namespace {

volatile unsigned g_sink;

CPriceEngineClass& Engine()
{
    static CPriceEngineClass* engine = [] {
        const auto logs = std::filesystem::temp_directory_path() / "kv-fuzz-udp-logs";
        LibrarySettings::Set(SettingName::LogFolder, logs.string());
        auto* created = new CPriceEngineClass("accounts.example", "TOKEN", "trader", "secret", APIModeInteractive);
        created->OnRawPriceUpdate = [](CPriceEngineClass*, void*, const unsigned char* record) {
            unsigned sum = 0;
            for (int i = 0; i < kPriceRecordSize; ++i) sum += record[i];
            g_sink = sum;
        };
        created->OnPriceUpdate = [](CPriceEngineClass*, void*, CWirePrice* price) {
            g_sink = static_cast<unsigned>(price->GetContractID()) + static_cast<unsigned>(price->GetLastPrice());
        };
        CPriceEngineTestAccess::EnablePrices(*created);
        HalPriceQuenSessionTestAccess::MarkConnected(CPriceEngineTestAccess::Session(*created));
        return created;
    }();
    return *engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HalPriceQuenSession& session = CPriceEngineTestAccess::Session(Engine());
    // Each datagram: a 2-byte little-endian length, then up to that many bytes.
    size_t offset = 0;
    while (offset + 2 <= size) {
        const size_t wanted = static_cast<size_t>(data[offset]) | (static_cast<size_t>(data[offset + 1]) << 8);
        offset += 2;
        const size_t length = std::min(wanted, size - offset);
        std::unique_ptr<unsigned char[]> datagram(new unsigned char[length == 0 ? 1 : length]);
        std::copy(data + offset, data + offset + length, datagram.get());
        offset += length;
        HalPriceQuenSessionTestAccess::DeliverDatagram(session, datagram.get(), static_cast<int32_t>(length));
    }
    return 0;
}
