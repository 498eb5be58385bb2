// The account service's answer on untrusted bytes: the markup replacement and the parse into
// status, attributes and records, then a walk over every record, item and field as the engine
// reads them. A failure may only ever be a HalException.
#include "support/HalException.h"
#include "webservice/WebServiceClient.h"
#include "webservice/XercesRuntime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole run: initialising the XML library per input would dominate.
    static XercesRuntime runtime;
    WebServiceClient client("https://127.0.0.1:1869/zorv/RuruZuroda.asmx");
    client.SetMethod("GetUserContractsByMode");
    try {
        client.ReadAnswer(std::string(reinterpret_cast<const char*>(data), size));
    } catch (HalException* exception) {
        std::unique_ptr<HalException> owned(exception);
        return 0;
    }
    client.GetStatus();
    client.GetStatusGuid();
    client.GetResultAttribute("SecondaryGUID");
    for (const auto& [recordKey, items] : client.Records()) {
        const int32_t count = client.OpenRecord(recordKey);
        std::string itemKey;
        for (int32_t i = 0; i < count && client.NextItemKey(itemKey); ++i) {
            for (const auto& [fieldName, text] : items.begin()->second) {
                (void)text;
                client.GetSetting(recordKey, itemKey, fieldName);
            }
        }
    }
    return 0;
}
