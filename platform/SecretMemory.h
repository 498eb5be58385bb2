// Memory that held a secret (a password, an enciphered password, a request body that carries
// one) is overwritten before it is given back, so no copy lingers in the heap for a core image
// or a reader of the process's memory to find. The overwrite is one the compiler cannot leave
// out (the crypto library's cleanse).
#pragma once

#include <cstddef>
#include <string>

namespace Korvane::platform {

void WipeBytes(void* data, size_t size);
// The whole buffer of the text, up to its capacity, then the text emptied.
void WipeSecret(std::string& text);
void WipeSecret(std::u16string& text);

} // namespace Korvane::platform
