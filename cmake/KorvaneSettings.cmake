# Compiled defaults of the library settings. Each one can be overridden at run time by
# the environment variable KORVANE_<NAME> or through Korvane::LibrarySettings.
set(KORVANE_DEFAULT_SERVICE_NAMESPACE "http://services.halvex.example/RemoteServices"
    CACHE STRING "Namespace URI of the account service's elements")
set(KORVANE_DEFAULT_PORTAL_BASE "https://portal.halvex.example"
    CACHE STRING "Scheme and host of the client portal")
set(KORVANE_DEFAULT_PORTAL_OPENER "xdg-open"
    CACHE STRING "Program that opens the client portal page")
# 32 bytes, written as 64 hex digits; shared with the account service.
set(KORVANE_DEFAULT_PASSWORD_KEY "6b3f91d2a0c84e57b19e2f6d4c7a0835e2d9c1b4f6a8073d5e1c92b4a7f0d368"
    CACHE STRING "Password cipher key, 64 hex digits")
set(KORVANE_DEFAULT_TOPBOOK_KEY "Kv7#pQ2!mZ9x$Lr4&Tn8*Wd3@Hs6^Jb1"
    CACHE STRING "Top-of-book marker key, 32 printable characters")
set(KORVANE_DEFAULT_MARKER_WORD "TOPBOOKKV"
    CACHE STRING "Top-of-book marker word, nine upper-case letters")
set(KORVANE_DEFAULT_EVENT_TOKEN "Halvex Events Description"
    CACHE STRING "Token of the event-description call, 25 letters and spaces")
set(KORVANE_DEFAULT_CA_BUNDLE ""
    CACHE STRING "CA bundle that verifies the account service; empty: the system's")
set(KORVANE_DEFAULT_LOG_FOLDER ""
    CACHE STRING "Folder of the daily log; empty: KorvaneLogs beside the library")
set(KORVANE_DEFAULT_MAX_ANSWER_BYTES "67108864"
    CACHE STRING "Largest account service answer read, in bytes")
# The price connection's socket buffers (0: the system's); the protocol's sizes by default.
set(KORVANE_DEFAULT_TCP_RECEIVE_BUFFER_BYTES "60000"
    CACHE STRING "Receive buffer of the TCP price connection, in bytes; 0: the system's")
set(KORVANE_DEFAULT_TCP_SEND_BUFFER_BYTES "60000"
    CACHE STRING "Send buffer of the TCP price connection, in bytes; 0: the system's")
set(KORVANE_DEFAULT_UDP_RECEIVE_BUFFER_BYTES "25800"
    CACHE STRING "Receive buffer of the UDP price channel, in bytes; 0: the system's")
