// The HTTP exchange of the account calls (platform::HttpsPost) against a scripted loopback peer
// (plain HTTP, or HTTPS with a certificate of its own): answers that break off, exceed the bound,
// never come, are error pages, or that the HTTP layer ends inside their header.
#include "platform/HttpsPost.h"

#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "platform/Event.h"
#include "platform/TcpListener.h"
#include "common/TestTimings.h"
#include "common/ThrownText.h"
#include "support/HalException.h"
#include "webservice/ScriptedTlsLink.h"
#include "webservice/WebServiceClient.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Korvane {
namespace {

// Accepts one connection, reads one request (headers and Content-Length body), sends the
// scripted reply (at once, or its head at once and then its body one byte each byteInterval:
// libcurl sees header lines only whole) and then either closes or waits
// until the client closes. Over TLS when asked: a certificate of its own, whose CA is in CaFile.
class OneAnswerPeer {
public:
    // A failure in here throws nothing: it leaves m_listening false and starts no thread, so a
    // test has to assert Listening() before it connects.
    OneAnswerPeer(std::string reply, bool waitForClientClose = false,
                  std::chrono::milliseconds byteInterval = std::chrono::milliseconds(0), bool overTls = false)
        : m_address(testing::NextLoopbackAddress()), m_reply(std::move(reply)), m_waitForClientClose(waitForClientClose),
          m_byteInterval(byteInterval)
    {
        if (overTls) {
            std::string error;
            // The certificate is made for the loopback address because Url() uses that address as
            // its host, and a TLS client compares the two.
            m_identity = sim::TlsCertificate::Generate(m_address, error);
            if (!m_identity || !m_identity->WriteCaFile(CaFile(), error)) return;
        }
        const auto address = platform::ResolveIpv4(m_address);
        // The port is fixed, so peers that exist at the same time are told apart by their address
        // alone.
        m_listening = address && m_listener.Listen(*address, 1869);
        if (m_listening) m_thread = std::thread([this] { Serve(); });
    }
    ~OneAnswerPeer()
    {
        // The event ends a reply that is being sent byte by byte, and stopping the listener ends a
        // pending Accept; both must come before the join. The accepted socket is local to Serve,
        // so a peer that waits for its client can be joined once the client's connection has
        // ended. The listener is closed last, when the thread no longer uses it.
        m_stop.Set();
        m_listener.Stop();
        if (m_thread.joinable()) m_thread.join();
        m_listener.Close();
    }

    bool Listening() const { return m_listening; }
    std::string Url() const
    {
        return (m_identity ? "https://" : "http://") + m_address + ":1869/zorv/ClientDataRequests.asmx";
    }
    std::string CaFile() const { return m_folder / "ca.pem"; }
    // The text has no lock. Serve stops appending to it before it sends the reply, so a client
    // that has its answer can read it.
    const std::string& Request() const { return m_request; }  // after the exchange
    // Set once the whole request has been read.
    platform::Event& RequestRead() { return m_requestRead; }

private:
    void Serve()
    {
        platform::TcpSocket socket = m_listener.Accept();
        // A listener that was stopped before a client came gives a socket that is not open.
        if (!socket.IsOpen()) return;
        std::unique_ptr<testing::ScriptedTlsLink> tls;
        if (m_identity) {
            tls = std::make_unique<testing::ScriptedTlsLink>(socket, *m_identity);
            if (!tls->Accept()) return;
        }
        const auto receive = [&](char* into, size_t capacity) {
            return tls ? tls->Receive(into, capacity) : socket.Receive(into, capacity);
        };
        const auto send = [&](const char* data, size_t count) { return tls ? tls->Send(data, count) : socket.Send(data, count); };
        char buffer[4096];
        // npos means that the end of the header has not been seen yet, so the total length is
        // unknown and reading goes on.
        size_t expected = std::string::npos;
        while (expected == std::string::npos || m_request.size() < expected) {
            const int64_t got = receive(buffer, sizeof buffer);
            // The client left before its request was complete: no reply is sent and RequestRead()
            // stays unset.
            if (got <= 0) return;
            m_request.append(buffer, static_cast<size_t>(got));
            const size_t headerEnd = m_request.find("\r\n\r\n");
            if (expected == std::string::npos && headerEnd != std::string::npos) {
                const size_t length = m_request.find("Content-Length: ");
                // The name with its colon and blank is 16 characters long, and the number ends at
                // the carriage return. A header whose blank line starts at 200 with
                // "Content-Length: 4" gives 200 + 4 + 4 = 208 bytes in total; without the line the
                // request ends with its header.
                expected = headerEnd + 4 + (length == std::string::npos ? 0 : std::stoul(m_request.substr(length + 16)));
            }
        }
        // Set before the reply goes out, so a test can act while its client is still waiting for
        // the answer.
        m_requestRead.Set();
        if (m_byteInterval.count() == 0) {
            // The result is not looked at, since a client that refuses an answer may close while
            // it is still being sent.
            send(m_reply.data(), m_reply.size());
        } else {
            // A reply sent in steps must contain the blank line that ends its head, because the
            // split is computed from it.
            const size_t head = m_reply.find("\r\n\r\n") + 4;
            send(m_reply.data(), head);
            // The wait is both the pause before each byte and the check for the destructor, which
            // cuts it short. A failed send means that the client has gone.
            for (size_t i = head; i < m_reply.size() && !m_stop.Wait(m_byteInterval); ++i) {
                if (send(m_reply.data() + i, 1) != 1) break;
            }
        }
        if (m_waitForClientClose) {
            // Whatever the client still sends is dropped; the loop ends when it closes or the
            // connection fails.
            while (receive(buffer, sizeof buffer) > 0) {
            }
        }
        // The TLS layer closes first, while the socket under it can still carry its last message.
        if (tls) tls->Close();
        socket.Shutdown();
        socket.Close();
    }

    const std::string m_address;
    const std::string m_reply;
    const bool m_waitForClientClose;
    const std::chrono::milliseconds m_byteInterval;
    testing::TempFolder m_folder;
    std::unique_ptr<sim::TlsCertificate> m_identity;  // over TLS only
    // Manual reset keeps the event set, so a wait that starts after the destructor's signal
    // returns at once too.
    platform::Event m_stop{platform::Event::Mode::ManualReset};
    platform::Event m_requestRead{platform::Event::Mode::ManualReset};
    platform::TcpListener m_listener;
    bool m_listening = false;
    // Started in the constructor's body, when the members below it exist as well, and joined in
    // the destructor before they are destroyed.
    std::thread m_thread;
    std::string m_request;
};

// Serves connections one after another, each for as many requests as the client sends on it,
// answering each with a small 200; with closeEach the answer says "Connection: close" and the
// connection ends after it. Counts connections and requests, and notes a client's close.
class KeepAlivePeer {
public:
    explicit KeepAlivePeer(bool closeEach) : m_address(testing::NextLoopbackAddress()), m_closeEach(closeEach)
    {
        const auto address = platform::ResolveIpv4(m_address);
        m_listening = address && m_listener.Listen(*address, 1869);
        if (m_listening) m_thread = std::thread([this] { Serve(); });
    }
    ~KeepAlivePeer()
    {
        // Set first, so that the accept loop ends and the shutdown below is not taken for a close
        // by the client.
        m_stopping = true;
        m_listener.Stop();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The thread may be blocked in Receive on a connection that the client keeps open;
            // shutting the socket down wakes it.
            if (m_current != nullptr) m_current->Shutdown();
        }
        // Joined without holding m_lock, because Serve takes that lock to clear m_current on its
        // way out and would otherwise wait for this thread forever.
        if (m_thread.joinable()) m_thread.join();
        m_listener.Close();
    }

    bool Listening() const { return m_listening; }
    std::string Url() const { return "http://" + m_address + ":1869/zorv/ClientDataRequests.asmx"; }
    int Connections() const { return m_connections; }
    int Requests() const { return m_requests; }
    platform::Event& ClientClosed() { return m_clientClosed; }

private:
    void Serve()
    {
        while (!m_stopping) {
            platform::TcpSocket socket = m_listener.Accept();
            if (!socket.IsOpen()) return;
            // Counted before anything is answered, so a client that has an answer finds its
            // connection in the count.
            ++m_connections;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_current = &socket;
            }
            ServeConnection(socket);
            {
                // Cleared under the lock before the socket is closed and goes out of scope, so the
                // destructor cannot shut down an object that is gone.
                std::lock_guard<std::mutex> guard(m_lock);
                m_current = nullptr;
            }
            socket.Close();
        }
    }

    void ServeConnection(platform::TcpSocket& socket)
    {
        std::string received;
        char buffer[4096];
        // Looks for a complete request among the bytes already received before it reads more, so a
        // request that arrived together with the previous one is answered without another Receive.
        for (;;) {
            const size_t headerEnd = received.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const size_t length = received.find("Content-Length: ");
                const size_t end =
                    headerEnd + 4 + (length == std::string::npos ? 0 : std::stoul(received.substr(length + 16)));
                if (received.size() >= end) {
                    // Removes just the request being answered; bytes of a following one stay for
                    // the next round.
                    received.erase(0, end);
                    // Raised before the answer is sent, so a test may read the count as soon as
                    // its call returns.
                    ++m_requests;
                    // The Content-Length tells the client where the answer ends while the
                    // connection stays open. Without it the end would be known only from a close.
                    const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                                              (m_closeEach ? "Connection: close\r\n" : "") + "\r\nok";
                    socket.Send(reply.data(), reply.size());
                    if (m_closeEach) {
                        socket.Shutdown();
                        return;
                    }
                    continue;
                }
            }
            const int64_t got = socket.Receive(buffer, sizeof buffer);
            if (got <= 0) {
                // 0 is an orderly close by the other side and a negative value an error. During
                // the destructor's shutdown neither counts as the client's doing.
                if (got == 0 && !m_stopping) m_clientClosed.Set();
                return;
            }
            received.append(buffer, static_cast<size_t>(got));
        }
    }

    const std::string m_address;
    const bool m_closeEach;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    platform::Event m_clientClosed{platform::Event::Mode::ManualReset};
    platform::TcpListener m_listener;
    bool m_listening = false;
    std::mutex m_lock;
    platform::TcpSocket* m_current = nullptr;  // the connection being served
    std::thread m_thread;
};

// The bound defaults to 64 MiB, far above the answers of the tests that don't pass their own. The
// receive time-out is kept short because some tests wait until it has passed.
platform::HttpsPostRequest Request(const std::string& url, size_t maxAnswerBytes = 64u << 20)
{
    platform::HttpsPostRequest request;
    request.url = url;
    request.headers = {"Content-Type: application/soap+xml; charset=utf-8"};
    request.body = "<x/>";
    request.maxAnswerBytes = maxAnswerBytes;
    request.connectTimeoutMs = 5000;
    request.receiveTimeoutMs = 1000;
    return request;
}

TEST(HttpsPostTest, ReportsEachWayAnAnswerCanEnd)
{
    struct Case {
        const char* name;
        std::string reply;
        size_t maxAnswerBytes;
        platform::HttpsPostResult result;
        long httpStatus;
        std::string body;
    };
    const std::string bytes4096(4096, 'b');
    // An answer broken off keeps the bytes that came, here 10 of the 1000 declared, while an
    // answer over the bound gives no body at all. The bound itself is still allowed: 4096 bytes
    // pass and 4097 do not, whether the size is declared in advance or found while the bytes
    // arrive. The HTTP status is reported in the failed cases too.
    const Case cases[] = {
        {"whole answer", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 1024, platform::HttpsPostResult::Ok, 200, "abc"},
        {"error page is an answer", "HTTP/1.1 500 Internal\r\nContent-Length: 4\r\n\r\noops", 1024, platform::HttpsPostResult::Ok,
         500, "oops"},
        {"broken off", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", 1024, platform::HttpsPostResult::ReadFailed,
         200, "0123456789"},
        {"exactly the bound", "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + bytes4096, 4096, platform::HttpsPostResult::Ok,
         200, bytes4096},
        {"declared above the bound", "HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\n" + bytes4096 + "b", 4096,
         platform::HttpsPostResult::AnswerTooLarge, 200, ""},
        {"a redirect is an answer, not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 5\r\n\r\nmoved", 1024,
         platform::HttpsPostResult::Ok, 302, "moved"},
        {"streamed above the bound", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bytes4096 + "b", 4096,
         platform::HttpsPostResult::AnswerTooLarge, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case, since one peer accepts a single connection.
        OneAnswerPeer peer(c.reply);
        ASSERT_TRUE(peer.Listening());
        const platform::HttpsPostAnswer answer = platform::HttpsPost(Request(peer.Url(), c.maxAnswerBytes));
        EXPECT_EQ(answer.result, c.result) << answer.errorText;
        EXPECT_EQ(answer.httpStatus, c.httpStatus);
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST(HttpsPostTest, CallsOfOnePoolShareTheConnectionWhileTheServerKeepsItOpen)
{
    struct Case {
        const char* name;
        bool pooled;
        bool serverClosesEach;
        int connections;  // for three calls
    };
    // Three calls over one kept connection make 1. Without a pool, or with a server that closes
    // after its answer, each call connects anew, which makes 3.
    const Case cases[] = {
        {"a pool, a server that keeps the connection", true, false, 1},
        {"no pool", false, false, 3},
        {"a pool, a server that closes after each answer", true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepAlivePeer peer(c.serverClosesEach);
        ASSERT_TRUE(peer.Listening());
        {
            // Declared in the inner block so that it is destroyed before the wait for
            // ClientClosed() below; while it lives, the connection stays open.
            platform::HttpsConnectionPool pool;
            for (int call = 0; call < 3; ++call) {
                platform::HttpsPostRequest request = Request(peer.Url());
                if (c.pooled) request.connections = &pool;
                const platform::HttpsPostAnswer answer = platform::HttpsPost(request);
                EXPECT_EQ(answer.result, platform::HttpsPostResult::Ok) << answer.errorText;
                EXPECT_EQ(answer.body, "ok");
            }
            EXPECT_EQ(peer.Requests(), 3);
            EXPECT_EQ(peer.Connections(), c.connections);
        }
        // The pool's end closes the connection it kept.
        if (c.pooled && !c.serverClosesEach) {
            // The other cases could not show this: without a pool the event is set by the end of
            // the calls themselves, and a server that closes each connection returns before it
            // could notice the client's close.
            EXPECT_TRUE(peer.ClientClosed().Wait(std::chrono::seconds(5)));
        }
    }
}

TEST(HttpsPostTest, APoolThatClosesWhatItKeptOpensAnewForTheNextCall)
{
    KeepAlivePeer peer(false);
    ASSERT_TRUE(peer.Listening());
    platform::HttpsConnectionPool pool;
    platform::HttpsPostRequest request = Request(peer.Url());
    request.connections = &pool;
    ASSERT_EQ(platform::HttpsPost(request).result, platform::HttpsPostResult::Ok);
    // Closes the kept connection but leaves the pool usable. The second call then opens a
    // connection and the third shares it, so three requests make two connections.
    pool.CloseKeptConnections();
    EXPECT_TRUE(peer.ClientClosed().Wait(std::chrono::seconds(5)));
    ASSERT_EQ(platform::HttpsPost(request).result, platform::HttpsPostResult::Ok);
    ASSERT_EQ(platform::HttpsPost(request).result, platform::HttpsPostResult::Ok);
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(peer.Requests(), 3);
}

TEST(HttpsPostTest, SendsOnePostWithTheGivenHeadersAndBody)
{
    OneAnswerPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(peer.Listening());
    platform::HttpsPostRequest request = Request(peer.Url());
    request.headers.push_back("User-Agent: WebServiceClient");
    // libcurl may announce a large body with an "Expect: 100-continue" header and hold it back for
    // a while; the check for "Expect:" below shows that the request does without it.
    request.body = std::string(70000, 'x');  // no "100 Continue" wait for a large body
    const platform::HttpsPostAnswer answer = platform::HttpsPost(request);
    ASSERT_EQ(answer.result, platform::HttpsPostResult::Ok) << answer.errorText;
    // A search backwards from position 0 can match only at the start, so this tests that the
    // request begins with the line.
    EXPECT_EQ(peer.Request().rfind("POST /zorv/ClientDataRequests.asmx HTTP/1.1\r\n", 0), 0u);
    // The line breaks on both sides make sure that a whole header line matches and not part of a
    // longer one.
    EXPECT_NE(peer.Request().find("\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(peer.Request().find("\r\nUser-Agent: WebServiceClient\r\n"), std::string::npos);
    EXPECT_NE(peer.Request().find("\r\nContent-Length: 70000\r\n"), std::string::npos);
    EXPECT_EQ(peer.Request().find("Expect:"), std::string::npos);
    EXPECT_EQ(peer.Request().substr(peer.Request().size() - 70000), request.body);
}

TEST(HttpsPostTest, GivesUpOnAStalledServerAfterTheReceiveTimeOut)
{
    struct Case {
        const char* name;
        std::string reply;
        platform::HttpsPostResult result;
        std::string body;
    };
    // The time-out is the same, but the result depends on how far the answer got: without a status
    // line the call counts as SendFailed, and inside the body as ReadFailed with the bytes that
    // came.
    const Case cases[] = {
        {"no answer at all", "", platform::HttpsPostResult::SendFailed, ""},
        {"stalls in the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", platform::HttpsPostResult::ReadFailed, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer must keep the connection open after its reply; closing it would end the answer
        // at once and no time-out would be reached.
        OneAnswerPeer peer(c.reply, true);
        ASSERT_TRUE(peer.Listening());
        const auto start = std::chrono::steady_clock::now();
        const platform::HttpsPostAnswer answer = platform::HttpsPost(Request(peer.Url()));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.result, c.result) << answer.errorText;
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.errorText, "no byte moved for 1000 ms");
        // The lower bound shows that the limit does not fire early, and the upper one leaves a
        // slow machine some room.
        EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
        EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
    }
}

TEST(HttpsPostTest, EndsACallThatTricklesByItsDeadlineOrItsRateFloor)
{
    // One byte every 100 ms keeps the idle limit (1000 ms) from ever firing.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'x');
    struct Case {
        const char* name;
        int deadlineMs;
        int minBytesPerSecond;
        int rateWindowMs;
        std::string cause;
    };
    // At 10 bytes a second the body would take 20 seconds. The deadline ends it after 1.5 seconds;
    // the floor asks for 50 bytes within its window of 1000 ms, where about 10 arrive. Each case
    // leaves the other limit at 0, which switches it off, so the cause named is that of the limit
    // under test.
    const Case cases[] = {
        {"deadline", 1500, 0, 0, "the call took longer than its deadline of 1500 ms"},
        {"rate floor", 0, 50, 1000, "fewer than 50 bytes a second moved over 1000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneAnswerPeer peer(reply, true, std::chrono::milliseconds(100));
        ASSERT_TRUE(peer.Listening());
        platform::HttpsPostRequest request = Request(peer.Url());
        request.deadlineMs = c.deadlineMs;
        request.minBytesPerSecond = c.minBytesPerSecond;
        request.rateWindowMs = c.rateWindowMs;
        const auto start = std::chrono::steady_clock::now();
        const platform::HttpsPostAnswer answer = platform::HttpsPost(request);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Although the header and some of the body had arrived, these limits give SendFailed and
        // an empty body, unlike the idle time-out above, which keeps the part it received.
        EXPECT_EQ(answer.result, platform::HttpsPostResult::SendFailed);
        EXPECT_EQ(answer.errorText, c.cause);
        EXPECT_EQ(answer.body, "");
        EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    }
}

TEST(HttpsPostTest, ACancelledCallEndsAtOnce)
{
    OneAnswerPeer peer("", true);
    ASSERT_TRUE(peer.Listening());
    std::atomic<bool> cancelled{false};
    platform::HttpsPostRequest request = Request(peer.Url());
    // Long enough that the flag alone can end the call within the 5 seconds checked below.
    request.receiveTimeoutMs = 60000;
    request.cancelled = &cancelled;
    // Waits until the peer has the whole request, so the flag is set while the call is waiting for
    // its answer. The wait is bounded, so the thread ends and can be joined even if no request
    // arrives.
    std::thread canceller([&] {
        peer.RequestRead().Wait(std::chrono::seconds(10));
        cancelled = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const platform::HttpsPostAnswer answer = platform::HttpsPost(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Joined here because the thread uses the peer and the flag by reference.
    canceller.join();
    EXPECT_EQ(answer.result, platform::HttpsPostResult::SendFailed);
    EXPECT_EQ(answer.errorText, "cancelled");
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));

    // A flag already set ends the call before it connects.
    const platform::HttpsPostAnswer early = platform::HttpsPost(request);
    EXPECT_EQ(early.result, platform::HttpsPostResult::SendFailed);
    EXPECT_EQ(early.errorText, "cancelled");
}

TEST(HttpsPostTest, FailsWithoutAServerOrAUsableUrl)
{
    // No peer is started on this address, so the URL is usable and the failure comes from
    // connecting.
    const std::string nobody = "http://" + testing::NextLoopbackAddress() + ":1869/x";
    EXPECT_EQ(platform::HttpsPost(Request(nobody)).result, platform::HttpsPostResult::SendFailed);
    // No text, a scheme that is not HTTP, a missing host and a local file: these are refused as
    // BadUrl and not reported as a failed send.
    for (const char* url : {"", "ftp://127.0.0.1/x", "https://", "file:///etc/passwd"}) {
        EXPECT_EQ(platform::HttpsPost(Request(url)).result, platform::HttpsPostResult::BadUrl) << url;
    }
}

TEST(HttpsPostTest, AClientParsesWhatArrivedBeforeTheAnswerBrokeOff)
{
    // The result element carries its own XML as escaped text, which unescapes to <R Status="0"/>;
    // that 0 is the status the client reports. The element names are the method name "M" with
    // "Response" and "Result" added.
    const std::string answer = "<s:Envelope xmlns:s=\"urn:s\"><s:Body><MResponse><MResult>&lt;R Status=\"0\"/&gt;</MResult>"
                               "</MResponse></s:Body></s:Envelope>";
    // Declares 50 bytes more than it sends and then closes, so the transfer fails after a complete
    // envelope has arrived, and the call still succeeds.
    OneAnswerPeer peer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size() + 50) + "\r\n\r\n" + answer);
    ASSERT_TRUE(peer.Listening());
    WebServiceClient client(peer.Url());
    client.SetMethod("M");
    client.EnvokeMethod();
    EXPECT_EQ(client.GetStatus(), 0);
}

// When the HTTP layer ends an answer, the account call's failure carries libcurl's own words
// (or the limit that refused the answer) and the answer's HTTP status, never what the parse of
// the little that arrived found.
TEST(HttpsPostTest, AnAnswerTheHttpLayerEndsFailsWithItsCauseAndItsStatus)
{
    const std::string answer = "<s:Envelope xmlns:s=\"urn:s\"><s:Body><MResponse><MResult>&lt;R Status=\"0\"/&gt;</MResult>"
                               "</MResponse></s:Body></s:Envelope>";
    const std::string length = "Content-Length: " + std::to_string(answer.size()) + "\r\n";
    std::string headerLines;
    // Counting from 100000 keeps the numbers at six digits and the lines at equal length, about
    // 700,000 bytes altogether.
    for (int i = 0; i < 20000; ++i) headerLines += "X-Filler-" + std::to_string(100000 + i) + ": ffffffffffffffff\r\n";
    // Repeats that block until it reaches 4 MiB, with no blank line to end the header.
    std::string endlessLines;
    while (endlessLines.size() < (size_t{4} << 20)) endlessLines += headerLines;
    // The dots at the end of this text belong to the thrown message, which is compared whole; in
    // the cause they mark an open end.
    const std::string parseFailure = "[WebServiceClient::ParseComplexResponse]-Unhandled Exception ...";
    const std::string tooLarge = "[WebServiceClient::SendRequest]-Answer Larger Than 4096 Bytes (MAX_ANSWER_BYTES)";
    struct Case {
        const char* name;
        std::string reply;
        bool waitForClientClose;
        std::string thrown;
        std::string cause;  // the whole cause, or its start when it ends in "..."
        long httpStatus;
    };
    // Two thrown texts cover the cases: the size limit has its own, and the others share the parse
    // failure, so the cause and the HTTP status have to tell those apart. Remaining sizes follow
    // from the reply: 100 declared less the 4 of "oops" leaves 96. Encodings are gathered over
    // several lines, whatever the case of the header's name, and "identity" is left out of the
    // list. The header without end keeps its connection open, so its failure cannot come from a
    // close.
    const Case cases[] = {
        {"20,000 header lines", "HTTP/1.1 200 OK\r\n" + headerLines + length + "\r\n" + answer, false, parseFailure,
         "reading the answer's header: Too large response headers: ...", 200},
        {"one 8 MiB header line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(size_t{8} << 20, 'a') + "\r\n" + length + "\r\n" + answer,
         false, parseFailure, "reading the answer's header: Out of memory", 200},
        {"header lines without end", "HTTP/1.1 200 OK\r\n" + endlessLines, true, parseFailure,
         "reading the answer's header: Too large response headers: ...", 200},
        {"a content encoding we do not accept", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + length + "\r\n" + answer, false,
         parseFailure, "the answer's content encoding is not accepted: gzip", 200},
        {"content encodings over several lines",
         "HTTP/1.1 500 Error\r\ncontent-encoding: identity, br\r\nContent-Encoding:  deflate \r\n" + length + "\r\n" + answer, false,
         parseFailure, "the answer's content encoding is not accepted: br, deflate", 500},
        {"a chunked body that breaks its framing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + answer, false,
         parseFailure, "Illegal or missing hexadecimal sequence in chunked-encoding", 200},
        {"a body broken off", "HTTP/1.1 200 OK\r\n" + length + "\r\n" + answer.substr(0, answer.size() / 2), false, parseFailure,
         "transfer closed with " + std::to_string(answer.size() - answer.size() / 2) + " bytes remaining to read", 200},
        {"an error page broken off", "HTTP/1.1 503 Unavailable\r\nContent-Length: 100\r\n\r\noops", false, parseFailure,
         "transfer closed with 96 bytes remaining to read", 503},
        {"a declared size past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'x'), false,
         tooLarge, "Maximum file size exceeded", 200},
        {"a failed write past the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(4097, 'x'), false, tooLarge,
         "Failure writing output to destination", 200},
    };
    // The limit named in the thrown text above, low enough that 4097 bytes exceed it while the
    // short envelope fits.
    LibrarySettings::Set(SettingName::MaxAnswerBytes, "4096");
    // The same replies run with and without TLS, and the cause and status have to be the same both
    // ways.
    for (const bool overTls : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (overTls ? " over HTTPS" : " over HTTP"));
            OneAnswerPeer peer(c.reply, c.waitForClientClose, std::chrono::milliseconds(0), overTls);
            ASSERT_TRUE(peer.Listening());
            // Each peer has a CA of its own, so the setting must follow the current peer and be in
            // place before the client makes its call.
            if (overTls) LibrarySettings::Set(SettingName::CaBundle, peer.CaFile());
            const auto start = std::chrono::steady_clock::now();
            WebServiceClient client(peer.Url(), testing::ShortTimings());
            client.SetMethod("M");
            EXPECT_EQ(testing::ThrownText([&] { client.EnvokeMethod(); }), c.thrown);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            // The status is 60 in all the cases, so it does not tell one cause from another.
            EXPECT_EQ(client.GetStatus(), 60);
            const ServiceFailure& failure = client.GetLastFailure();
            // The length is tested first because subtracting 3 from a shorter size would wrap
            // around. With the dots cut off, the rest has to stand at the start of the error text.
            if (c.cause.size() >= 3 && c.cause.compare(c.cause.size() - 3, 3, "...") == 0) {
                EXPECT_EQ(failure.errorText.rfind(c.cause.substr(0, c.cause.size() - 3), 0), 0u) << failure.errorText;
            } else {
                EXPECT_EQ(failure.errorText, c.cause);
            }
            EXPECT_EQ(failure.httpStatus, c.httpStatus);
        }
    }
    // Both settings are shared by the whole process; cleared here, they reach neither the call
    // below nor later tests.
    LibrarySettings::Clear(SettingName::MaxAnswerBytes);
    LibrarySettings::Clear(SettingName::CaBundle);

    // "identity" is no encoding at all: the answer reads.
    OneAnswerPeer identity("HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n" + length + "\r\n" + answer);
    ASSERT_TRUE(identity.Listening());
    WebServiceClient client(identity.Url(), testing::ShortTimings());
    client.SetMethod("M");
    client.EnvokeMethod();
    EXPECT_EQ(client.GetStatus(), 0);
    // A call that succeeds leaves no failure behind, so an empty record goes together with status
    // 0.
    EXPECT_TRUE(client.GetLastFailure().IsEmpty()) << client.GetLastFailure().errorText;
}

} // namespace
} // namespace Korvane
