// The account service's answer on untrusted bytes, read the way a large answer is: the
// envelope on a thread of its own, handing the result text through the result-text pipe to the
// result document's reading on the caller's thread. The size from which answers are read so is
// lowered to nothing, so every input, however small, takes that road; the reading must come
// out as the one on a single thread would (a failure only ever a HalException), with the
// envelope's thread joined before the call returns.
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
    client.SetConcurrentReadingForTesting(0);
    fuzzing::ReadAndWalkAnswer(client, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
