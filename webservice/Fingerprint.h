// The machine fingerprint that the account service recognises machines by. The decoding
// rules are pure functions over the raw values, so they are checked on fixture bytes; the
// gathering functions read the raw values through the platform layer.
#pragma once

#include "platform/FingerprintSources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane {

// The serial number of an ATA identify block: words 10 to 19, high byte first in each
// word; white space trimmed from the end (never the first character); ends at a zero byte.
// Empty when the block is shorter than 40 bytes of serial.
std::string DriveSerialFromIdentify(const uint8_t* block, size_t length);

// The product id, "|", and the joined drive serials without their leading blanks.
std::string ComposeUuid(const std::string& productId, const std::string& driveSerials);

// The address of the first wired or wireless adapter as "%02X-%02X-%02X-%02X-%02X-%02X";
// empty when there is none.
std::string ChooseMacAddress(const std::vector<platform::NetworkAdapter>& adapters);

// A SHA-1 digest as 59 characters: upper-case hex pairs separated by single spaces.
std::string FormatDigestText(const uint8_t* digest, size_t length);

// The serials of the first five disks that answered, in disk order, with no separator.
std::string ReadPhysicalDriveSerials();
// The MAC address of this machine's first wired or wireless adapter, or the empty text.
std::string GetMacAddress();
// The SHA-1 digest text of a file, fed in chunks of 8000 bytes; empty when it cannot be opened.
std::string HashFileSha1(const std::string& filePath);
// HashFileSha1 of the host executable, computed once per file state: every account call
// gathers the fingerprint, and hashing a large executable four times per logon dominated it.
// A file whose size or modification time has changed is hashed again.
std::string CachedFileSha1(const std::string& filePath);

} // namespace Korvane
