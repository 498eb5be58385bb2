#include "platform/HttpsConnectionPool.h"

#include "platform/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace Korvane::platform {

struct HttpsConnectionPool::State {
    CURLSH* share = nullptr;
    // libcurl takes one of these around every use of a shared kind of data.
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* state)
    {
        static_cast<State*>(state)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* state)
    {
        static_cast<State*>(state)->locks[data].unlock();
    }
};

HttpsConnectionPool::HttpsConnectionPool() : m_state(std::make_unique<State>())
{
    CurlGlobalInitOnce();
    CURLSH* share = curl_share_init();
    if (share == nullptr) return;
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::Lock) == CURLSHE_OK;
    ok = ok && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::Unlock) == CURLSHE_OK;
    ok = ok && curl_share_setopt(share, CURLSHOPT_USERDATA, m_state.get()) == CURLSHE_OK;
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(share);
        return;
    }
    m_state->share = share;
}

HttpsConnectionPool::~HttpsConnectionPool()
{
    if (m_state->share != nullptr) curl_share_cleanup(m_state->share);
}

void* HttpsConnectionPool::ShareHandle() const
{
    return m_state->share;
}

} // namespace Korvane::platform
