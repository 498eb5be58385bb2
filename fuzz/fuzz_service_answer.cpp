// The account service's answer on untrusted bytes, read on the caller's thread as every answer
// under the concurrent-reading size is: the parse (and its fallback) into status, attributes
// and records, then a walk over every record, item and field as the engine reads them.
#include "ReadAnswer.h"

#include "webservice/WebServiceClient.h"
#include "webservice/XercesRuntime.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole run: initialising the XML library per input would dominate.
    static XercesRuntime runtime;
    WebServiceClient client("https://127.0.0.1:1869/zorv/RuruZuroda.asmx");
    client.SetMethod("GetUserContractsByMode");
    fuzzing::ReadAndWalkAnswer(client, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
