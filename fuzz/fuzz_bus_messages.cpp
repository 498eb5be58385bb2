// A bus message's body and a subject's contract token on untrusted bytes: the first byte
// picks the form (record or JSON), the rest is the body. A body never makes the decoder read
// past it; one that decodes encodes again into one that decodes the same. A token that maps
// back to a name is the token that name maps to.
#include "bridge/BusMessage.h"
#include "bridge/BusSubject.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool json = (data[0] & 1) != 0;
    const std::vector<uint8_t> body(data + 1, data + size);  // exactly the bytes, for ASan to bound
    const char* type = json ? bridge::kJsonContentType : bridge::kRecordContentType;
    FeedEvent event;
    if (bridge::DecodeBody(type, body.data(), body.size(), event) == bridge::BusDecodeStatus::Ok) {
        std::vector<uint8_t> again;
        const bridge::BusContract contract{event.contractId, 7, "C", static_cast<enumPriceFormatCode>(252), 0};
        if (bridge::IsPublished(event.kind)) {
            if (!bridge::EncodeBody(event, &contract, json ? bridge::BusEncoding::Json : bridge::BusEncoding::Record, again)) std::abort();
            FeedEvent back;
            if (bridge::DecodeBody(type, again.data(), again.size(), back) != bridge::BusDecodeStatus::Ok) std::abort();
            if (back.kind != event.kind || back.contractId != event.contractId || back.count != event.count) std::abort();
        }
    }
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    if (const auto text = bridge::TokenText(token)) {
        if (bridge::SubjectToken(*text) != token) std::abort();
    }
    const std::string mapped = bridge::SubjectToken(token);
    if (mapped.find_first_of(" .*>\t\r\n") != std::string::npos || bridge::TokenText(mapped) != std::string(token)) std::abort();
    return 0;
}
