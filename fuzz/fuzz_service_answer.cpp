// The account service's answer on untrusted bytes: the parse (and its fallback) into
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
        // The cursor walks the first record of a key; equal keys after it are only listed.
        const int32_t count = client.OpenRecord(recordKey);
        std::string itemKey;
        for (int32_t i = 0; i < count && client.NextItemKey(itemKey); ++i) client.GetSetting(recordKey, itemKey, "AcctLimit");
        for (const auto& [key, fields] : items) {
            for (const auto& [fieldName, text] : fields) {
                (void)text;
                client.GetSetting(recordKey, key, fieldName);
            }
        }
    }
    return 0;
}
