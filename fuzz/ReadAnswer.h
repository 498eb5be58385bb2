// The reading of one account service answer as the fuzz targets over answers do it: the parse
// (and its fallback) into status, attributes and records, then a walk over every record, item
// and field as the engine reads them. A failure may only ever be a HalException.
#pragma once

#include "support/HalException.h"
#include "webservice/WebServiceClient.h"

#include <memory>
#include <string>

namespace Korvane::fuzzing {

inline void ReadAndWalkAnswer(WebServiceClient& client, const std::string& answer)
{
    try {
        client.ReadAnswer(answer);
    } catch (HalException* exception) {
        std::unique_ptr<HalException> owned(exception);
        return;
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
}

} // namespace Korvane::fuzzing
