#include "platform/HttpsPost.h"

#include "platform/CurlGlobal.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string_view>

namespace Korvane::platform {
namespace {

// The pool's share handle for the length of one call.
struct BorrowedShare {
    explicit BorrowedShare(const HttpsConnectionPool* pool)
        : pool(pool), handle(pool != nullptr ? pool->BorrowShareHandle() : nullptr)
    {
    }
    ~BorrowedShare()
    {
        if (pool != nullptr) pool->GiveBackShareHandle();
    }
    BorrowedShare(const BorrowedShare&) = delete;
    BorrowedShare& operator=(const BorrowedShare&) = delete;
    const HttpsConnectionPool* const pool;
    void* const handle;
};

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

// The limits of a call, checked on every turn of the transfer loop and of libcurl's progress
// callback. The receive time-out: the transfer ends once no byte has moved either way for
// that long after the connection (and its TLS handshake) is up; libcurl's own low-speed check
// averages over several seconds and so would wait seconds longer than asked. The deadline
// bounds the whole call, the rate floor a trickle that keeps the idle limit from ever firing.
struct CallWatch {
    CURL* handle = nullptr;
    const HttpsPostRequest* request = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastMove = start;
    std::chrono::steady_clock::time_point windowStart = start;
    curl_off_t down = 0;
    curl_off_t up = 0;
    curl_off_t windowBytes = 0;
    curl_off_t headerBytes = 0;  // libcurl counts only the body in its progress
    bool headerComplete = false;  // the last answer's header has ended (its empty line has come)
    std::string contentEncoding;  // the codings other than "identity" that header's Content-Encoding lines name
    bool encodingRefused = false;  // the stop is the answer's content encoding
    bool started = false;  // the connection is up and the request goes out
    std::string stopCause;  // empty while the call may go on
    bool idle = false;      // the stop is the receive time-out

    bool Stop(std::string cause, bool idleStop = false)
    {
        stopCause = std::move(cause);
        idle = idleStop;
        return true;
    }

    // True when the call must end now; stopCause says why.
    bool MustStop()
    {
        if (!stopCause.empty()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (request->cancelled != nullptr && request->cancelled->load()) return Stop("cancelled");
        if (request->deadlineMs > 0 && now - start >= std::chrono::milliseconds(request->deadlineMs)) {
            return Stop("the call took longer than its deadline of " + std::to_string(request->deadlineMs) + " ms");
        }
        if (!started) return false;
        if (request->receiveTimeoutMs > 0 && now - lastMove >= std::chrono::milliseconds(request->receiveTimeoutMs)) {
            return Stop("no byte moved for " + std::to_string(request->receiveTimeoutMs) + " ms", true);
        }
        const auto window = std::chrono::milliseconds(request->rateWindowMs);
        if (request->minBytesPerSecond > 0 && request->rateWindowMs > 0 && now - windowStart >= window) {
            const curl_off_t moved = down + up - windowBytes;
            if (moved * 1000 < static_cast<curl_off_t>(request->minBytesPerSecond) * request->rateWindowMs) {
                return Stop("fewer than " + std::to_string(request->minBytesPerSecond) + " bytes a second moved over " +
                            std::to_string(request->rateWindowMs) + " ms");
            }
            windowStart = now;
            windowBytes = down + up;
        }
        return false;
    }

    void Progress(curl_off_t downNow, curl_off_t upNow)
    {
        const auto now = std::chrono::steady_clock::now();
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer == 0) {
            lastMove = windowStart = now;
            return;
        }
        if (!started) {
            started = true;
            lastMove = windowStart = now;
        }
        downNow += headerBytes;
        if (downNow != down || upNow != up) {
            down = downNow;
            up = upNow;
            lastMove = now;
        }
    }
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
}

std::string_view TrimmedValue(std::string_view value)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
    while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
    return value;
}

// Each header line of the answer, whole. The request asks for no content encoding, so an
// answer that names one other than "identity" is refused at the end of its header: its body
// could not be read as the text it is meant to be.
size_t CountHeader(char* data, size_t size, size_t count, void* context)
{
    auto* watch = static_cast<CallWatch*>(context);
    const size_t length = size * count;
    watch->headerBytes += static_cast<curl_off_t>(length);
    const std::string_view line(data, length);
    if (StartsWithNoCase(line, "HTTP/")) {  // a new answer's header (after an interim one)
        watch->headerComplete = false;
        watch->contentEncoding.clear();
    } else if (StartsWithNoCase(line, "Content-Encoding:")) {
        std::string_view codings = line.substr(17);
        while (!codings.empty()) {
            const size_t comma = codings.find(',');
            const std::string_view coding = TrimmedValue(codings.substr(0, comma));
            codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
            if (coding.empty() || (coding.size() == 8 && StartsWithNoCase(coding, "identity"))) continue;
            if (!watch->contentEncoding.empty()) watch->contentEncoding.append(", ");
            watch->contentEncoding.append(coding);
        }
    } else if (TrimmedValue(line).empty()) {
        watch->headerComplete = true;
        if (!watch->contentEncoding.empty()) {
            watch->encodingRefused = true;
            watch->Stop("the answer's content encoding is not accepted: " + watch->contentEncoding);
            return 0;  // makes libcurl stop with a write error
        }
    }
    return length;
}

int WatchCall(void* context, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto* watch = static_cast<CallWatch*>(context);
    watch->Progress(downNow, upNow);
    return watch->MustStop() ? 1 : 0;  // 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
}

// Runs the transfer on a multi handle, so the call's limits and its cancellation are looked
// at every few milliseconds even while nothing arrives.
CURLcode Perform(CURL* easy, CallWatch& watch)
{
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    if (watch.MustStop()) return CURLE_ABORTED_BY_CALLBACK;  // cancelled before it began
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (watch.MustStop()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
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
    CurlGlobalInitOnce();
    // Held until the easy handle below is cleaned up, which must come first.
    const BorrowedShare sharing(request.connections);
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
    CallWatch watch;
    watch.handle = easy.get();
    watch.request = &request;
    ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    if (sharing.handle != nullptr) ok = ok && curl_easy_setopt(h, CURLOPT_SHARE, sharing.handle) == CURLE_OK;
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
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchCall) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CountHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &watch) == CURLE_OK;
    // A redirect is an answer like any other: the call never goes to a second address.
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteAnswer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!ok) {
        answer.errorText = "libcurl refused an option of the request";
        return answer;
    }

    const CURLcode code = Perform(h, watch);
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.httpStatus);
    answer.errorNumber = static_cast<int>(osErrno);
    if (code == CURLE_OK) {
        answer.result = HttpsPostResult::Ok;
        answer.body = std::move(sink.body);
        return answer;
    }
    answer.errorText = !watch.stopCause.empty() ? watch.stopCause
                     : errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        answer.result = HttpsPostResult::AnswerTooLarge;
        return answer;
    }
    // libcurl ended an answer inside its header (too many or too long header lines, a header
    // it cannot read): its text says what, this says where ("Out of memory" is its word for a
    // header line past its bound).
    if (answer.httpStatus != 0 && watch.stopCause.empty() && !watch.headerComplete) {
        answer.errorText = "reading the answer's header: " + answer.errorText;
    }
    // An answer refused for its content encoding has no body to read.
    if (watch.encodingRefused) {
        answer.result = HttpsPostResult::ReadFailed;
        return answer;
    }
    // An answer that began and then broke off is read as far as it got; one that a limit of
    // the call (other than the idle time-out) or a cancellation ended is not.
    if (answer.httpStatus != 0 && (watch.stopCause.empty() || watch.idle)) {
        answer.result = HttpsPostResult::ReadFailed;
        answer.body = std::move(sink.body);
        return answer;
    }
    answer.result = HttpsPostResult::SendFailed;
    return answer;
}

} // namespace Korvane::platform
