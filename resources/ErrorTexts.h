// The library's default English texts of the result codes, as a table compiled into the
// library. The engine itself reports the texts that the account service supplies
// (CPriceEngineClass::GetErrorString); these are for clients that want an offline text.
#pragma once

#include <korvane/KorvaneExport.h>

#include <cstdint>

namespace Korvane {

// Resource identifiers of the table: 1000 + the code.
inline constexpr int32_t kErrorTextResourceBase = 1000;

// The default text of a code, or null when the table has none for it.
KORVANE_API const char* GetDefaultErrorText(int32_t code);

} // namespace Korvane
