// State of the connection to the price server, as CPriceEngineClass::GetSessionStatus and
// QuenTcpSession::GetConnectionState report it.
#pragma once

#include <cstdint>

namespace Korvane {

enum SessionStatusEnums : int32_t {
    SessionConnected = 1,
    SessionDisconnected = 2,
    SessionReconnecting = 3,
};

} // namespace Korvane
