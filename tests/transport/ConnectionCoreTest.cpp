// The connection's rules with bytes and times only: no socket, no thread, no clock.
#include "transport/ConnectionCore.h"
#include "transport/FrameReassembler.h"
#include "transport/TransportPacketTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;
using TimePoint = ConnectionCore::TimePoint;
using Kind = ConnectionAction::Kind;
using Step = CycleStep::Kind;

// A value-initialised time point, the clock's epoch. Times in these tests are offsets from it
// passed in by hand, so a test that covers minutes of protocol time waits for nothing.
const TimePoint kStart{};

TimePoint At(std::chrono::milliseconds offset)
{
    return kStart + offset;
}

// Builds a frame by hand: the type byte, then the body's length in two bytes with the low byte
// first, then the body. The length leaves out the three header bytes: a 300-byte body gives 0x2C,
// 0x01. A body over 65535 bytes would lose its upper length bits in the casts, so callers must
// stay below that.
std::vector<unsigned char> Frame(uint8_t type, std::vector<unsigned char> body)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(3 + body.size());
    bytes.push_back(type);
    bytes.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    bytes.push_back(static_cast<unsigned char>(body.size() >> 8));
    for (unsigned char byte : body) bytes.push_back(byte);
    return bytes;
}

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Pins the attempt count that TwelveFailuresThenGaveUp and the timing sums of the cycle tests are
// written for; the other values stay at the defaults of Timings.
Timings ProtocolTimings()
{
    Timings timings;
    timings.defaultReconnectAttempts = 12;
    return timings;
}

// A core with one live connection, and a reader's reassembler to feed it through.
struct CoreRig {
    // Keeps the number the core gives the new connection, because Feed passes it along with the
    // bytes. A second Connect overwrites it, so a test that speaks for the earlier connection must
    // copy it first.
    void Connect(TimePoint now = kStart) { generation = core.ConnectSucceeded(now); }

    // Plays the reader thread: the chunk goes into the reassembler's own buffer and the core then
    // cuts it. Nothing here checks the size, so a chunk must fit the 60000 bytes given to frames.
    // Read the frames in the returned actions before the next Feed, which reuses that memory.
    ConnectionActions Feed(const std::vector<unsigned char>& bytes, TimePoint now = kStart)
    {
        std::memcpy(frames.ChunkBuffer(), bytes.data(), bytes.size());
        ConnectionActions actions;
        core.Bytes(generation, frames, static_cast<int32_t>(bytes.size()), now, actions);
        return actions;
    }

    static std::vector<Kind> Kinds(const ConnectionActions& actions)
    {
        std::vector<Kind> kinds;
        for (const auto& action : actions) kinds.push_back(action.kind);
        return kinds;
    }

    // Must stay declared above core: members are initialised in declaration order, and core is
    // constructed from this one. A test that wants other timings sets them and then builds a core
    // of its own.
    Timings timings = ProtocolTimings();
    ConnectionCore core{timings};
    FrameReassembler frames{60000};
    uint64_t generation = 0;
};

// The rig is a plain struct beside the fixture so that a table test can also make a fresh one for
// each case inside a single test.
class ConnectionCoreTest : public ::testing::Test, public CoreRig {};

// ---- inbound frames -------------------------------------------------------------------------

TEST_F(ConnectionCoreTest, TransportFramesAreAnsweredOrDroppedAndTheRestDelivered)
{
    Connect();
    // Five frames in one chunk give three actions: the keep-alive asks for an answer, while the
    // keep-alive answer and the control frame leave no trace. That is why the 0x02 frame is found
    // at index 2 below.
    const auto actions = Feed(Join({Frame(0x01, {1}), Frame(TransportPacketType::KeepAlive, {9, 0, 0, 0}),
                                    Frame(TransportPacketType::KeepAliveAnswer, {1, 2, 3, 4}),
                                    Frame(TransportPacketType::TransportControl, {}), Frame(0x02, {2, 2})}));
    EXPECT_EQ(Kinds(actions), (std::vector<Kind>{Kind::Deliver, Kind::AnswerKeepAlive, Kind::Deliver}));
    EXPECT_EQ(actions[0].frame.Type(), 0x01);
    EXPECT_EQ(actions[2].frame.Type(), 0x02);
    EXPECT_EQ(std::vector<unsigned char>(actions[2].frame.body, actions[2].frame.body + actions[2].frame.bodySize),
              (std::vector<unsigned char>{2, 2}));
}

// Every frame cut from a chunk stays where it is until the next chunk: the one the chunk
// completes (assembled across chunks) and the one it begins never share a buffer.
TEST_F(ConnectionCoreTest, FramesOfOneChunkStayValidTogether)
{
    Connect();
    const std::vector<unsigned char> first(40, 0xAA), third(40, 0xCC);
    const auto a = Frame(0x01, first), b = Frame(0x02, {0xBB}), c = Frame(0x03, third);
    // 20 of the 43 bytes of a: its header and 17 body bytes, so nothing can be delivered yet.
    ASSERT_TRUE(Feed({a.begin(), a.begin() + 20}).empty());
    // The second chunk holds the last 23 bytes of a, all 4 of b and the first 25 of c. It
    // therefore completes a frame begun earlier, carries a whole one and begins a third.
    auto second = std::vector<unsigned char>(a.begin() + 20, a.end());
    second.insert(second.end(), b.begin(), b.end());
    second.insert(second.end(), c.begin(), c.begin() + 25);
    const auto actions = Feed(second);
    ASSERT_EQ(actions.size(), 2u);
    // The bodies are read only after the whole chunk has been cut. If the start of c had been
    // stored over the assembled body of a, the 0xAA bytes would be gone by now.
    EXPECT_EQ(std::vector<unsigned char>(actions[0].frame.body, actions[0].frame.body + actions[0].frame.bodySize), first);
    EXPECT_EQ(actions[1].frame.body[0], 0xBB);
    const auto last = Feed({c.begin() + 25, c.end()});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(std::vector<unsigned char>(last[0].frame.body, last[0].frame.body + last[0].frame.bodySize), third);
}

struct SizeCheckCase {
    const char* name;
    int32_t limit;  // 0: no check
    size_t leadingFrames;  // small frames in front of the big one, in the same chunk
    // Length of the big frame's body. The body is sent in full, so a case that does not trip ends
    // in an ordinary delivery.
    size_t declared;
    Kind expected;
};

class SizeCheckTest : public ConnectionCoreTest, public ::testing::WithParamInterface<SizeCheckCase> {};

TEST_P(SizeCheckTest, TheFrameThatTookTheChunkIsChecked)
{
    const SizeCheckCase& c = GetParam();
    core.EnablePacketSizeCheck(c.limit);
    Connect();
    std::vector<unsigned char> chunk;
    for (size_t i = 0; i < c.leadingFrames; ++i) chunk = Join({chunk, Frame(0x01, {1})});
    chunk = Join({chunk, Frame(0x05, std::vector<unsigned char>(c.declared, 7))});
    const auto actions = Feed(chunk);
    ASSERT_FALSE(actions.empty());
    // The big frame is last in the chunk, so its action is the last one; the small frames in front
    // of it are delivered before it.
    EXPECT_EQ(actions.back().kind, c.expected);
    // The tripped case has no leading frames, so the report is the sole action. The frame handed
    // on carries the tripped type in place of its own 0x05.
    if (c.expected == Kind::DeliverTripped) {
        EXPECT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions.back().frame.Type(), TransportPacketType::PacketDetectionTripped);
        EXPECT_STREQ(actions.back().reason, "Packet Size Check Tripped");
    }
}

// The limit is inclusive and counts the body alone: 299 passes although the frame is 302 bytes
// with its header, and 300 trips. A limit of 0 lets 5000 through. The last case has the same 300
// bytes as the second but behind a small frame in the same chunk, and there it is delivered.
INSTANTIATE_TEST_SUITE_P(Limits, SizeCheckTest,
                         ::testing::Values(SizeCheckCase{"below", 300, 0, 299, Kind::Deliver},
                                           SizeCheckCase{"at", 300, 0, 300, Kind::DeliverTripped},
                                           SizeCheckCase{"off", 0, 0, 5000, Kind::Deliver},
                                           SizeCheckCase{"behindAnother", 300, 1, 300, Kind::Deliver}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- losses and closes ----------------------------------------------------------------------

TEST_F(ConnectionCoreTest, EachLossHasOneHandlerChosenByTheState)
{
    struct Case {
        const char* name;
        // Brings a new rig to the state in which the loss is found. An ASSERT that fails inside
        // one of these leaves the lambda only, so the claims below still run for that case.
        std::function<void(CoreRig&)> arrange;
        LossHandling expected;
    };
    const std::vector<Case> cases = {
        {"never connected", [](CoreRig&) {}, LossHandling::NotConnected},
        {"logged on", [](CoreRig& t) { t.Connect(); }, LossHandling::Report},
        {"logged on, reconnect mode",
         [](CoreRig& t) {
             t.Connect();
             t.core.SetReconnectMode(true);
         },
         LossHandling::Reconnect},
        {"being closed",
         [](CoreRig& t) {
             t.Connect();
             t.core.Closing();
         },
         LossHandling::NotConnected},
        {"closed",
         [](CoreRig& t) {
             t.Connect();
             t.core.Closed();
         },
         LossHandling::NotConnected},
        {"destroying",
         [](CoreRig& t) {
             t.Connect();
             // Reconnect mode is on here to show that destruction outranks it: the same state
             // without Destroying would claim Reconnect.
             t.core.SetReconnectMode(true);
             t.core.Destroying();
         },
         LossHandling::NotConnected},
        {"reconnect attempt, not yet greeted",
         [](CoreRig& t) {
             t.core.SetReconnectMode(true);
             t.core.StartCycle(kStart);
             // The cycle has to ask for the connect before the connection is made, as on the
             // reconnect thread; the core then counts the new connection as an attempt until its
             // first frame is handled.
             ASSERT_EQ(t.core.NextCycleStep(kStart).kind, Step::Connect);
             t.Connect();
         },
         LossHandling::AttemptFailed},
        {"reconnect attempt, greeted",
         [](CoreRig& t) {
             t.core.SetReconnectMode(true);
             t.core.StartCycle(kStart);
             ASSERT_EQ(t.core.NextCycleStep(kStart).kind, Step::Connect);
             t.Connect();
             // The one call that separates this case from the one before. Once the first frame has
             // been handled, a loss is no longer a failed attempt but a new reason to reconnect,
             // even though the cycle has not yet reported its success.
             t.core.FirstFrameHandled(t.generation);
         },
         LossHandling::Reconnect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRig fresh;
        c.arrange(fresh);
        EXPECT_EQ(fresh.core.ClaimLoss(), c.expected);
        // The first claim uses up the loss. The send, receive and keep-alive paths may all notice
        // the same broken connection, and without this rule each could start its own handling.
        EXPECT_EQ(fresh.core.ClaimLoss(), LossHandling::NotConnected);  // one handler per loss
    }
}

// A send that failed on the connection before a reconnect is reported late, once the cycle
// has made a new one: it must not end the new connection.
TEST_F(ConnectionCoreTest, ALateReportOfAnEarlierConnectionsLossClaimsNothing)
{
    core.SetReconnectMode(true);
    Connect();
    // Copied before the second Connect replaces it; it stands for the number a slow sender still
    // holds.
    const uint64_t earlier = generation;
    EXPECT_EQ(core.ClaimLoss(earlier), LossHandling::Reconnect);
    core.Closed();
    ASSERT_TRUE(core.StartCycle(kStart));
    ASSERT_EQ(core.NextCycleStep(kStart).kind, Step::Connect);
    Connect();
    // The stale claim comes first on purpose: it must neither win nor use up the new connection's
    // own claim, which the next line makes. That one yields AttemptFailed because the new
    // connection has not been greeted.
    EXPECT_EQ(core.ClaimLoss(earlier), LossHandling::NotConnected);
    EXPECT_EQ(core.ClaimLoss(generation), LossHandling::AttemptFailed);
}

TEST_F(ConnectionCoreTest, AConnectionClosedOnPurposeReportsNothingAndDeliversNothing)
{
    Connect();
    // Keep-alives are started so that the tick 60 s later would have work to do if closing did not
    // silence it.
    core.KeepAliveStarted(kStart);
    core.Closing();
    ConnectionActions actions;
    core.ReceiveEnded(generation, actions);
    core.Tick(At(60s), actions);
    EXPECT_TRUE(actions.empty());
    core.Closed();
    // Feed still passes the number of the connection just closed, so bytes that a reader had
    // already taken from the socket lead to no delivery.
    EXPECT_TRUE(Feed(Frame(0x01, {1})).empty());
    EXPECT_EQ(core.State(), Disconnected);
}

TEST_F(ConnectionCoreTest, AReaderOfAnEarlierConnectionNeverActsOnANewerOne)
{
    Connect();
    const uint64_t earlier = generation;
    core.Closed();
    Connect(At(1s));
    ConnectionActions actions;
    // The old reader's end of stream carries the old number and is ignored. The same call with the
    // current number then gives exactly one action, so the stale call has not disturbed the live
    // connection.
    core.ReceiveEnded(earlier, actions);
    EXPECT_TRUE(actions.empty());
    core.ReceiveEnded(generation, actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_STREQ(actions[0].reason, "Connection Closed");
}

// ---- keep-alives and silence ----------------------------------------------------------------

TEST_F(ConnectionCoreTest, KeepAlivesCountFromOneForEveryKeepAliveThread)
{
    Connect();
    core.KeepAliveStarted(kStart);
    std::vector<uint32_t> numbers;
    TimePoint now = kStart;
    for (int i = 0; i < 3; ++i) {
        ConnectionActions actions;
        // Tick returns the time at which it wants to be called next. Passing that back as now
        // makes each call fall due, and the first one sends at once, so three calls give the
        // numbers 1, 2 and 3.
        now = core.Tick(now, actions);
        for (const auto& action : actions) numbers.push_back(action.number);
    }
    // Same connection, but keep-alives are started anew: the count goes back to 1, as it belongs
    // to the start of the keep-alives and not to the connection.
    core.KeepAliveStarted(now);
    ConnectionActions actions;
    core.Tick(now, actions);
    numbers.push_back(actions.at(0).number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 1}));
}

struct SilenceCase {
    const char* name;
    // How many of the server's own intervals may pass in silence before the connection counts as
    // lost; 0 turns the rule off.
    int serverSilenceIntervals;
    int64_t serverKeepAliveEveryMs;  // 0: the server sends none
    int serverKeepAlives;            // before it goes silent
    int64_t expectedLossAfterMs;     // after the server's last byte; -1: never within 200 s
};

class SilenceTest : public ConnectionCoreTest, public ::testing::WithParamInterface<SilenceCase> {};

// The keep-alive thread's loop, with time passed by hand: the server's keep-alives arrive as
// the case says, then nothing for 200 s; each tick comes at the deadline the last one named.
TEST_P(SilenceTest, OnlyAServerThatShowedItsKeepAlivesIsJudged)
{
    const SilenceCase& c = GetParam();
    // The fixture's core was built before this change, so the case needs a core made from the
    // altered timings.
    timings.serverSilenceIntervals = c.serverSilenceIntervals;
    ConnectionCore judged(timings);
    generation = judged.ConnectSucceeded(kStart);
    judged.KeepAliveStarted(kStart);

    TimePoint lastServerByte = kStart;
    int keepAlivesSent = 0;
    std::optional<TimePoint> lost;
    TimePoint now = kStart;
    int sentByServer = 0;
    TimePoint nextServerKeepAlive = At(std::chrono::milliseconds(c.serverKeepAliveEveryMs));
    // The 200 s run from the server's last byte and so move on with each of its keep-alives. They
    // must exceed the longest expected loss, 180 s, or that case would end before its verdict.
    while (now < lastServerByte + 200s && !lost) {
        ConnectionActions actions;
        TimePoint next = judged.Tick(now, actions);
        for (const auto& action : actions) {
            if (action.kind == Kind::SendKeepAlive) ++keepAlivesSent;
            if (action.kind == Kind::ReportLoss) lost = now;
        }
        // A server keep-alive due at or before the next deadline goes first. Time moves only to
        // its arrival, and the loop ticks again there, so the core names a new deadline that takes
        // the fresh byte into account. Jumping straight to next would judge the server silent
        // while its frame was due.
        if (c.serverKeepAliveEveryMs > 0 && sentByServer < c.serverKeepAlives && nextServerKeepAlive <= next) {
            now = nextServerKeepAlive;
            const auto keepAlive = Frame(TransportPacketType::KeepAlive, {0, 0, 0, 0});
            std::memcpy(frames.ChunkBuffer(), keepAlive.data(), keepAlive.size());
            judged.Bytes(generation, frames, static_cast<int32_t>(keepAlive.size()), now, actions);
            lastServerByte = now;
            ++sentByServer;
            nextServerKeepAlive = now + std::chrono::milliseconds(c.serverKeepAliveEveryMs);
            continue;
        }
        now = next;
    }
    if (c.expectedLossAfterMs < 0) {
        EXPECT_FALSE(lost.has_value());
        EXPECT_GE(keepAlivesSent, 15);  // the client kept sending its own all along
    } else {
        ASSERT_TRUE(lost.has_value());
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*lost - lastServerByte).count(),
                  c.expectedLossAfterMs);
    }
}

// The loss comes after three of the server's intervals: 3 × 10 s = 30 s and 3 × 60 s = 180 s. A
// server sending every second would be dropped after 3 s, but an interval counts as at least 10 s,
// so it gets 30 s as well. One keep-alive alone shows no interval, so nothing is judged.
INSTANTIATE_TEST_SUITE_P(
    Servers, SilenceTest,
    ::testing::Values(SilenceCase{"quietServerSendsNone", 3, 0, 0, -1},
                      SilenceCase{"oneKeepAliveDoesNotArm", 3, 10000, 1, -1},
                      SilenceCase{"everyTenSecondsThenSilent", 3, 10000, 5, 30000},
                      SilenceCase{"everyMinuteThenSilent", 3, 60000, 2, 180000},
                      SilenceCase{"everySecondFloorsAtTheClientsIntervals", 3, 1000, 5, 30000},
                      SilenceCase{"ruleOff", 0, 10000, 5, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the reconnect cycle --------------------------------------------------------------------

// Drives a cycle to its end as the reconnect thread does, with a server that behaves as serve
// says on each attempt; returns the steps taken and the times of the connects.
struct CycleRun {
    std::vector<Step> steps;
    std::vector<TimePoint> connects;
    TimePoint end{};
};

enum class Server { Refuses, ClosesBeforeGreeting, NeverGreets, Greets };

// Does what the core's steps ask and reports each outcome back with the time. A Wait is not
// recorded: it moves now to the moment named, so pauses cost no real time. The guard ends a cycle
// that would never finish; the steps then lack Done and the caller's comparison fails.
CycleRun RunCycle(ConnectionCore& core, FrameReassembler& frames, const std::function<Server(int attempt)>& serve,
                  std::chrono::milliseconds connectCost = 0ms)
{
    CycleRun run;
    TimePoint now = kStart;
    EXPECT_TRUE(core.StartCycle(now));
    for (int guard = 0; guard < 200; ++guard) {
        const CycleStep step = core.NextCycleStep(now);
        if (step.kind == Step::Wait) {
            now = step.until;
            continue;
        }
        run.steps.push_back(step.kind);
        if (step.kind == Step::Done) break;
        if (step.kind == Step::Connect) {
            run.connects.push_back(now);
            // Added after the start of the connect is recorded and before its outcome is reported,
            // so the pause that follows counts from the failure and not from the start.
            now += connectCost;
            const Server server = serve(step.attempt);
            if (server == Server::Refuses) {
                core.AttemptConnectFailed(now);
                continue;
            }
            const uint64_t generation = core.ConnectSucceeded(now);
            // The loss takes the path of a real reader: the end of the stream, the claim, then the
            // close. The core still asks for CloseAttempt afterwards, so Closing and Closed run
            // twice for such an attempt.
            if (server == Server::ClosesBeforeGreeting) {
                ConnectionActions actions;
                core.ReceiveEnded(generation, actions);
                EXPECT_EQ(actions.size(), 1u);
                EXPECT_EQ(core.ClaimLoss(), LossHandling::AttemptFailed);
                core.Closing();
                core.Closed();
            } else if (server == Server::Greets) {
                const auto greeting = Frame(0x31, {});
                std::memcpy(frames.ChunkBuffer(), greeting.data(), greeting.size());
                ConnectionActions actions;
                core.Bytes(generation, frames, static_cast<int32_t>(greeting.size()), now, actions);
                EXPECT_TRUE(core.InReconnect());  // the greeting is handled in reconnect
                // Delivering the greeting does not end the attempt by itself; the core has to be
                // told that it was handled. NeverGreets does neither, so the next steps are a wait
                // and then CloseAttempt.
                core.FirstFrameHandled(generation);
            }
        } else if (step.kind == Step::CloseAttempt) {
            core.Closing();
            core.Closed();
            core.AttemptClosed(now);
        }
    }
    run.end = now;
    return run;
}

// Connect as perAttempt means that no further step follows a connect: a refused one leaves nothing
// to close. That gives 12 + 2 = 14 steps, against 24 + 2 = 26 with CloseAttempt.
std::vector<Step> TwelveFailuresThenGaveUp(Step perAttempt)
{
    std::vector<Step> steps;
    for (int i = 0; i < 12; ++i) {
        steps.push_back(Step::Connect);
        if (perAttempt != Step::Connect) steps.push_back(perAttempt);
    }
    steps.push_back(Step::GaveUp);
    steps.push_back(Step::Done);
    return steps;
}

TEST_F(ConnectionCoreTest, AServerThatClosesBeforeGreetingCostsTwelvePacedAttempts)
{
    const CycleRun run = RunCycle(core, frames, [](int) { return Server::ClosesBeforeGreeting; });
    EXPECT_EQ(run.steps, TwelveFailuresThenGaveUp(Step::CloseAttempt));
    ASSERT_EQ(run.connects.size(), 12u);
    // Connecting costs no time here and the server closes at once, so the gap between two connects
    // is the pause alone.
    for (size_t i = 1; i < run.connects.size(); ++i) EXPECT_EQ(run.connects[i] - run.connects[i - 1], 1000ms);
    EXPECT_TRUE(core.InReconnect());  // left set after a cycle that gave up
}

TEST_F(ConnectionCoreTest, AServerThatNeverAnswersCostsTwelveBoundedAttempts)
{
    const CycleRun run = RunCycle(core, frames, [](int) { return Server::Refuses; }, 10000ms);
    EXPECT_EQ(run.steps, TwelveFailuresThenGaveUp(Step::Connect));
    // Twelve connects of 10 s and eleven pauses of 1 s make 131 s. There is no twelfth pause: the
    // cycle gives up directly after the last failure.
    EXPECT_EQ(run.end - kStart, 12 * 10000ms + 11 * 1000ms);
}

TEST_F(ConnectionCoreTest, AServerThatAcceptsAndNeverGreetsFailsEachAttemptAfterTheGreetingWait)
{
    const CycleRun run = RunCycle(core, frames, [](int) { return Server::NeverGreets; });
    EXPECT_EQ(run.steps, TwelveFailuresThenGaveUp(Step::CloseAttempt));
    // The attempt lasts for the whole greeting wait, and the pause starts only once it has been
    // closed.
    EXPECT_EQ(run.connects.at(1) - run.connects.at(0), std::chrono::milliseconds(timings.greetingWaitMs + 1000));
}

TEST_F(ConnectionCoreTest, AServerBackAtTheThirdAttemptIsReconnectedOnceItGreets)
{
    // Attempts count from 1, so the first two are refused and the third greets.
    const CycleRun run = RunCycle(core, frames, [](int attempt) { return attempt < 3 ? Server::Refuses : Server::Greets; });
    EXPECT_EQ(run.steps, (std::vector<Step>{Step::Connect, Step::Connect, Step::Connect, Step::Reconnected, Step::Done}));
    EXPECT_FALSE(core.InReconnect());
    EXPECT_EQ(core.Attempt(), 0);  // no cycle runs any more
    EXPECT_EQ(core.State(), Connected);
}

TEST_F(ConnectionCoreTest, ALossFoundWhileTheCycleReportsMakesItRunOnceMore)
{
    ASSERT_TRUE(core.StartCycle(kStart));
    ASSERT_EQ(core.NextCycleStep(kStart).kind, Step::Connect);
    Connect();
    core.FirstFrameHandled(generation);
    // The new connection is lost before the cycle has reported it.
    core.SetReconnectMode(true);
    EXPECT_EQ(core.ClaimLoss(), LossHandling::Reconnect);
    core.Closed();
    EXPECT_FALSE(core.StartCycle(kStart));  // a second thread leaves: already reconnecting
    // The refused StartCycle is not lost: the running cycle first reports the success it had
    // reached, then goes straight to a new connect, with the attempts counted from 1 again.
    EXPECT_EQ(core.NextCycleStep(kStart).kind, Step::Reconnected);
    const CycleStep again = core.NextCycleStep(kStart);
    EXPECT_EQ(again.kind, Step::Connect);
    EXPECT_EQ(again.attempt, 1);
    EXPECT_TRUE(core.InReconnect());
}

TEST_F(ConnectionCoreTest, ALossThatTheCycleHealedNeedsNoFurtherCycle)
{
    ASSERT_TRUE(core.StartCycle(kStart));
    ASSERT_EQ(core.NextCycleStep(kStart).kind, Step::Connect);
    Connect();
    // Refused just as in the test above, but here no loss of the new connection is claimed and it
    // is not closed. The cycle must not take the stale report as a reason to run again, which
    // would throw away a live connection.
    EXPECT_FALSE(core.StartCycle(kStart));  // a stale loss report of the connection before
    core.FirstFrameHandled(generation);
    EXPECT_EQ(core.NextCycleStep(kStart).kind, Step::Reconnected);
    EXPECT_EQ(core.NextCycleStep(kStart).kind, Step::Done);
    EXPECT_EQ(core.State(), Connected);
}

TEST_F(ConnectionCoreTest, DestructionEndsTheCycleInEachOfItsStates)
{
    const std::vector<std::pair<const char*, std::function<void(ConnectionCore&)>>> states = {
        {"pausing", [](ConnectionCore& c) { c.AttemptConnectFailed(kStart); }},
        {"awaiting the greeting", [](ConnectionCore& c) { c.ConnectSucceeded(kStart); }},
    };
    for (const auto& [name, arrange] : states) {
        SCOPED_TRACE(name);
        ConnectionCore cycle(timings);
        ASSERT_TRUE(cycle.StartCycle(kStart));
        ASSERT_EQ(cycle.NextCycleStep(kStart).kind, Step::Connect);
        arrange(cycle);
        // Shows that the cycle really is waiting before it is destroyed. The step after Destroying
        // is asked for at the same instant, so Done cannot come from a wait that ran out.
        EXPECT_EQ(cycle.NextCycleStep(kStart).kind, Step::Wait);
        cycle.Destroying();
        EXPECT_EQ(cycle.NextCycleStep(kStart).kind, Step::Done);
    }
}

} // namespace
} // namespace Korvane::testing
