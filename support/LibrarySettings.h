// Settings of the library that an installation may change: each has a compiled default,
// which the environment variable KORVANE_<NAME> overrides, which a value given through
// LibrarySettings::Set overrides in turn. Settings are read when they are used, so a value
// set before an engine logs on applies to that logon.
#pragma once

#include <korvane/KorvaneExport.h>

#include <string>
#include <vector>

namespace Korvane {

namespace SettingName {
inline constexpr const char* ServiceNamespace = "SERVICE_NAMESPACE"; // account service element namespace
inline constexpr const char* PortalBase = "PORTAL_BASE";             // scheme and host of the client portal
inline constexpr const char* PortalOpener = "PORTAL_OPENER";         // program that opens the portal page
inline constexpr const char* PasswordKey = "PASSWORD_KEY";           // 64 hex digits, secret
inline constexpr const char* TopBookKey = "TOPBOOK_KEY";             // 32 printable characters, secret
inline constexpr const char* MarkerWord = "MARKER_WORD";             // nine upper-case letters
inline constexpr const char* EventToken = "EVENT_TOKEN";             // token of the event-description call
inline constexpr const char* CaBundle = "CA_BUNDLE";                 // CA file for the account service; empty: system's
inline constexpr const char* LogFolder = "LOG_FOLDER";               // log folder; empty: KorvaneLogs beside the library
inline constexpr const char* MaxAnswerBytes = "MAX_ANSWER_BYTES";    // bound of an account service answer
// Socket buffers of the price connection, in bytes; 0 leaves the size to the system.
inline constexpr const char* TcpReceiveBufferBytes = "TCP_RECEIVE_BUFFER_BYTES";
inline constexpr const char* TcpSendBufferBytes = "TCP_SEND_BUFFER_BYTES";
inline constexpr const char* UdpReceiveBufferBytes = "UDP_RECEIVE_BUFFER_BYTES";
} // namespace SettingName

class KORVANE_API LibrarySettings {
public:
    // The value in force; empty for a name that is not a setting.
    static std::string Get(const std::string& name);
    // Overrides the setting for the process. Returns false for a name that is not a setting.
    static bool Set(const std::string& name, const std::string& value);
    // Drops an override given through Set, so the environment or the default applies again.
    static void Clear(const std::string& name);
    // The names of all settings.
    static std::vector<std::string> Names();
};

} // namespace Korvane
