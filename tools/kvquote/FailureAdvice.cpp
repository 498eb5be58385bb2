/*
 * Checks a host text for parts that do not belong in a bare host name, and turns a failed account
 * service call into a sentence of cause and advice. In both functions the tests run in order and
 * the first match decides the answer, so moving one changes what the user reads. The failure's
 * text is searched before its HTTP status is looked at.
 */
#include "tools/kvquote/FailureAdvice.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace Korvane::kvquote {
namespace {

bool Contains(const std::string& text, const std::string& part)
{
    auto lower = [](std::string s) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which a plain char may hold for non-ASCII bytes.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

} // namespace

std::string HostProblem(const std::string& host)
{
    if (host.empty()) return "no host given";
    if (host.find("://") != std::string::npos) return "the host carries a scheme";
    if (host.find('/') != std::string::npos) return "the host carries a path";
    if (host.find_first_of(" \t") != std::string::npos) return "the host carries blanks";
    if (host.find(':') != std::string::npos) return "the host carries a port (the service always uses 1869)";
    return std::string();
}

std::string ExplainServiceFailure(const ServiceFailure& failure, const std::string& host)
{
    const std::string& text = failure.errorText;
    // Empty without an error text, so the sentences below never show an empty pair of brackets.
    const std::string detail = text.empty() ? std::string() : " (" + text + ")";
    if (Contains(text, "certificate")) {
        return "the account service's certificate is not trusted" + detail +
               ". Give the CA file that signed it in KORVANE_CA_BUNDLE (the library setting CA_BUNDLE), or --ca-file.";
    }
    if (failure.errorNumber == static_cast<int>(std::errc::connection_refused) || Contains(text, "refused") ||
        Contains(text, "couldn't connect") || Contains(text, "failed to connect")) {
        return "the connection to " + host + ":1869 was refused" + detail +
               ". Check --host and that the account service is running there.";
    }
    if (Contains(text, "resolve")) {
        return "the host " + host + " was not found" + detail + ". Check the spelling of --host; it is a bare host name.";
    }
    if (Contains(text, "timed out") || Contains(text, "timeout") || Contains(text, "no byte moved")) {
        return "the account service did not answer in time" + detail + ". Check the network and --host.";
    }
    if (failure.httpStatus >= 300) {
        return "the account service answered with HTTP status " + std::to_string(failure.httpStatus) + detail +
               ". Check that --host names the account service.";
    }
    // Reached with a status below 300 and no known wording, so the failure's own text is all there
    // is to report.
    if (!text.empty()) return text + ".";
    return "the account service gave no usable answer. Check --host.";
}

} // namespace Korvane::kvquote
