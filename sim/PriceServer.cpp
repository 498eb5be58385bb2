/*
 * Acts as a price server for one client at a time, taking logons and subscriptions over TCP and
 * streaming invented prices over TCP or UDP. A LoopbackPeer hands connections and frames to
 * OnConnection and OnFrame on its own threads; these update the shared state, from which the clock
 * thread makes prices and keep-alives. m_lock guards that state and m_sendLock keeps messages
 * whole on the wire; where both are held, m_lock is taken first. Changes are signalled through
 * m_changed to the clock and the WaitFor methods. Stop joins the clock before destroying the peer,
 * because the clock uses it without a lock.
 */
#include "sim/PriceServer.h"

#include "platform/Process.h"
#include "session/PricePacketType.h"
#include "sim/SimData.h"
#include "transport/TransportPacketTypes.h"

#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/CWirePrice.h>
#include <korvane/LogonResponsePacket.h>
#include <korvane/TCPLogonReconnectPacket.h>
#include <korvane/WireAccountDataPacket.h>
#include <korvane/WireHolePunchDelayPacket.h>
#include <korvane/WirePriceProtocolPacket.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace Korvane::sim {
namespace {

constexpr size_t kRecordsPerBatch = 3;
// Records built in one round of the streamer: bounds the time the state lock is held.
constexpr size_t kRecordsPerRound = 96;
// Upper limit of one sleep of the clock thread, so it looks at the state again even when nothing
// signals m_changed.
constexpr auto kIdleWait = std::chrono::milliseconds(50);

// Little-endian: 258 becomes 02 01 00 00. The value is made unsigned first, so a negative one is
// shifted as its plain bit pattern.
std::vector<unsigned char> Int32Body(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    return {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
}

int32_t ReadInt32(const std::vector<unsigned char>& body)
{
    // A body that is too short reads as 0; for a price level that means the whole book (see
    // NextRecordLocked). Bytes after the fourth are ignored.
    if (body.size() < 4) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(body[0]) | (static_cast<uint32_t>(body[1]) << 8) |
                                (static_cast<uint32_t>(body[2]) << 16) | (static_cast<uint32_t>(body[3]) << 24));
}

// A packet's encoding, taken from the encoder's array-new buffer into a vector.
template <typename Packet>
std::vector<unsigned char> EncodeBody(const Packet& packet)
{
    int length = 0;
    unsigned char* buffer = packet.Encode(&length);
    // A negative length counts as 0 and gives an empty body instead of a reversed range.
    std::vector<unsigned char> bytes(buffer, buffer + std::max(length, 0));
    delete[] buffer;
    return bytes;
}

// Appends to bytes, so several frames can be gathered and sent in one call. The header holds 16
// bits of length, low byte first (300 is 2C 01), so a body must not exceed 65535 bytes.
void AppendFrame(uint8_t type, const unsigned char* body, size_t length, std::vector<unsigned char>& bytes)
{
    bytes.push_back(type);
    bytes.push_back(static_cast<unsigned char>(length & 0xFF));
    bytes.push_back(static_cast<unsigned char>((length >> 8) & 0xFF));
    bytes.insert(bytes.end(), body, body + length);
}

} // namespace

// A seed other than 0 makes the sequence of random draws repeatable; 0 takes a fresh seed. The
// seed is read from m_options, which therefore has to be declared before m_random. No socket is
// opened until Start.
PriceServer::PriceServer(PriceServerOptions options)
    : m_options(std::move(options)), m_random(m_options.seed != 0 ? m_options.seed : std::random_device{}())
{
}

PriceServer::~PriceServer()
{
    Stop();
}

bool PriceServer::Start()
{
    {
        // The lock covers just this check and is released again, because the handlers need it as
        // soon as the peer listens.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_running) return true;
    }
    LoopbackPeerOptions peerOptions;
    peerOptions.port = m_options.port;
    // The peer must not listen before its handlers are set, or an early connection would go
    // unnoticed here.
    peerOptions.listenAtOnce = false;
    auto peer = std::make_unique<LoopbackPeer>(m_options.address, peerOptions);
    // Handlers use the peer they are given: m_peer itself changes while the peer is destroyed.
    peer->SetConnectionHandler([this](LoopbackPeer& self, size_t connection) { OnConnection(self, connection); });
    peer->SetFrameHandler([this](LoopbackPeer& self, const PeerFrame& frame) { OnFrame(self, frame); });
    peer->SetEndHandler([this](LoopbackPeer&, size_t connection, bool closedHere) {
        Report("price server: connection " + std::to_string(connection) +
               (closedHere ? " closed by the server" : " closed by the client"));
    });
    m_peer = std::move(peer);
    // From Listen on, handlers can run on the peer's threads, even before m_running is set. UDP is
    // not tried when listening fails.
    if (!m_peer->Listen() || !StartUdp()) {
        // Fetched before the peer is torn down, since the calls made in closing it could replace
        // the last error number.
        const int error = platform::LastErrorNumber();
        m_peer.reset();
        std::lock_guard<std::mutex> guard(m_lock);
        m_listenError = platform::ErrorText(error);
        return false;
    }
    // Held until Start returns: the new clock thread waits for it and so finds m_stopping already
    // cleared from an earlier Stop.
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = true;
    m_stopping = false;
    m_clockThread = std::thread([this] { ClockThreadProc(); });
    return true;
}

std::string PriceServer::ListenError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_listenError;
}

void PriceServer::Report(const std::string& line) const
{
    // Called without m_lock throughout this code, so the callback may use methods that take the
    // lock.
    if (m_options.report) m_options.report(line);
}

void PriceServer::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A second Stop, such as the destructor's after an explicit one, ends here.
        if (!m_running) return;
        m_stopping = true;
    }
    m_changed.notify_all();
    // m_lock must be free during the join: the clock needs it to wake from its wait and see
    // m_stopping.
    m_clockThread.join();
    StopUdp();
    // The peer's destructor closes every connection and joins its threads; its handlers
    // touch only state that outlives it.
    m_peer.reset();
    // Cleared only now that the peer's threads have ended; earlier, a late connection or logon
    // could fill the state in again. m_lock was not held while the peer was destroyed, because its
    // handlers take it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_connection = 0;
    m_loggedOn = false;
    m_subscribed.clear();
    m_refuseUntil.reset();
    m_refusing = false;
    m_clientUdp.reset();
}

bool PriceServer::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

// ---- connections and inbound frames ------------------------------------------------------

void PriceServer::OnConnection(LoopbackPeer& peer, size_t connection)
{
    // Copied under the lock, as SetGreeting may change the setting at any time, and used after the
    // lock is released for sending.
    bool greet;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The newest connection is the one served; an older one gets nothing more.
        m_connection = connection;
        m_loggedOn = false;
        m_account = 0;
        m_priceLevel = 0;
        // A new connection starts without subscriptions, but the price walks are kept, so a
        // contract subscribed again goes on from its last price.
        m_subscribed.clear();
        // The clock increments before it sends, so the first keep-alive on this connection carries
        // 1.
        m_keepAliveSequence = 0;
        m_clientProtocol = 1;
        m_clientSessionID.clear();
        m_clientUdp.reset();
        greet = m_options.greet;
    }
    m_changed.notify_all();
    Report("price server: connection " + std::to_string(connection) + " accepted");
    if (!greet) return;
    // Only m_sendLock is held while sending, so a slow client does not keep others from the state
    // through this call.
    std::lock_guard<std::mutex> sending(m_sendLock);
    peer.SendFrameOn(connection, PricePacketType::SessionConnected, {});
}

void PriceServer::OnFrame(LoopbackPeer& peer, const PeerFrame& frame)
{
    // Drops frames of an older connection, and every frame after GoSilent or DropConnection:
    // m_connection is then 0, while connection numbers start at 1.
    if (frame.connection != CurrentConnection()) return;
    const auto body = frame.body.data();
    const int length = static_cast<int>(frame.body.size());
    switch (frame.type) {
    case PricePacketType::LogonPacket:
        OnLogonFrame(peer, frame, false);
        break;
    case PricePacketType::ReconnectPacket:
        OnLogonFrame(peer, frame, true);
        break;
    case PricePacketType::LogoffPacket: {
        {
            // Logoff ends the price stream but leaves the connection open, so keep-alives go on.
            std::lock_guard<std::mutex> guard(m_lock);
            m_loggedOn = false;
            m_subscribed.clear();
            m_clientUdp.reset();
        }
        Report("price server: logoff on connection " + std::to_string(frame.connection));
        break;
    }
    case PricePacketType::SubscribePacket: {
        CKVWirePriceSubscriptionPacket packet(body, length);
        std::lock_guard<std::mutex> guard(m_lock);
        m_subscribed.insert(packet.GetContractID());
        // Called for its side effect: the contract's walk is created at its first subscription. An
        // existing walk is left as it is.
        WalkLocked(packet.GetContractID());
        break;
    }
    case PricePacketType::UnsubscribePacket: {
        CKVWirePriceSubscriptionPacket packet(body, length);
        std::lock_guard<std::mutex> guard(m_lock);
        // The walk stays in m_walks, ready for a later subscription.
        m_subscribed.erase(packet.GetContractID());
        break;
    }
    case PricePacketType::PriceLevelChange: {
        std::lock_guard<std::mutex> guard(m_lock);
        m_priceLevel = ReadInt32(frame.body);
        break;
    }
    case TransportPacketType::KeepAliveAnswer: {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_clientKeepAliveAnswers;
        }
        m_changed.notify_all();
        break;
    }
    case TransportPacketType::KeepAlive: {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_clientKeepAlives;
        }
        m_changed.notify_all();
        if (!m_options.answerKeepAlives) break;
        // The answer carries the server's clock, as the client's answer does.
        const auto now = static_cast<uint32_t>(std::time(nullptr));
        {
            std::lock_guard<std::mutex> sending(m_sendLock);
            peer.SendFrameOn(frame.connection, TransportPacketType::KeepAliveAnswer, Int32Body(static_cast<int32_t>(now)));
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Counted after the send, so whoever waits for this count knows that the send call has
            // returned. The two locks are taken one after the other, not nested, which keeps the
            // lock order.
            ++m_keepAliveAnswers;
        }
        m_changed.notify_all();
        break;
    }
    default:
        break;  // recorded by the peer, nothing to answer
    }
    // Covers the cases that do not signal by themselves, such as a subscription, so the clock can
    // start streaming without sleeping out its wait.
    m_changed.notify_all();
}

void PriceServer::OnLogonFrame(LoopbackPeer& peer, const PeerFrame& frame, bool reconnect)
{
    TCPLogonReconnectPacket packet(frame.body.data(), static_cast<int>(frame.body.size()));
    int32_t error;
    int32_t udpPort;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The one-time refusal comes first, then the session check, then the standing error code.
        // The refusal is used up here, and the sessions are not asked about that logon. After
        // RefuseNextLogon(5), one logon is answered with 5 and the next is decided normally.
        if (m_refuseNextLogon) {
            error = *m_refuseNextLogon;
            m_refuseNextLogon.reset();
        } else if (m_options.sessions != nullptr &&
                   !m_options.sessions->Accept(packet.GetGateKeeperSessionID(), packet.GetAccountNumber())) {
            error = kInvalidSessionTokenError;
        } else {
            error = m_options.logonErrorCode;
        }
        udpPort = m_udpSocket.LocalEndpoint().port;
        // Error 0 means accepted. A refused logon also ends an earlier accepted one on this
        // connection, while the account, price level and protocol below are taken from the packet
        // either way.
        m_loggedOn = error == 0;
        m_account = packet.GetAccountNumber();
        m_priceLevel = packet.GetPriceLevel();
        // Every logon and reconnect opens its own UDP channel, which must log on anew.
        m_clientProtocol = packet.GetPriceProtocol();
        m_clientSessionID = packet.GetGateKeeperSessionID();
        m_clientUdp.reset();
    }
    const auto answer = EncodeBody(LogonResponsePacket(error, udpPort));
    {
        std::lock_guard<std::mutex> sending(m_sendLock);
        peer.SendFrameOn(frame.connection, reconnect ? PricePacketType::SessionReconnected : PricePacketType::logonResponsePacket, answer);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Count and error change under one lock, so a caller that has waited for the count reads
        // from LastLogonError the code of this answer or of a later one.
        ++m_logonAnswers;
        m_lastLogonError = error;
    }
    m_changed.notify_all();
    Report(std::string("price server: ") + (reconnect ? "reconnect" : "logon") + " of account " +
           std::to_string(packet.GetAccountNumber()) +
           (error == 0 ? std::string(" accepted") : " refused with error " + std::to_string(error)));
}

// ---- the clock: prices, keep-alives, end of a refusal ---------------------------------------

void PriceServer::ClockThreadProc()
{
    using Clock = std::chrono::steady_clock;
    // The loop holds m_lock except while it sends, listens or waits. Each branch that lets go of
    // the lock starts the round again with continue, because the state may have changed meanwhile.
    auto lastTick = Clock::now();
    auto nextKeepAlive = lastTick + std::chrono::milliseconds(m_options.keepAliveIntervalMs);
    double credit = 0;  // prices due and not yet sent
    std::vector<unsigned char> records(kRecordsPerRound * kPriceRecordSize);
    std::vector<unsigned char> bytes;

    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        auto now = Clock::now();

        if (m_refuseUntil && now >= *m_refuseUntil) {
            m_refuseUntil.reset();
            m_refusing = false;
            lock.unlock();
            // Called without m_lock, which OnConnection needs on the accept thread. The peer
            // cannot vanish here, since Stop joins this thread first.
            m_peer->Listen();
            lock.lock();
            continue;
        }

        if (m_options.keepAliveIntervalMs > 0 && now >= nextKeepAlive) {
            // Counted from now, not from the missed time, so a delay causes one late keep-alive
            // and no series. With an interval of 1000 ms, one due at 5000 but sent at 7300 is
            // followed by the next at 8300.
            nextKeepAlive = now + std::chrono::milliseconds(m_options.keepAliveIntervalMs);
            const size_t connection = m_connection;
            const auto body = Int32Body(static_cast<int32_t>(++m_keepAliveSequence));
            if (connection != 0) {
                lock.unlock();
                {
                    std::lock_guard<std::mutex> sending(m_sendLock);
                    m_peer->SendFrameOn(connection, TransportPacketType::KeepAlive, body);
                }
                lock.lock();
                continue;
            }
        }

        // The rate applies to each contract: 100 with two subscriptions makes 200 prices a second.
        const double rate = m_options.pricesPerSecond;
        const size_t contracts = m_subscribed.size();
        // A client that asks for prices over UDP gets none until its UDP address is known.
        const bool overUdp = PricesOverUdpLocked();
        const bool reachable = !overUdp || m_clientUdp.has_value();
        const bool streaming = m_loggedOn && m_connection != 0 && contracts > 0 && rate > 0 && reachable;
        size_t due = 0;
        if (!streaming) {
            // Time without streaming earns nothing, so prices do not start with a burst.
            credit = 0;
        } else if (std::isinf(rate)) {
            // An infinite rate fills every round and never reaches the wait below; the lock is let
            // go only while sending.
            due = kRecordsPerRound;
        } else {
            // At 200 prices a second, 12 ms earn 2.4 credits: two prices go out and 0.4 is carried
            // over. The cap there is 10, so a stall of a second yields 10 prices, not 200. The
            // floor of 3 matters at low rates: at 10 a second the cap would be 0.5 and no price
            // would ever fall due.
            const double elapsed = std::chrono::duration<double>(now - lastTick).count();
            // A stalled client gets no burst of everything it missed, only a short backlog.
            credit = std::min(credit + elapsed * rate * static_cast<double>(contracts),
                              std::max(3.0, rate * static_cast<double>(contracts) * 0.05));
            // Credit beyond one round stays for the next: with 250 due, 96 are sent now and 154
            // remain.
            due = std::min(static_cast<size_t>(credit), kRecordsPerRound);
            credit -= static_cast<double>(due);
        }
        lastTick = now;

        if (due > 0) {
            // Contracts take turns across rounds. With 10, 20 and 30 subscribed and four prices
            // due, 10, 20, 30 and 10 are served and 20 is remembered. An ID is kept instead of an
            // iterator because subscriptions change between rounds; if 20 is gone by then, the
            // search finds 30.
            auto next = m_subscribed.lower_bound(m_nextContract);
            for (size_t i = 0; i < due; ++i) {
                if (next == m_subscribed.end()) next = m_subscribed.begin();
                NextRecordLocked(*next, WalkLocked(*next), records.data() + i * kPriceRecordSize);
                ++next;
            }
            // next may stand at the end here and must not be read then; the smallest ID makes the
            // next round start at the first contract.
            m_nextContract = next == m_subscribed.end() ? std::numeric_limits<int32_t>::min() : *next;
            if (overUdp) {
                // Copied, because a logon or logoff can reset m_clientUdp once the lock is
                // released.
                const platform::Ipv4Endpoint client = *m_clientUdp;
                // Counted in advance, so that whoever takes the lock during the send already sees
                // these prices as sent. Those that did not go out are taken off afterwards: with
                // 96 due and 90 sent, 6 are subtracted.
                m_pricesSent += due;
                lock.unlock();
                const size_t sent = SendPriceDatagrams(client, records.data(), due);
                lock.lock();
                m_pricesSent -= due - sent;
                m_changed.notify_all();
                continue;
            }
            const size_t connection = m_connection;
            bytes.clear();
            AppendPriceFrames(records, due, bytes);
            SendPriceFramesLocked(lock, connection, bytes, due);
            continue;
        }

        auto wakeUp = now + kIdleWait;
        if (m_options.keepAliveIntervalMs > 0) wakeUp = std::min(wakeUp, nextKeepAlive);
        if (m_refuseUntil) wakeUp = std::min(wakeUp, *m_refuseUntil);
        if (streaming) {
            // Time until the credit reaches one whole price: 0.4 at 200 a second needs another 0.6
            // / 200 = 3 ms. Credit is below 1 here, as otherwise something would have been due.
            const double wait = (1.0 - credit) / (rate * static_cast<double>(contracts));
            wakeUp = std::min(wakeUp, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait)));
        }
        // Needs no condition: after a signal, a timeout or a spurious wake-up the loop checks
        // everything anew.
        m_changed.wait_until(lock, wakeUp);
    }
}

void PriceServer::AppendPriceFrames(const std::vector<unsigned char>& records, size_t count,
                                    std::vector<unsigned char>& bytes) const
{
    // The caller holds m_lock, as SetBatches can change this setting.
    const bool batches = m_options.batches;
    const size_t perFrame = batches ? kRecordsPerBatch : 1;
    for (size_t first = 0; first < count; first += perFrame) {
        // The last frame takes what is left: 7 records in batches make frames of 3, 3 and 1.
        const size_t inFrame = std::min(perFrame, count - first);
        AppendFrame(batches ? PricePacketType::PriceBatch : PricePacketType::PriceUpdate, records.data() + first * kPriceRecordSize,
                    inFrame * kPriceRecordSize, bytes);
    }
}

PriceServer::ContractStream& PriceServer::WalkLocked(int32_t contractID)
{
    // The caller holds m_lock.
    auto found = m_walks.find(contractID);
    if (found != m_walks.end()) return found->second;
    // basePriceOf runs under m_lock, so it must not call methods of this server that take the
    // lock; the mutex is not recursive.
    const double base = m_options.basePriceOf ? m_options.basePriceOf(contractID) : m_options.basePrice;
    const double tick = m_options.tickSize > 0 ? m_options.tickSize : 0.01;
    ContractStream stream;
    // Prices are kept as whole ticks: 100.25 with a tick of 0.25 starts at 401. The floor of 4
    // ticks is the same as in NextRecordLocked.
    stream.last = std::max<int32_t>(4, static_cast<int32_t>(std::llround(base / tick)));
    stream.open = stream.high = stream.low = stream.last;
    return m_walks.emplace(contractID, stream).first->second;
}

void PriceServer::NextRecordLocked(int32_t contractID, ContractStream& stream, unsigned char* record)
{
    // Moves the last price by one tick up, down or not at all. The caller holds m_lock, which also
    // guards m_random, and provides kPriceRecordSize bytes at record.
    std::uniform_int_distribution<int32_t> step(-1, 1);
    std::uniform_int_distribution<int32_t> size(1, 50);
    stream.last = std::max<int32_t>(4, stream.last + step(m_random));
    stream.high = std::max(stream.high, stream.last);
    stream.low = std::min(stream.low, stream.last);
    const int32_t traded = size(m_random);
    stream.volume += static_cast<uint32_t>(traded);

    // Level 1 asks for the top of the book, 2 for two levels; anything else for the whole book.
    const int depth = m_priceLevel == 1 || m_priceLevel == 2 ? m_priceLevel : kPriceBookLevels;
    CWirePrice price;
    price.SetContractID(contractID);
    // Wall-clock time for the client; the pacing uses the steady clock, which clock adjustments do
    // not move.
    price.SetTimeStamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    price.SetLastPrice(stream.last);
    price.SetLastSize(traded);
    price.SetVolume(stream.volume);
    // The book is built around the last price: at 400 the bids are 399, 398 and the asks 401, 402,
    // each level with its own random size.
    for (int level = 1; level <= depth; ++level) {
        price.SetBid(level, stream.last - level, size(m_random));
        price.SetAsk(level, stream.last + level, size(m_random));
    }
    price.SetOpen(stream.open);
    price.SetHigh(stream.high);
    price.SetLow(stream.low);
    price.SetFlags(depth == 1 ? kPriceFlagTopOfBookOnly : 0);
    price.EncodeRecord(record);
}

// ---- sending ------------------------------------------------------------------------------

size_t PriceServer::CurrentConnection() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connection;
}

bool PriceServer::SendOnCurrent(const std::vector<unsigned char>& bytes)
{
    // Read before m_sendLock is taken, which keeps the lock order. If a new client connects in
    // between, the bytes still go to the connection numbered here, not to the newcomer.
    const size_t connection = CurrentConnection();
    if (connection == 0 || !m_peer) return false;
    std::lock_guard<std::mutex> sending(m_sendLock);
    return m_peer->SendBytesOn(connection, bytes);
}

bool PriceServer::SendFrameOnCurrent(uint8_t type, const std::vector<unsigned char>& body)
{
    return SendOnCurrent(LoopbackPeer::EncodeFrame(type, body));
}

bool PriceServer::SendFrame(uint8_t type, const std::vector<unsigned char>& body)
{
    return SendFrameOnCurrent(type, body);
}

bool PriceServer::SendBytes(const std::vector<unsigned char>& bytes)
{
    return SendOnCurrent(bytes);
}

bool PriceServer::SendAdminMessage(const std::string& text)
{
    return SendFrameOnCurrent(PricePacketType::AdminMessage, std::vector<unsigned char>(text.begin(), text.end()));
}

bool PriceServer::SendRiskAssessment(int32_t account, double value)
{
    WireAccountDataPacket packet(account);
    packet.SetAccountInfo(AccountDataRiskValue, value);
    return SendFrameOnCurrent(PricePacketType::riskAssessment, EncodeBody(packet));
}

bool PriceServer::SendSystemKill()
{
    return SendFrameOnCurrent(PricePacketType::SystemKillMessage, {});
}

bool PriceServer::SendHostChange(const std::string& host)
{
    // Four bytes the client skips, then the host.
    std::vector<unsigned char> body;
    body.reserve(4 + host.size());
    // For the host "sim" the body has 7 bytes: four zeros and three letters, with no terminator.
    body.assign(4, 0);
    for (char c : host) body.push_back(static_cast<unsigned char>(c));
    return SendFrameOnCurrent(PricePacketType::ServerHostChange, body);
}

bool PriceServer::SendPriceLevelChange(int32_t level)
{
    return SendFrameOnCurrent(PricePacketType::PriceLevelChange, Int32Body(level));
}

bool PriceServer::SendPriceProtocolChange(int32_t protocol)
{
    return SendFrameOnCurrent(PricePacketType::PriceProtocolChange, EncodeBody(WirePriceProtocolPacket(protocol)));
}

bool PriceServer::SendHolePunchDelay(int32_t delayMs)
{
    return SendFrameOnCurrent(PricePacketType::HolePunchDelay, EncodeBody(WireHolePunchDelayPacket(delayMs)));
}

bool PriceServer::SendInvalidFrames(int count, uint8_t type)
{
    std::vector<unsigned char> bytes;
    const unsigned char body[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (int i = 0; i < count; ++i) AppendFrame(type, body, sizeof(body), bytes);
    // All frames go out in one send, so no other message gets between them. A count of 0 or less
    // sends nothing and returns false.
    return count > 0 && SendOnCurrent(bytes);
}

bool PriceServer::SendOversizedFrame()
{
    // One record more than AppendPriceFrames puts into a batch.
    constexpr size_t kRecords = 4;
    std::vector<unsigned char> records(kRecords * kPriceRecordSize);
    {
        // Released before the send, which takes m_lock itself through CurrentConnection.
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < kRecords; ++i) {
            // Contract 1 stands in when nothing is subscribed. These records move the walk on but
            // are not added to m_pricesSent.
            const int32_t contract = m_subscribed.empty() ? 1 : *m_subscribed.begin();
            NextRecordLocked(contract, WalkLocked(contract), records.data() + i * kPriceRecordSize);
        }
    }
    return SendFrameOnCurrent(PricePacketType::PriceBatch, records);
}

bool PriceServer::SendPrice(int32_t contractID)
{
    std::vector<unsigned char> record(kPriceRecordSize);
    std::optional<platform::Ipv4Endpoint> udpClient;
    bool overUdp;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Neither logon nor subscription is checked, and the walk moves on even if the price
        // cannot be sent afterwards.
        NextRecordLocked(contractID, WalkLocked(contractID), record.data());
        overUdp = PricesOverUdpLocked();
        udpClient = m_clientUdp;
    }
    // A client that wants UDP prices but whose address is not known yet gets nothing, not even
    // over TCP.
    const bool sent = !overUdp                 ? SendFrameOnCurrent(PricePacketType::PriceUpdate, record)
                      : udpClient.has_value() ? m_udpSocket.SendTo(record.data(), record.size(), *udpClient) >= 0
                                              : false;
    if (sent) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_pricesSent;
    }
    m_changed.notify_all();
    return sent;
}

// Expects count records of kPriceRecordSize bytes, one after another, and returns how many were
// sent. Over TCP that is all the kept ones or 0; over UDP it can be a part.
size_t PriceServer::SendRecordedPrices(const unsigned char* records, size_t count)
{
    std::vector<unsigned char> kept;
    kept.reserve(count * kPriceRecordSize);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_loggedOn || m_connection == 0) return 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* record = records + i * kPriceRecordSize;
        // Records of contracts the client has not subscribed are left out: of five records with
        // two such, three are sent.
        if (m_subscribed.count(CWirePrice(record).GetContractID()) != 0) kept.insert(kept.end(), record, record + kPriceRecordSize);
    }
    const size_t due = kept.size() / kPriceRecordSize;
    if (due == 0) return 0;
    if (PricesOverUdpLocked()) {
        if (!m_clientUdp) return 0;
        const platform::Ipv4Endpoint client = *m_clientUdp;
        lock.unlock();
        const size_t sent = SendPriceDatagrams(client, kept.data(), due);
        lock.lock();
        m_pricesSent += sent;
        m_changed.notify_all();
        return sent;
    }
    const size_t connection = m_connection;
    std::vector<unsigned char> bytes;
    AppendPriceFrames(kept, due, bytes);
    return SendPriceFramesLocked(lock, connection, bytes, due) ? due : 0;
}

// Entered with m_lock held through lock, which is let go during the send and held again on return.
// Callers must therefore treat state read before the call as out of date.
bool PriceServer::SendPriceFramesLocked(std::unique_lock<std::mutex>& lock, size_t connection,
                                        const std::vector<unsigned char>& bytes, size_t due)
{
    // Counted, and the connection taken, before the state is let go: whoever looks at the
    // state next (an unsubscription, a control command) sees these prices as sent, and any
    // frame it sends goes out behind them.
    m_pricesSent += due;
    std::unique_lock<std::mutex> sending(m_sendLock);
    lock.unlock();
    const bool sent = m_peer->SendBytesOn(connection, bytes);
    // Released before m_lock is taken back. Waiting for m_lock with m_sendLock held could deadlock
    // with a thread that holds m_lock and waits here for m_sendLock.
    sending.unlock();
    lock.lock();
    if (!sent) m_pricesSent -= due;
    m_changed.notify_all();
    return sent;
}

// ---- faults and settings ------------------------------------------------------------------

void PriceServer::GoSilent()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The connection stays open but is no longer served: nothing is sent on it, and what
        // the client sends piles up unread, as behind a cut cable or a frozen host.
        m_connection = 0;
        m_loggedOn = false;
        m_subscribed.clear();
    }
    // Comes after m_connection is 0, so OnFrame ignores a frame still being handed over. A later
    // connection is served as usual.
    if (m_peer) m_peer->PauseReading();
    m_changed.notify_all();
}

void PriceServer::DropConnection()
{
    size_t connection;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connection = m_connection;
        // Cleared before closing, so the clock picks no new work for this connection; its number
        // is kept for the close below.
        m_connection = 0;
        m_loggedOn = false;
        m_subscribed.clear();
    }
    if (connection != 0) Report("price server: connection " + std::to_string(connection) + " dropped on command");
    // Called without m_lock: closing joins the reader thread, which may be in a handler that needs
    // the lock.
    if (connection != 0 && m_peer) m_peer->CloseConnection(connection);
}

void PriceServer::RefuseConnections(std::chrono::milliseconds duration)
{
    if (!m_peer) return;
    // Also without m_lock, because stopping joins the accept thread, where OnConnection takes it.
    // The client already connected stays.
    m_peer->StopListening();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refusing = true;
        // A duration of 0 or less refuses until AcceptConnections is called; otherwise the clock
        // listens again when the time is up.
        if (duration.count() > 0) m_refuseUntil = std::chrono::steady_clock::now() + duration;
        else m_refuseUntil.reset();
    }
    m_changed.notify_all();
}

void PriceServer::AcceptConnections()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refusing = false;
        // Without this, the clock would still act on the old deadline and call Listen again.
        m_refuseUntil.reset();
    }
    if (m_peer) m_peer->Listen();
}

void PriceServer::RefuseNextLogon(int32_t errorCode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces a refusal not yet used. It outlasts new connections until a logon arrives, and a
    // code of 0 accepts that logon without a session check.
    m_refuseNextLogon = errorCode;
}

void PriceServer::SetLogonErrorCode(int32_t errorCode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Holds for all later logons that neither the one-time refusal nor the session check decides;
    // 0 accepts them.
    m_options.logonErrorCode = errorCode;
}

void PriceServer::SetPricesPerSecond(double rate)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_options.pricesPerSecond = rate;
    }
    // Wakes the clock, whose sleep was worked out for the old rate. A rate of 0 stops the stream.
    m_changed.notify_all();
}

void PriceServer::SetBatches(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_options.batches = on;
}

void PriceServer::SetGreeting(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_options.greet = on;
}

// ---- what the server knows ------------------------------------------------------------------

std::vector<int32_t> PriceServer::Subscriptions() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_subscribed.begin(), m_subscribed.end()};
}

bool PriceServer::IsClientLoggedOn() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loggedOn;
}

bool PriceServer::CanDeliverPrices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The clock's conditions for streaming, apart from the rate and the subscriptions.
    return m_loggedOn && m_connection != 0 && (!PricesOverUdpLocked() || m_clientUdp.has_value());
}

int32_t PriceServer::ClientAccount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_account;
}

int32_t PriceServer::ClientPriceLevel() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_priceLevel;
}

uint64_t PriceServer::PricesSent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pricesSent;
}

std::vector<PeerFrame> PriceServer::FramesOfType(uint8_t type, size_t connection) const
{
    std::vector<PeerFrame> found;
    if (!m_peer) return found;
    // Frames() returns a copy, so moving frames out of it leaves the peer's record intact.
    // Connection 0 matches frames of every connection.
    for (auto& frame : m_peer->Frames()) {
        if (frame.type == type && (connection == 0 || frame.connection == connection)) found.push_back(std::move(frame));
    }
    return found;
}

bool PriceServer::WaitForSubscriptions(const std::vector<int32_t>& contractIDs, std::chrono::milliseconds timeout)
{
    std::vector<int32_t> wanted = contractIDs;
    // The subscriptions are held in ascending order, so {7, 3} has to become {3, 7} to match. The
    // match is exact: an additional subscription keeps the wait going.
    std::sort(wanted.begin(), wanted.end());
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return std::vector<int32_t>(m_subscribed.begin(), m_subscribed.end()) == wanted; });
}

bool PriceServer::WaitForSubscriptionCount(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Waits for exactly this number; more subscriptions do not satisfy it.
    return m_changed.wait_for(lock, timeout, [&] { return m_subscribed.size() == count; });
}

bool PriceServer::WaitForPricesSent(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Compares with the running total, not with prices sent since the call. To wait for 10 more,
    // pass PricesSent() + 10.
    return m_changed.wait_for(lock, timeout, [&] { return m_pricesSent >= count; });
}

bool PriceServer::WaitForLogon(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A refused logon does not end this wait; WaitForLogonAnswers returns for either outcome.
    return m_changed.wait_for(lock, timeout, [&] { return m_loggedOn; });
}

uint64_t PriceServer::LogonAnswersSent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logonAnswers;
}

int32_t PriceServer::LastLogonError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastLogonError;
}

bool PriceServer::WaitForLogonAnswers(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_logonAnswers >= count; });
}

bool PriceServer::WaitForClientKeepAlives(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Counts keep-alives the client started, over all connections, since OnConnection does not
    // reset the counter.
    return m_changed.wait_for(lock, timeout, [&] { return m_clientKeepAlives >= count; });
}

uint64_t PriceServer::ClientKeepAliveAnswers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clientKeepAliveAnswers;
}

bool PriceServer::WaitForClientKeepAliveAnswers(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Counts the client's answers to keep-alives, whereas WaitForKeepAliveAnswers counts those
    // this server sent to the client.
    return m_changed.wait_for(lock, timeout, [&] { return m_clientKeepAliveAnswers >= count; });
}

bool PriceServer::WaitForKeepAliveAnswers(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_keepAliveAnswers >= count; });
}

} // namespace Korvane::sim
