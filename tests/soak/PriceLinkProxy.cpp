/*
 * Relays TCP connections to a back end and, on command, spoils them. The accept thread makes a
 * Link of an accepted connection, unless the back end is down or cannot be reached, and starts two
 * pumps that copy bytes until one side ends; the server's bytes pass through a FrameFilter. The
 * control methods change state under m_lock, shut sockets down where needed and signal m_changed,
 * and the accept thread and pumps act on that. No thread is joined with m_lock held, because the
 * pumps need it to finish.
 */
#include "soak/PriceLinkProxy.h"

namespace Korvane::soak {
namespace {

constexpr uint8_t kKeepAlive = 0xFE;
constexpr uint8_t kKeepAliveAnswer = 0xFD;
constexpr size_t kFrameHeaderBytes = 3;
constexpr int kBackEndConnectTimeoutMs = 2000;

// Send may take only part of the data, so the rest is offered again; a result of zero counts as
// failure, or the loop could spin. A count of zero sends nothing and returns true, which happens
// when a chunk completes no frame.
bool SendAll(platform::TcpSocket& socket, const unsigned char* data, size_t count)
{
    while (count > 0) {
        const int64_t sent = socket.Send(data, count);
        if (sent <= 0) return false;
        data += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

// Works on whole frames even when keep-alives pass, so switching the option never splits one. With
// it off, the bytes 01 02 00 AA BB FE 00 00 07 give length 2 and a frame of 5 bytes, which is
// passed; then FE with length 0, 3 bytes, which is left out; the final 07 is shorter than a header
// and stays in m_pending for the next call.
void FrameFilter::Take(const unsigned char* data, size_t count, bool passKeepAlives, std::vector<unsigned char>& out)
{
    m_pending.insert(m_pending.end(), data, data + count);
    size_t at = 0;
    while (m_pending.size() - at >= kFrameHeaderBytes) {
        const size_t length = m_pending[at + 1] | (size_t{m_pending[at + 2]} << 8);
        const size_t frame = kFrameHeaderBytes + length;
        if (m_pending.size() - at < frame) break;
        const uint8_t type = m_pending[at];
        if (passKeepAlives || (type != kKeepAlive && type != kKeepAliveAnswer)) {
            out.insert(out.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(at),
                       m_pending.begin() + static_cast<std::ptrdiff_t>(at + frame));
        }
        at += frame;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
}

PriceLinkProxy::PriceLinkProxy(platform::Ipv4Address address, uint16_t port, platform::Ipv4Address backEnd,
                               uint16_t backEndPort, uint32_t seed)
    : m_address(address), m_port(port), m_backEnd(backEnd), m_backEndPort(backEndPort), m_random(seed)
{
}

PriceLinkProxy::~PriceLinkProxy()
{
    Stop();
}

bool PriceLinkProxy::Start()
{
    auto listener = std::make_unique<platform::TcpListener>();
    if (!listener->Listen(m_address, m_port)) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_listener = std::move(listener);
        m_stopping = false;
    }
    m_acceptThread = std::jthread([this] { AcceptThreadProc(); });
    return true;
}

void PriceLinkProxy::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        if (m_listener) m_listener->Stop();
    }
    m_changed.notify_all();
    // Joined before the links are taken, so that no link can be added afterwards.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::list<std::unique_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& link : m_links) ShutLocked(*link);
        // Destroying a link joins its pumps, and each pump takes m_lock in Shut and PumpEnded. The
        // links therefore move to a local list, cleared once the lock is free; clearing them here
        // would deadlock.
        links.swap(m_links);
        m_listener.reset();
    }
    m_changed.notify_all();
    links.clear();  // joins the pumps
}

void PriceLinkProxy::HoldNextGreeting(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nextGreetingDelay = delay;
}

void PriceLinkProxy::PassKeepAlives(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_passKeepAlives = on;
}

void PriceLinkProxy::BackEndDownFor(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_backEndDownUntil = Clock::now() + duration;
}

void PriceLinkProxy::RefuseFor(std::chrono::milliseconds duration)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set before the listener is stopped and under the same lock, so the accept thread that
        // wakes from it finds the new deadline in Relisten. Links already made carry on.
        m_refuseUntil = Clock::now() + duration;
        if (m_listener) m_listener->Stop();  // the accept thread closes it and listens again later
    }
    m_changed.notify_all();
}

void PriceLinkProxy::CloseLinks()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& link : m_links) ShutLocked(*link);
    }
    m_changed.notify_all();
}

void PriceLinkProxy::Cut()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cut = true;
    for (auto& link : m_links) link->cut = true;
}

void PriceLinkProxy::Heal()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cut = false;
        for (auto& link : m_links) {
            // A link's cut flag is never cleared: its stream has lost bytes, so it is shut, not
            // resumed. Links that were not cut are left alone.
            if (link->cut) ShutLocked(*link);
        }
    }
    m_changed.notify_all();
}

size_t PriceLinkProxy::Accepted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accepted;
}

size_t PriceLinkProxy::ClosedBeforeGreeting() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closedBeforeGreeting;
}

bool PriceLinkProxy::Relisten()
{
    // Between RefuseFor and here the old listener is stopped: close it, wait out the refusal,
    // listen anew (SO_REUSEADDR lets the address be bound again at once).
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_listener) m_listener->Close();
    m_changed.wait_until(lock, m_refuseUntil, [&] { return m_stopping; });
    if (m_stopping) return false;
    auto listener = std::make_unique<platform::TcpListener>();
    while (!listener->Listen(m_address, m_port)) {
        // The wait releases m_lock between attempts, so the control methods still get in and Stop
        // ends the retries without waiting for a successful bind.
        if (m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_stopping; })) return false;
    }
    m_listener = std::move(listener);
    return true;
}

void PriceLinkProxy::AcceptThreadProc()
{
    for (;;) {
        platform::TcpListener* listener;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) return;
            // The raw pointer stays valid without the lock: only this thread replaces the listener
            // while it runs, and Stop resets it after joining this thread.
            listener = m_listener.get();
        }
        platform::TcpSocket client = listener->Accept();
        // Both Stop and RefuseFor show up here as a socket that is not open; Relisten tells them
        // apart by m_stopping.
        if (!client.IsOpen()) {
            if (!Relisten()) return;
            continue;
        }
        std::list<std::unique_ptr<Link>> finished;
        std::unique_ptr<Link> link;
        std::chrono::milliseconds closeAfter{-1};
        {
            std::lock_guard<std::mutex> guard(m_lock);
            finished = TakeFinishedLinks();
            ++m_accepted;
            if (Clock::now() < m_backEndDownUntil) {
                ++m_closedBeforeGreeting;
                // An even draw closes at once; an odd one takes a second draw for a delay of 5 to
                // 20 ms. Draws of 7 and 35, for example, give 5 + 35 % 16 = 8 ms.
                closeAfter = std::chrono::milliseconds(m_random() % 2 == 0 ? 0 : 5 + m_random() % 16);
            } else {
                link = std::make_unique<Link>();
                link->cut = m_cut;
                link->greetAt = Clock::now() + m_nextGreetingDelay;
                // The delay serves one connection. During a cut it is kept for the first link
                // accepted after Heal, as a cut link has no greeting to hold.
                if (!m_cut) m_nextGreetingDelay = std::chrono::milliseconds(0);
            }
        }
        finished.clear();
        if (!link) {
            // Nothing behind the balancer answered. Closed at once, the client gets its end of
            // the stream; later, with the client's bytes unread, a reset.
            if (closeAfter.count() > 0) std::this_thread::sleep_for(closeAfter);
            else client.Shutdown();
            continue;
        }
        link->client = std::move(client);
        link->client.SetNoDelay(true);
        if (!link->cut) {
            link->server = platform::TcpSocket::Create();
            if (!link->server.Connect(m_backEnd, m_backEndPort, kBackEndConnectTimeoutMs)) {
                link->client.Shutdown();  // no back end: the client sees its connection closed
                continue;
            }
            link->server.SetNoDelay(true);
        }
        // The Link lives on the heap, so this reference survives the move into the list. It cannot
        // be collected before both pumps are started, since pumpsRunning begins at 2 and only this
        // thread collects.
        Link& started = *link;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) return;  // the link's sockets close as it goes
            m_links.push_back(std::move(link));
        }
        started.toServer = std::jthread([this, &started] { ClientToServer(started); });
        started.toClient = std::jthread([this, &started] { ServerToClient(started); });
    }
}

bool PriceLinkProxy::IsCut(Link& link)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return link.cut;
}

void PriceLinkProxy::ClientToServer(Link& link)
{
    unsigned char buffer[16384];
    for (;;) {
        const int64_t received = link.client.Receive(buffer, sizeof(buffer));
        if (received <= 0) break;
        // Reading goes on during a cut so that the client's sends do not stall. The check also
        // keeps bytes away from the server socket, which is not open on a link accepted during the
        // cut.
        if (IsCut(link)) continue;  // dropped on the way
        if (!SendAll(link.server, buffer, static_cast<size_t>(received))) break;
    }
    Shut(link);
    PumpEnded(link);
}

void PriceLinkProxy::ServerToClient(Link& link)
{
    {
        // A late greeting: everything the server sends waits in the socket until then.
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_until(lock, link.greetAt, [&] { return link.closing; });
        // A link accepted during a cut has no server to read from, so this pump sleeps until the
        // link is shut. Ending earlier would shut the client's socket, which a cut must leave
        // open.
        if (!link.server.IsOpen()) m_changed.wait(lock, [&] { return link.closing; });
    }
    FrameFilter frames;
    std::vector<unsigned char> out;
    unsigned char buffer[16384];
    for (;;) {
        const int64_t received = link.server.IsOpen() ? link.server.Receive(buffer, sizeof(buffer)) : 0;
        if (received <= 0) break;
        bool passKeepAlives;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (link.cut) continue;
            passKeepAlives = m_passKeepAlives;
        }
        out.clear();
        frames.Take(buffer, static_cast<size_t>(received), passKeepAlives, out);
        if (!SendAll(link.client, out.data(), out.size())) break;
    }
    Shut(link);
    PumpEnded(link);
}

void PriceLinkProxy::Shut(Link& link)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ShutLocked(link);
    }
    m_changed.notify_all();
}

// Shuts both sides so that a pump blocked in Receive on either one comes back. The sockets are not
// closed here, because the other pump may still be using them; they go with the Link.
void PriceLinkProxy::ShutLocked(Link& link)
{
    link.closing = true;
    link.client.Shutdown();
    link.server.Shutdown();
}

void PriceLinkProxy::PumpEnded(Link& link)
{
    std::lock_guard<std::mutex> guard(m_lock);
    --link.pumpsRunning;  // the last touch of the link by this thread
}

std::list<std::unique_ptr<PriceLinkProxy::Link>> PriceLinkProxy::TakeFinishedLinks()
{
    std::list<std::unique_ptr<Link>> finished;
    // Splicing moves the node into the other list, so the next position is taken first; otherwise
    // the loop would carry on in finished. Ended links stay in m_links until the next accepted
    // connection or Stop.
    for (auto it = m_links.begin(); it != m_links.end();) {
        auto next = std::next(it);
        if ((*it)->pumpsRunning == 0) finished.splice(finished.end(), m_links, it);
        it = next;
    }
    return finished;
}

} // namespace Korvane::soak
