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

// How a contract's prices are formatted. The account service defines the values; the
// library stores and returns whatever number it was given.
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
