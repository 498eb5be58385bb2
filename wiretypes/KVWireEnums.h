// Enumerations carried by the accounts, contracts and packet bodies of the wire types library.
// Every one is a signed 32-bit value on the wire; values not named here pass through unchanged.
#pragma once

#include <cstdint>

namespace Korvane {

// Kind of instrument a contract is.
enum enumContractTypes : int32_t {
    ContractTypeUnknown = 0,
    ContractTypeFuture = 1,
};

// How a contract's prices are shown. A code is the tick size counted in units of the last
// decimal shown, times ten, plus the number of decimals (0 to 9): 252 is two decimals with a
// tick of 0.25, 10 whole numbers with a tick of 1, 156256 six decimals with a tick of
// 0.015625. A code below 10 names no tick size; its prices stay in plain ticks.
// CKVWireContract::getPrice and formatPrice apply the code.
enum enumPriceFormatCode : int32_t {
    PriceFormatDefault = 0,
};

// Values an account data packet can carry for an account.
enum enumAccountDataTypes : int32_t {
    AccountDataRiskValue = 0,
};

// Purpose of a datagram that the client sends on the UDP price channel.
enum UDPPacketTypes : int32_t {
    UDPPacketLogOn = 0,
};

// Kind of session a logon or reconnect packet opens.
enum SessionType : int32_t {
    SessionTypeUnknown = 0,
    SessionTypePriceClient = 1,
};

} // namespace Korvane
