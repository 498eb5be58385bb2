// The state of a price server connection, shared by the transport and the engine's status
// query; clients see the same enumeration through <korvane/SessionStatus.h>.
#pragma once

#include <korvane/SessionStatus.h>
