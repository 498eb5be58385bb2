// A socket buffer size as a library setting gives it when a socket is made (the price
// connection's TCP_RECEIVE_BUFFER_BYTES and TCP_SEND_BUFFER_BYTES, the UDP price channel's
// UDP_RECEIVE_BUFFER_BYTES). 0 leaves the size to the system (for TCP, the kernel then grows
// the buffers with the link); text that is not a whole number of bytes gives the protocol's
// size, which is also the compiled default.
#pragma once

#include <cstdint>

namespace Korvane {

inline constexpr int32_t kLargestSocketBufferBytes = 1 << 30;  // larger values are taken as this

int32_t SocketBufferSetting(const char* name, int32_t protocolBytes);

} // namespace Korvane
