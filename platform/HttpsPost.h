// One HTTP(S) POST on libcurl: one easy handle per call, a connection kept for the next call
// only through an HttpsConnectionPool, the server's certificate and host name verified, proxies taken from the environment as libcurl reads
// them (http_proxy, https_proxy, no_proxy). The whole answer body is returned, up to a bound.
#pragma once

#include "platform/HttpsConnectionPool.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace Korvane::platform {

// The parts of a service URL that the caller keeps.
struct UrlParts {
    std::string scheme;  // "http" or "https", lower case
    std::string host;
    int port = 0;        // the scheme's default when the URL names none
    std::string path;    // path and query, "/" when the URL has none
};

// Splits an absolute http or https URL; false (and empty parts) for anything else.
bool SplitUrl(const std::string& url, UrlParts& parts);

struct HttpsPostRequest {
    std::string url;
    std::vector<std::string> headers;  // complete header lines without CR LF
    std::string body;
    std::string caBundle;              // PEM file of trusted CAs; empty: the system's
    int connectTimeoutMs = 60000;
    int receiveTimeoutMs = 30000;      // longest time without any byte moving
    int deadlineMs = 120000;           // longest time for the whole call; 0: none
    // The transfer rate floor: fewer bytes than this per second, either way, over a window of
    // rateWindowMs ends the call. 0 in either: no floor.
    int minBytesPerSecond = 0;
    int rateWindowMs = 30000;
    size_t maxAnswerBytes = 64u << 20;
    // Watched while the call runs: once it is true the call ends with the text "cancelled".
    const std::atomic<bool>* cancelled = nullptr;
    // Where the call finds an open connection and leaves its own; null: a new connection that
    // is closed at the end of the call.
    const HttpsConnectionPool* connections = nullptr;
};

enum class HttpsPostResult {
    Ok,             // an answer arrived (any HTTP status)
    SetupFailed,    // no handle, or an option the call needs was refused
    BadUrl,         // not an absolute http or https URL
    SendFailed,     // no answer: resolve, connect, TLS or certificate, send, time-out before the answer;
                    // and every call ended by the deadline, the rate floor or cancellation
    ReadFailed,     // the answer began and then broke off, or its content encoding is not one the call
                    // accepts (only "identity" is); body holds what arrived of a body that could be read
    AnswerTooLarge  // the answer is longer than maxAnswerBytes; body is empty
};

struct HttpsPostAnswer {
    HttpsPostResult result = HttpsPostResult::SetupFailed;
    int errorNumber = 0;   // the system's errno of the failure, when there is one
    std::string errorText; // the cause: libcurl's description (after "reading the answer's header: " when it
                           // ended the answer there), or the limit that ended the call
    long httpStatus = 0;
    std::string body;
};

HttpsPostAnswer HttpsPost(const HttpsPostRequest& request);

} // namespace Korvane::platform
