// The simulator's inputs on untrusted bytes; the first byte picks one:
//   0  an account service request (path, content type and body, split at the first two
//      line feeds) through the service's whole answer, as its HTTPS handler runs it
//   1  a data set as JSON text
//   2  control command lines to the price server and the account service, neither running
//   3  the frame reader of the simulator's connections, over a stream in chunks
#include "sim/AccountService.h"
#include "sim/PriceServer.h"
#include "sim/SimData.h"
#include "sim/SimDataSet.h"
#include "transport/FrameReassembler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

using namespace Korvane;
using namespace Korvane::sim;

namespace {

void AnswerRequest(const std::string& input)
{
    static SimDataSet data = SimDataSet::Demo();
    static SessionRegistry sessions;
    static AccountService service(AccountServiceOptions{}, data, sessions);
    const size_t pathEnd = input.find('\n');
    const size_t typeEnd = pathEnd == std::string::npos ? std::string::npos : input.find('\n', pathEnd + 1);
    const std::string path = input.substr(0, pathEnd);
    const std::string type = pathEnd == std::string::npos ? "" : input.substr(pathEnd + 1, typeEnd - pathEnd - 1);
    const std::string body = typeEnd == std::string::npos ? "" : input.substr(typeEnd + 1);
    std::string answer;
    service.Answer(path, type, body, answer);
}

void ReadDataSet(const std::string& input)
{
    SimDataSet data;
    std::string error;
    if (SimDataSet::Parse(input, data, error)) {
        SimDataSet again;
        (void)SimDataSet::Parse(data.ToJson(), again, error);
    }
}

void RunCommands(const std::string& input)
{
    static SimDataSet data = SimDataSet::Demo();
    static SessionRegistry sessions;
    static AccountService service(AccountServiceOptions{}, data, sessions);
    PriceServerOptions options;
    PriceServer prices(options);
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);) {
        prices.HandleCommand(line);
        service.HandleCommand(line);
    }
}

void ReadStream(const std::string& input)
{
    const size_t chunk = input.empty() ? 1 : 1 + static_cast<unsigned char>(input[0]) % 61;
    size_t at = 0;
    ReadFrames(
        65538,
        [&](unsigned char* buffer, int32_t capacity) -> int64_t {
            const size_t count = std::min({chunk, input.size() - at, static_cast<size_t>(capacity)});
            std::memcpy(buffer, input.data() + at, count);
            at += count;
            return static_cast<int64_t>(count);
        },
        [](std::unique_ptr<TcpRawPacket> frame) { return frame != nullptr; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: AnswerRequest(input); break;
    case 1: ReadDataSet(input); break;
    case 2: RunCommands(input); break;
    default: ReadStream(input); break;
    }
    return 0;
}
