// What a failure means for the person at the terminal: what happened and what to do.
#pragma once

#include <korvane/ServiceFailure.h>

#include <string>

namespace Korvane::kvquote {

// Why a --host text is no bare host name (a scheme, a path, a port, blanks); empty when it is one.
std::string HostProblem(const std::string& host);

// The cause beneath a failed account service call, with what to do about it: an untrusted
// certificate (and the CA setting), a refused connection, an unknown host, a time-out, an
// HTTP status, or the failure's own text.
std::string ExplainServiceFailure(const ServiceFailure& failure, const std::string& host);

} // namespace Korvane::kvquote
