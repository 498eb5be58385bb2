// The engine's and the price session's state that a logon would set up, for the tests, the
// benchmarks and the fuzz targets that run a session without a whole logon.
#pragma once

#include "engine/EngineSessionOwner.h"
#include "session/HalPriceQuenSession.h"
#include "support/Timings.h"
#include "transport/QuenTcpSession.h"

#include <korvane/CKVWireAccounts.h>
#include <korvane/PriceEngine.h>

#include <mutex>
#include <string>
#include <vector>

namespace Korvane {

class CPriceEngineTestAccess {
public:
    static HalPriceQuenSession& Session(CPriceEngineClass& engine) { return *engine.m_priceSession; }
    // What the engine's price session reports to, for a session of a test's own.
    static PriceSessionOwner* SessionOwner(CPriceEngineClass& engine) { return engine.m_sessionOwner.get(); }
    // The logon steps before the price session: the account service calls and their reading.
    static enumErrors ValidateUser(CPriceEngineClass& engine) { return engine.ValidateUser(); }
    static void SetAccount(CPriceEngineClass& engine, int32_t accountID) { engine.m_accountID = accountID; }
    // The catalogue of the accounts already listed, as a logon builds it: one operation, so
    // its connection is closed afterwards, as after a logon.
    static enumErrors BuildCatalogue(CPriceEngineClass& engine)
    {
        const CPriceEngineClass::OperationScope operation(engine);
        return engine.BuildUserAccountContractInfo();
    }

    // The error texts an engine has read, forgotten, so its next logon reads them again: an
    // engine reused for another logon starts as a new one would.
    static void ForgetErrorTexts(CPriceEngineClass& engine)
    {
        engine.m_errorCodeMap.clear();
        engine.m_pricesEnabled = false;
    }
    static CKVWireAccounts& Accounts(CPriceEngineClass& engine) { return *engine.m_accounts; }
    static void EnablePrices(CPriceEngineClass& engine, bool on = true) { engine.m_pricesEnabled = on; }
    static void SetTopBookOnly(CPriceEngineClass& engine, bool on) { engine.m_topBookOnly = on; }
    static std::vector<int32_t> Subscriptions(CPriceEngineClass& engine)
    {
        std::lock_guard<std::mutex> guard(engine.m_subscriptionsLock);
        std::vector<int32_t> ids;
        for (const auto& entry : engine.m_subscriptions) ids.push_back(entry.first);
        return ids;
    }
    // The timings the engine hands to its price session and its account service calls, as a
    // client's engine would have them after construction.
    static Timings GetTimings(CPriceEngineClass& engine) { return *engine.m_timings; }
    static void SetTimings(CPriceEngineClass& engine, const Timings& timings)
    {
        *engine.m_timings = timings;
        engine.m_priceSession->SetTimings(timings);
    }
    static void AddSubscription(CPriceEngineClass& engine, int32_t contractID)
    {
        std::lock_guard<std::mutex> guard(engine.m_subscriptionsLock);
        engine.m_subscriptions.emplace(contractID, contractID);
    }
};

class HalPriceQuenSessionTestAccess {
public:
    static QuenTcpSession* Transport(HalPriceQuenSession& session) { return session.m_tcpSession.get(); }
    // Under the session's UDP lock: the reader starts and replaces the channel.
    static UdpChannel* Channel(HalPriceQuenSession& session)
    {
        std::lock_guard<std::mutex> guard(session.m_udpLock);
        return session.m_udpChannel.get();
    }
    static Timings GetTimings(HalPriceQuenSession& session) { return session.m_timings; }
    // Before open: the clock of the session's waits for the server's answers.
    static void SetClock(HalPriceQuenSession& session, Clock clock) { session.m_clock = std::move(clock); }
    static bool HasResponseEvent(HalPriceQuenSession& session)
    {
        return session.m_responseEventCreated;
    }
    // As if the server's greeting had arrived, so prices are delivered.
    static void MarkConnected(HalPriceQuenSession& session) { session.m_sessionConnected = true; }
    static int32_t OnLogonResponse(HalPriceQuenSession& session, const unsigned char* body, int32_t length, bool reconnect)
    {
        return session.OnLogonResponse(body, length, reconnect);
    }
    static void ReportLoss(HalPriceQuenSession& session, const std::string& reason)
    {
        HalPriceQuenSession::OnSessionDisConnected(&session, session.m_tcpSession.get(), reason);
    }
    // Before open: a transport of the test's own (the session deletes it).
    static void SetTransport(HalPriceQuenSession& session, QuenTcpSession* transport) { session.m_tcpSession.reset(transport); }
    // A frame as the transport's reader hands it over.
    static void DeliverFrame(HalPriceQuenSession& session, const TcpFrameView& frame)
    {
        HalPriceQuenSession::OnNewPacket(&session, session.m_tcpSession.get(), frame);
    }
    // A datagram as the UDP channel's reader hands it over.
    static void DeliverDatagram(HalPriceQuenSession& session, const unsigned char* datagram, int32_t length)
    {
        HalPriceQuenSession::OnUDPPrice(&session, nullptr, datagram, length, 0);
    }
};

} // namespace Korvane
