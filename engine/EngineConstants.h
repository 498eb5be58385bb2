// Names and addresses the engine uses in several places.
#pragma once

namespace Korvane::engine {

inline constexpr const char* kApiName = "RURodizAduvedIZO.dll";
inline constexpr const char* kLogName = "RURodizAduvedIZO";
inline constexpr const char* kLogFolderName = "KorvaneLogs";
inline constexpr const char* kTopBookSuffix = "-TOPBOOK-KV";
inline constexpr const char* kTopBookFileName = "KVTopBook.dat";
inline constexpr const char* kServiceScheme = "https://";
// Starts with the port, so it has to follow a host name directly, with no slash between.
inline constexpr const char* kGateKeeperPath = ":1869/zorv/RuruZuroda.asmx";
inline constexpr const char* kDataRequestPath = ":1869/zorv/ClientDataRequests.asmx";
// Same number as in the two paths above, which hold it as text and don't follow a change here.
inline constexpr int kPriceServerPort = 1869;

} // namespace Korvane::engine
