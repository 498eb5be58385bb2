// The connections and TLS sessions that one owner's HTTPS calls keep between them: a call to
// a server that an earlier call of the same pool reached goes over the connection that one
// left open, or at least resumes its TLS session, instead of a new handshake. libcurl reuses
// a connection only for a call with the same TLS settings (certificate bundle, verification)
// and never one that the server has closed. Calls on several threads may share one pool. The
// pool must outlive every call that uses it; CloseKeptConnections and its destruction close
// the connections it keeps.
#pragma once

#include <memory>

namespace Korvane::platform {

class HttpsConnectionPool {
public:
    HttpsConnectionPool();
    ~HttpsConnectionPool();
    HttpsConnectionPool(const HttpsConnectionPool&) = delete;
    HttpsConnectionPool& operator=(const HttpsConnectionPool&) = delete;

    // For HttpsPost: libcurl's share handle for one call, kept from being replaced until the
    // call gives it back; null when libcurl could not make one (the call then keeps nothing).
    void* BorrowShareHandle() const;
    void GiveBackShareHandle() const;

    // Closes the connections kept and forgets their TLS sessions, so that an owner between its
    // bursts of calls holds none; the next call opens anew. Nothing happens while a call runs.
    void CloseKeptConnections();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Korvane::platform
