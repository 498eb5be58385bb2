#include "platform/HttpsConnectionPool.h"

#include "platform/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace Korvane::platform {

struct HttpsConnectionPool::State {
    std::mutex shareLock;  // guards the handle and the count of calls that hold it
    CURLSH* share = nullptr;
    int callsHolding = 0;
    // libcurl takes one of these around every use of a shared kind of data.
    std::mutex locks[CURL_LOCK_DATA_LAST];

    CURLSH* MakeShare();

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* state)
    {
        static_cast<State*>(state)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* state)
    {
        static_cast<State*>(state)->locks[data].unlock();
    }
};

CURLSH* HttpsConnectionPool::State::MakeShare()
{
    CURLSH* made = curl_share_init();
    if (made == nullptr) return nullptr;
    bool ok = curl_share_setopt(made, CURLSHOPT_LOCKFUNC, &State::Lock) == CURLSHE_OK;
    ok = ok && curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, &State::Unlock) == CURLSHE_OK;
    ok = ok && curl_share_setopt(made, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    ok = ok && curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
    ok = ok && curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    ok = ok && curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (ok) return made;
    curl_share_cleanup(made);
    return nullptr;
}

HttpsConnectionPool::HttpsConnectionPool() : m_state(std::make_unique<State>())
{
    CurlGlobalInitOnce();
}

HttpsConnectionPool::~HttpsConnectionPool()
{
    if (m_state->share != nullptr) curl_share_cleanup(m_state->share);
}

void* HttpsConnectionPool::BorrowShareHandle() const
{
    std::lock_guard<std::mutex> guard(m_state->shareLock);
    // Made for the first call after a close, so that a pool between bursts holds nothing.
    if (m_state->share == nullptr) m_state->share = m_state->MakeShare();
    ++m_state->callsHolding;
    return m_state->share;
}

void HttpsConnectionPool::GiveBackShareHandle() const
{
    std::lock_guard<std::mutex> guard(m_state->shareLock);
    --m_state->callsHolding;
}

void HttpsConnectionPool::CloseKeptConnections()
{
    std::lock_guard<std::mutex> guard(m_state->shareLock);
    if (m_state->callsHolding != 0 || m_state->share == nullptr) return;
    // The connections go with the handle that holds them.
    if (curl_share_cleanup(m_state->share) == CURLSHE_OK) m_state->share = nullptr;
}

} // namespace Korvane::platform
