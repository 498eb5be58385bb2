// Host name lookups: at once for a dotted address, the system's blocking lookup when nothing
// bounds it, and otherwise an asynchronous lookup that a time-out or a cancel signal ends.
#include "platform/CancelSignal.h"
#include "platform/DescriptorWait.h"
#include "platform/SocketError.h"
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Korvane::platform {
namespace {

// The errno-style numbers the callers tell lookup failures apart by.
int ErrorNumberOfLookup(int code)
{
    switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return ENOENT;
    case EAI_AGAIN: return EAGAIN;
    case EAI_MEMORY: return ENOMEM;
    default: return EIO;
    }
}

void SetLookupFailure(int code)
{
    SetLookupError(ErrorNumberOfLookup(code), ::gai_strerror(code));
}

addrinfo Ipv4StreamHints()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

// The first IPv4 address of a finished lookup; the failure recorded when there is none.
std::optional<Ipv4Address> FirstIpv4(int code, const addrinfo* results)
{
    if (code != 0) {
        SetLookupFailure(code);
        return std::nullopt;
    }
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            return Ipv4Address{ntohl(inet->sin_addr.s_addr)};
        }
    }
    SetLookupFailure(EAI_NODATA);
    return std::nullopt;
}

std::optional<Ipv4Address> BlockingLookup(const std::string& host)
{
    const addrinfo hints = Ipv4StreamHints();
    addrinfo* results = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
    if (code == EAI_SYSTEM) {
        SetSocketError(errno);
        return std::nullopt;
    }
    auto found = FirstIpv4(code, results);
    if (results != nullptr) ::freeaddrinfo(results);
    return found;
}

#if defined(__SANITIZE_THREAD__)
#define KORVANE_LOOKUP_ON_OWN_THREAD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_LOOKUP_ON_OWN_THREAD 1
#endif
#endif
#ifndef KORVANE_LOOKUP_ON_OWN_THREAD
#define KORVANE_LOOKUP_ON_OWN_THREAD 0
#endif

// glibc runs getaddrinfo_a on threads it creates inside itself, which ThreadSanitizer never
// sees start: the first allocation on one crashes its runtime. Its build therefore runs the
// same blocking lookup on a thread of this file, started where the sanitizer sees it, with
// the same completion and the same ownership of the block.
constexpr bool kLookupOnOwnThread = KORVANE_LOOKUP_ON_OWN_THREAD != 0;

// One asynchronous lookup: the request, the name and hints it points to, its answer and the
// descriptor its completion raises. The lookup runs on a system thread, and its completion
// comes on a thread too, perhaps long after the caller has given up (a time-out, a cancel).
// So the caller and the completion each hold one reference and whoever lets go last frees
// the block: neither can touch freed memory, and the caller never waits for a lookup it no
// longer wants.
class PendingLookup {
public:
    // Nothing, with the failure recorded, when the lookup cannot be started.
    static PendingLookup* Start(const std::string& host);

    int DoneDescriptor() const { return m_done; }

    // Once the caller stops waiting: takes the request back when it has not begun to run.
    // True when it was, so that no completion will come.
    bool Withdraw()
    {
        if constexpr (kLookupOnOwnThread) return false;
        return ::gai_cancel(&m_request) == EAI_CANCELED;
    }

    // The answer, once the done descriptor has polled readable.
    std::optional<Ipv4Address> Answer()
    {
        if (!m_finished.load(std::memory_order_acquire)) {
            SetSocketError(EIO);  // not reached: the descriptor is raised only after the answer
            return std::nullopt;
        }
        return FirstIpv4(m_code, m_results);
    }

    // Drops one reference: the caller's, or the completion's.
    void Release()
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    PendingLookup(const std::string& host, int done) : m_name(host), m_done(done)
    {
        m_request.ar_name = m_name.c_str();
        m_request.ar_request = &m_hints;
    }
    ~PendingLookup()
    {
        if (m_results != nullptr) ::freeaddrinfo(m_results);
        ::close(m_done);
    }

    // On the completion's thread, after the lookup has finished.
    void Complete(int code, addrinfo* results)
    {
        m_code = code;
        m_results = results;
        m_finished.store(true, std::memory_order_release);
        ::eventfd_write(m_done, 1);
        Release();
    }
    static void OnNotified(sigval value)
    {
        auto* lookup = static_cast<PendingLookup*>(value.sival_ptr);
        lookup->Complete(::gai_error(&lookup->m_request), lookup->m_request.ar_result);
    }
    static void* RunBlocking(void* argument)
    {
        auto* lookup = static_cast<PendingLookup*>(argument);
        addrinfo* results = nullptr;
        const int code = ::getaddrinfo(lookup->m_name.c_str(), nullptr, &lookup->m_hints, &results);
        lookup->Complete(code, results);
        return nullptr;
    }
    bool StartOnOwnThread();
    bool StartOnSystemThread();

    std::atomic<int> m_references{2};  // the caller and the completion
    const std::string m_name;
    const addrinfo m_hints = Ipv4StreamHints();
    gaicb m_request{};
    const int m_done;
    int m_code = EAI_SYSTEM;  // written before m_finished, read after it
    addrinfo* m_results = nullptr;
    std::atomic<bool> m_finished{false};
};

PendingLookup* PendingLookup::Start(const std::string& host)
{
    const int done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (done < 0) {
        SetSocketError(errno);
        return nullptr;
    }
    auto* lookup = new PendingLookup(host, done);
    const bool started = kLookupOnOwnThread ? lookup->StartOnOwnThread() : lookup->StartOnSystemThread();
    if (!started) {
        lookup->Release();
        return nullptr;
    }
    return lookup;
}

bool PendingLookup::StartOnSystemThread()
{
    sigevent notification{};
    notification.sigev_notify = SIGEV_THREAD;
    notification.sigev_notify_function = &PendingLookup::OnNotified;
    notification.sigev_value.sival_ptr = this;
    gaicb* requests[] = {&m_request};
    const int code = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, &notification);
    if (code == 0) return true;
    // Whether a completion still comes is not known here (short of memory, the system may
    // have queued the request without one), so its reference stays: a block lost in that
    // rare case rather than one freed under a lookup that still runs.
    SetLookupFailure(code);
    return false;
}

bool PendingLookup::StartOnOwnThread()
{
    // Detached like the system's lookup threads: the thread holds the completion's reference
    // and so owns what it uses; nobody waits for it.
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = ::pthread_create(&thread, &attributes, &PendingLookup::RunBlocking, this);
    ::pthread_attr_destroy(&attributes);
    if (error == 0) return true;
    SetSocketError(error);
    Release();  // the completion's reference: no thread holds it
    return false;
}

std::optional<Ipv4Address> BoundedLookup(const std::string& host, int timeoutMs, const CancelSignal* cancel)
{
    PendingLookup* lookup = PendingLookup::Start(host);
    if (lookup == nullptr) return std::nullopt;
    const WaitOutcome outcome = WaitForDescriptor(lookup->DoneDescriptor(), WaitFor::Readable, timeoutMs, cancel);
    const int waitError = errno;
    std::optional<Ipv4Address> found;
    switch (outcome) {
    case WaitOutcome::Ready: found = lookup->Answer(); break;
    case WaitOutcome::Cancelled: SetSocketError(ECANCELED); break;
    case WaitOutcome::TimedOut: SetSocketError(ETIMEDOUT); break;
    case WaitOutcome::Failed: SetSocketError(waitError); break;
    }
    // A lookup that is still queued is taken back, and with it the completion's reference;
    // one that runs or has finished lets go of the block through its completion.
    if (outcome != WaitOutcome::Ready && lookup->Withdraw()) lookup->Release();
    lookup->Release();
    return found;
}

} // namespace

std::optional<Ipv4Address> ResolveIpv4(const std::string& host)
{
    return ResolveIpv4(host, 0, nullptr);
}

std::optional<Ipv4Address> ResolveIpv4(const std::string& host, int timeoutMs, const CancelSignal* cancel)
{
    if (cancel != nullptr && cancel->IsRaised()) {
        SetSocketError(ECANCELED);
        return std::nullopt;
    }
    if (auto dotted = ParseIpv4(host)) return dotted;
    if (host.empty()) {
        SetLookupFailure(EAI_NONAME);
        return std::nullopt;
    }
    if (timeoutMs <= 0 && cancel == nullptr) return BlockingLookup(host);
    return BoundedLookup(host, timeoutMs, cancel);
}

} // namespace Korvane::platform
