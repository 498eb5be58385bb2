// The connections and TLS sessions that one owner's HTTPS calls keep between them: a call to
// a server that an earlier call of the same pool reached goes over the connection that one
// left open, or at least resumes its TLS session, instead of a new handshake. libcurl reuses
// a connection only for a call with the same TLS settings (certificate bundle, verification)
// and never one that the server has closed. Calls on several threads may share one pool. The
// pool must outlive every call that uses it; its destruction closes the connections it keeps.
#pragma once

#include <memory>

namespace Korvane::platform {

class HttpsConnectionPool {
public:
    HttpsConnectionPool();
    ~HttpsConnectionPool();
    HttpsConnectionPool(const HttpsConnectionPool&) = delete;
    HttpsConnectionPool& operator=(const HttpsConnectionPool&) = delete;

    // libcurl's share handle, for HttpsPost; null when libcurl could not make one (the calls
    // then keep nothing).
    void* ShareHandle() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Korvane::platform
