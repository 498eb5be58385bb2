// Why the last call of the account service failed, as the HTTPS layer or the answer's parser
// saw it. It carries no part of the request, so no secret can appear in it.
#pragma once

#include <string>

namespace Korvane {

struct ServiceFailure {
    std::string errorText;  // the HTTPS layer's or the parser's description; empty when it gave none
    long httpStatus = 0;    // status of the answer that arrived; 0 when none arrived
    int errorNumber = 0;    // the system's error number behind the failure; 0 when there is none

    bool IsEmpty() const { return errorText.empty() && httpStatus == 0 && errorNumber == 0; }
};

} // namespace Korvane
