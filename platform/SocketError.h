// The calling thread's record of the last failed call of the socket layer, which
// LastSocketErrorNumber and LastSocketErrorText (TcpSocket.h) read. For the sources of this
// folder only.
#pragma once

namespace Korvane::platform {

// A failure that errno describes; its text is the system's.
void SetSocketError(int errorNumber);
// A failed name lookup: the errno-style number callers tell failures apart by, and the name
// service's own text (which says more than the number's).
void SetLookupError(int errorNumber, const char* text);

} // namespace Korvane::platform
