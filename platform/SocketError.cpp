/*
 * Keeps a record of the last socket failure for each thread: the setters replace number and text
 * together, and the readers report from that pair.
 */
#include "platform/SocketError.h"

#include "platform/Process.h"
#include "platform/TcpSocket.h"

namespace Korvane::platform {
namespace {

thread_local int t_lastSocketError = 0;
thread_local const char* t_lastLookupText = nullptr;  // static texts only

} // namespace

void SetSocketError(int errorNumber)
{
    t_lastSocketError = errorNumber;
    // Drops an earlier lookup's text, which LastSocketErrorText would otherwise prefer to this
    // error's own.
    t_lastLookupText = nullptr;
}

void SetLookupError(int errorNumber, const char* text)
{
    t_lastSocketError = errorNumber;
    t_lastLookupText = text;
}

int LastSocketErrorNumber()
{
    return t_lastSocketError;
}

std::string LastSocketErrorText()
{
    if (t_lastLookupText != nullptr) return t_lastLookupText;
    return ErrorText(t_lastSocketError);
}

} // namespace Korvane::platform
