#include "platform/HttpsPost.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace Korvane::platform {
namespace {

void GlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct AnswerSink {
    std::string body;
    size_t limit = 0;
    bool tooLarge = false;
};

size_t WriteAnswer(char* data, size_t size, size_t count, void* context)
{
    auto* sink = static_cast<AnswerSink*>(context);
    const size_t length = size * count;
    if (length > sink->limit - sink->body.size()) {
        sink->tooLarge = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body.append(data, length);
    return length;
}

// The receive time-out: the transfer ends once no byte has moved either way for that long
// after the connection (and its TLS handshake) is up. libcurl's own low-speed check averages
// over several seconds and so would wait seconds longer than asked.
struct IdleWatch {
    CURL* handle = nullptr;
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    curl_off_t down = 0;
    curl_off_t up = 0;
    bool timedOut = false;
};

int WatchIdle(void* context, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto* watch = static_cast<IdleWatch*>(context);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(watch->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || downNow != watch->down || upNow != watch->up) {
        watch->down = downNow;
        watch->up = upNow;
        watch->lastMove = now;
        return 0;
    }
    if (now - watch->lastMove < watch->limit) return 0;
    watch->timedOut = true;
    return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
}

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

} // namespace

bool SplitUrl(const std::string& text, UrlParts& parts)
{
    parts = UrlParts{};
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    UrlParts split;
    split.scheme = Part(url.get(), CURLUPART_SCHEME);
    if (split.scheme != "http" && split.scheme != "https") return false;
    split.host = Part(url.get(), CURLUPART_HOST);
    if (split.host.empty()) return false;
    const std::string port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    split.port = port.empty() ? 0 : std::stoi(port);
    split.path = Part(url.get(), CURLUPART_PATH);
    if (split.path.empty()) split.path.push_back('/');
    const std::string query = Part(url.get(), CURLUPART_QUERY);
    if (!query.empty()) split.path.append(1, '?').append(query);
    parts = split;
    return true;
}

HttpsPostAnswer HttpsPost(const HttpsPostRequest& request)
{
    HttpsPostAnswer answer;
    UrlParts parts;
    if (!SplitUrl(request.url, parts)) {
        answer.result = HttpsPostResult::BadUrl;
        answer.errorText = "not an absolute http or https URL";
        return answer;
    }
    GlobalInitOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        answer.errorText = "no libcurl handle";
        return answer;
    }
    // Any header line that libcurl refuses would change the request, so every list append is checked.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return false;
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    bool ok = true;
    for (const std::string& line : request.headers) ok = ok && addHeader(line);
    // A large body would otherwise wait for "100 Continue", which not every server sends.
    ok = ok && addHeader("Expect:");

    AnswerSink sink;
    sink.limit = request.maxAnswerBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    IdleWatch idle;
    idle.handle = easy.get();
    idle.limit = std::chrono::milliseconds(request.receiveTimeoutMs);
    ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!request.caBundle.empty()) ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, request.caBundle.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs)) == CURLE_OK;
    if (request.receiveTimeoutMs > 0) {
        ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchIdle) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &idle) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteAnswer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!ok) {
        answer.errorText = "libcurl refused an option of the request";
        return answer;
    }

    const CURLcode code = curl_easy_perform(h);
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.httpStatus);
    answer.errorNumber = static_cast<int>(osErrno);
    if (code == CURLE_OK) {
        answer.result = HttpsPostResult::Ok;
        answer.body = std::move(sink.body);
        return answer;
    }
    answer.errorText = idle.timedOut ? "no byte moved for " + std::to_string(request.receiveTimeoutMs) + " ms"
                     : errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        answer.result = HttpsPostResult::AnswerTooLarge;
        return answer;
    }
    if (answer.httpStatus != 0) {
        answer.result = HttpsPostResult::ReadFailed;
        answer.body = std::move(sink.body);
        return answer;
    }
    answer.result = HttpsPostResult::SendFailed;
    return answer;
}

} // namespace Korvane::platform
