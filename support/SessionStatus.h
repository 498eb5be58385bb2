// State of the connection to the price server, as CPriceEngineClass::GetSessionStatus and
// QuenTcpSession::GetConnectionState report it.
#pragma once

#include <cstdint>

namespace Korvane {

enum SessionStatusEnums : int32_t { Connected = 1, Disconnected = 2, Reconnecting = 3 };

} // namespace Korvane
