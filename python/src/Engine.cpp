/*
 * Lets Python log on through a price engine, subscribe contracts and read events from streams or
 * callbacks. Calls on the engine go through WithEngine, which gives up the GIL, takes m_callLock
 * and brings back plain C++ values; errors are raised afterwards, with the GIL held again.
 * Streams, the native counter and the callback thread each have their own subscription to the
 * feed; streams and callbacks share the contract book that Logon fills. Close turns new calls
 * away, then cancels, joins and frees in a fixed order, and the set of open engines lets the exit
 * hook do the same.
 */
#include "python/src/Engine.h"

#include "python/src/Errors.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/LibrarySettings.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace py = pybind11;

namespace Korvane::python {
namespace {

// Every engine not yet closed, for the atexit hook; guarded by the GIL.
std::set<PyEngine*>& OpenEngines()
{
    // Made on the heap and never freed, so the set outlives static destruction: an engine
    // destroyed late in the process can still erase itself from it.
    static std::set<PyEngine*>* engines = new std::set<PyEngine*>();
    return *engines;
}

// Has to run inside WithEngine, while the engine still holds the collection, because the engine
// frees its own contract objects at log-off. The copies keep the collection's order.
std::vector<std::shared_ptr<ContractInfo>> CopyContracts(const CKVWireAccountContractCollection& collection)
{
    std::vector<std::shared_ptr<ContractInfo>> contracts;
    for (int32_t i = 0; i < collection.GetNumberOfContracts(); ++i) {
        // A null entry is skipped, so the result can be shorter than GetNumberOfContracts: three
        // entries with a null second one give two contracts.
        const CKVWireAccountContract* entry = collection.GetAtIndex(i);
        if (entry != nullptr) contracts.push_back(std::make_shared<ContractInfo>(*entry->getWireContract()));
    }
    return contracts;
}

// Joins the parts that are set, in a fixed order, with "; " between them. A refusal code of 5 with
// the text "busy" and an HTTP status of 503 gives "the price server refused the logon with 5
// (busy); HTTP status 503". With nothing set the result is empty, which RaiseFailure tests for.
std::string DescribeFailure(const FailureInfo& failure)
{
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (failure.refusalCode != 0)
        add("the price server refused the logon with " + std::to_string(failure.refusalCode) +
            (failure.refusalText.empty() ? "" : " (" + failure.refusalText + ")"));
    if (!failure.errorText.empty()) add("the account service: " + failure.errorText);
    if (failure.httpStatus != 0) add("HTTP status " + std::to_string(failure.httpStatus));
    if (failure.errorNumber != 0)
        add("system error " + std::to_string(failure.errorNumber) + " (" + std::strerror(failure.errorNumber) + ")");
    return text;
}

// Merges the account service's failure and the price server's refusal into one value. It takes no
// lock itself, so its callers run it inside WithEngine.
FailureInfo FailureOf(const CPriceEngineClass& engine)
{
    const ServiceFailure service = engine.GetLastServiceFailure();
    const CPriceEngineClass::LogonRefusal refusal = engine.GetLastLogonRefusal();
    // The values are passed by position, so this order must stay in step with FailureInfo.
    return FailureInfo{service.errorText, service.httpStatus, service.errorNumber, refusal.code, refusal.text};
}

// The match is exact, case included: "Conflate" is refused with a ValueError rather than falling
// back to a default.
OverflowPolicy PolicyNamed(const std::string& name)
{
    if (name == "drop_oldest") return OverflowPolicy::DropOldest;
    if (name == "conflate") return OverflowPolicy::Conflate;
    throw py::value_error("policy must be 'drop_oldest' or 'conflate', not '" + name + "'");
}

// Serves both the constructor and open_stream. A zero capacity or an unknown policy throws here,
// before there is an engine or a subscription to undo. Without contracts, options.contracts keeps
// its default; the water marks are passed on as given.
StreamOptions MakeStreamOptions(std::optional<std::vector<int32_t>> contracts, const std::string& policy,
                                size_t capacity, size_t highWater, size_t lowWater)
{
    if (capacity == 0) throw py::value_error("capacity must be at least 1");
    StreamOptions options;
    if (contracts) options.contracts = std::move(*contracts);
    options.consumer = ConsumerOptions{capacity, PolicyNamed(policy), highWater, lowWater};
    return options;
}

} // namespace

// The order follows the dependencies: the feed is built on the engine and the default stream on
// the feed. That stream exists before a caller can log on, so it is already subscribed when the
// first logon's events come.
PyEngine::PyEngine(const std::string& host, const std::string& vendorToken, const std::string& user,
                   const std::string& password, bool unattended, const StreamOptions& stream)
{
    m_engine = std::make_unique<CPriceEngineClass>(host, vendorToken, user, password,
                                                   unattended ? APIModeUnattended : APIModeInteractive);
    m_feed = std::make_unique<PriceFeed>(*m_engine);
    m_stream = std::make_shared<PyStream>(m_feed->Subscribe(stream.contracts, stream.consumer), m_book);
    // Registered last: if a step above throws, the destructor does not run, and an earlier entry
    // would stay in the set as a dangling pointer.
    OpenEngines().insert(this);
}

PyEngine::~PyEngine()
{
    // Does nothing after an explicit close. The GIL must be held here, since Close changes the set
    // of open engines and releases the GIL itself.
    Close();
}

// Call with the GIL held. Close sets m_closing before it first releases the GIL, so a caller that
// passes this check and keeps the GIL can use m_feed without a lock.
void PyEngine::Open() const
{
    if (m_closing) Raise("EngineClosedError", 0, "the engine is closed");
}

// Runs fn on the engine, one call at a time. fn runs without the GIL, so it must not touch Python
// objects or raise Python errors; it reports through its result or captured locals. The result is
// held in an optional, so fn must return a value: calls with nothing to return give true.
template <typename Fn>
auto PyEngine::WithEngine(Fn&& fn) -> decltype(fn(std::declval<CPriceEngineClass&>()))
{
    Open();
    using Result = decltype(fn(std::declval<CPriceEngineClass&>()));
    std::optional<Result> result;
    {
        // The GIL goes before the lock is taken and comes back after the lock is freed, as the two
        // are destroyed in reverse order. Waiting for the lock with the GIL held would stall every
        // Python thread for as long as another engine call lasts.
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> guard(m_callLock);
        // Open was checked under the GIL, but Close may have freed the engine while this thread
        // waited for the lock. The result then stays empty and becomes the error below.
        if (m_engine) result.emplace(fn(*m_engine));
    }
    if (!result) Raise("EngineClosedError", 0, "the engine is closed");
    return std::move(*result);
}

// Fetches the error's text and the last failure in one locked call, then raises with the GIL held.
// If the engine is closed in the meantime, WithEngine raises EngineClosedError instead of
// className.
void PyEngine::RaiseFailure(const char* className, enumErrors code, const std::string& about)
{
    auto [text, cause] = WithEngine([code](CPriceEngineClass& engine) {
        return std::make_pair(engine.GetErrorString(code), DescribeFailure(FailureOf(engine)));
    });
    // With about "the account list" and cause "HTTP status 503" this gives "the account list: HTTP
    // status 503"; with no cause it is about alone.
    if (!about.empty()) cause = about + (cause.empty() ? "" : ": " + cause);
    Raise(className, code, text, cause);
}

// Copies the ids and loss limits out while the lock is held, in the list's order, which Logon
// relies on to choose the first account.
std::vector<AccountInfo> PyEngine::Accounts()
{
    enumErrors error = NoError;
    std::vector<AccountInfo> accounts = WithEngine([&error](CPriceEngineClass& engine) {
        std::vector<AccountInfo> found;
        const CKVWireAccounts* list = engine.GetAccountList(&error);
        if (list == nullptr || error != NoError) {
            // A null list without an error code is given one, so that the check after the call
            // raises instead of returning an empty list as a success.
            if (error == NoError) error = NoAccountSet;
            return found;
        }
        for (int32_t i = 0; i < list->GetNumberOfAccounts(); ++i) {
            const CKVWireAccount* account = list->GetAtIndex(i);
            if (account != nullptr) found.push_back({account->getAccountID(), account->getLossLimitValue()});
        }
        return found;
    });
    if (error != NoError) RaiseFailure("LogonError", error, "the account list");
    return accounts;
}

std::vector<std::shared_ptr<ContractInfo>> PyEngine::Logon(std::optional<int32_t> account)
{
    if (!account) {
        // This is a call of its own: the lock is free again between listing the accounts and
        // logging on.
        const std::vector<AccountInfo> accounts = Accounts();
        // RaiseFailure does not return, so front() below is never reached with an empty list.
        if (accounts.empty()) RaiseFailure("LogonError", NoAccountSet, "the account list is empty");
        account = accounts.front().id;
    }
    enumErrors error = NoError;
    // Kept apart from the contracts, because an account with no contracts is still a successful
    // logon and gives an empty list.
    bool loggedOn = false;
    std::vector<std::shared_ptr<ContractInfo>> contracts =
        WithEngine([&error, &loggedOn, id = *account](CPriceEngineClass& engine) {
            const CKVWireAccountContractCollection* collection = engine.LogonAccount(id, &error);
            loggedOn = collection != nullptr && error == NoError;
            // The copy is made before the lock is freed, so a log-off from another thread cannot
            // free the contracts halfway through.
            return loggedOn ? CopyContracts(*collection) : std::vector<std::shared_ptr<ContractInfo>>();
        });
    if (!loggedOn) RaiseFailure("LogonError", error, "the logon to account " + std::to_string(*account));
    // Reached only after a successful logon, so a failed one leaves the former contracts in place.
    // The book is refilled rather than exchanged because streams and callbacks hold the same one;
    // it shares its ContractInfo objects with the returned list.
    m_book->Replace(contracts);
    return contracts;
}

void PyEngine::LogOff()
{
    // The book is left as it is, so prices still queued in a stream can be matched to their
    // contracts after the log-off.
    WithEngine([](CPriceEngineClass& engine) {
        engine.LogOff();
        return true;
    });
}

// Works in two passes: the targets are turned into plain ids and texts with the GIL held, then the
// engine is called for them in one locked run without it.
void PyEngine::SubscribeOrNot(const py::args& targets, bool subscribe)
{
    Open();
    // Read every target first, so a wrong one changes nothing.
    struct Target {
        // Set for a target given by number or as a Contract; otherwise text holds the symbol or
        // name. The id alone decides which overload is called.
        std::optional<int32_t> id;
        std::string text;
    };
    std::vector<Target> wanted;
    // An int that does not fit 32 bits fails in the cast, and other types raise TypeError, both
    // before the engine is called.
    const auto add = [&wanted](const py::handle& item) {
        if (py::isinstance<ContractInfo>(item))
            wanted.push_back({item.cast<const ContractInfo&>().contract().getContractID(), {}});
        else if (py::isinstance<py::str>(item)) wanted.push_back({std::nullopt, item.cast<std::string>()});
        else if (py::isinstance<py::int_>(item)) wanted.push_back({item.cast<int32_t>(), {}});
        else throw py::type_error("a contract is given by its id, its symbol or name, or a Contract");
    };
    for (const py::handle& target : targets) {
        // Lists and tuples are opened one level deep. A list inside a list reaches add as an item
        // and raises TypeError, as does a set or a generator.
        if (py::isinstance<py::list>(target) || py::isinstance<py::tuple>(target)) {
            for (const py::handle& item : target) add(item);
        } else {
            add(target);
        }
    }
    struct Outcome {
        enumErrors code = NoError;
        std::string text;
        std::string which;
    };
    const Outcome outcome = WithEngine([&wanted, subscribe](CPriceEngineClass& engine) {
        Outcome first;
        // A refusal does not stop the loop, and nothing is rolled back. With three targets of
        // which the second and third are refused, the first stays subscribed and the error names
        // the second.
        for (const Target& target : wanted) {
            enumErrors result = NoError;
            if (target.id) result = subscribe ? engine.subscribePriceStream(*target.id) : engine.unSubscribePriceStream(*target.id);
            else result = subscribe ? engine.subscribePriceStream(target.text) : engine.unSubscribePriceStream(target.text);
            if (result != NoError && first.code == NoError) {
                first.code = result;
                // Read here because GetErrorString needs the engine, which may be closed by the
                // time the error is raised.
                first.text = engine.GetErrorString(result);
                first.which = target.id ? std::to_string(*target.id) : target.text;
            }
        }
        return first;
    });
    // Raised outside the call, with the GIL back. An empty target list ends with NoError and
    // raises nothing.
    if (outcome.code != NoError) Raise("SubscribeError", outcome.code, outcome.text, "contract " + outcome.which);
}

void PyEngine::Subscribe(const py::args& targets)
{
    SubscribeOrNot(targets, true);
}

void PyEngine::Unsubscribe(const py::args& targets)
{
    SubscribeOrNot(targets, false);
}

// A name must be exactly "udp" or "tcp". A value that is not a string has to cast to a 32-bit int,
// and its number is handed to the engine as it stands.
void PyEngine::SetPricingProtocol(const py::object& protocol)
{
    enumPricingProtocol chosen = PricingProtocolUDP;
    if (py::isinstance<py::str>(protocol)) {
        const std::string name = protocol.cast<std::string>();
        if (name == "udp") chosen = PricingProtocolUDP;
        else if (name == "tcp") chosen = PricingProtocolTCP;
        else throw py::value_error("the pricing protocol is 'udp' or 'tcp', not '" + name + "'");
    } else {
        chosen = static_cast<enumPricingProtocol>(protocol.cast<int32_t>());
    }
    WithEngine([chosen](CPriceEngineClass& engine) {
        engine.SetPricingProtocol(chosen);
        return true;
    });
}

std::string PyEngine::Status()
{
    const SessionStatusEnums status = WithEngine([](CPriceEngineClass& engine) { return engine.GetSessionStatus(); });
    // There is no default case, so a compiler that checks switches over enums can point out a
    // status added later; until it is handled, it reads as "unknown".
    switch (status) {
    case Connected: return "connected";
    case Disconnected: return "disconnected";
    case Reconnecting: return "reconnecting";
    }
    return "unknown";
}

int32_t PyEngine::ReconnectAttempt()
{
    return WithEngine([](CPriceEngineClass& engine) { return engine.GetReconnectAttempt(); });
}

int32_t PyEngine::ReconnectLimit()
{
    return WithEngine([](CPriceEngineClass& engine) { return engine.GetReconnectAttemptLimit(); });
}

std::optional<FailureInfo> PyEngine::LastFailure()
{
    const FailureInfo failure = WithEngine([](CPriceEngineClass& engine) { return FailureOf(engine); });
    // These are the same four fields DescribeFailure looks at, so a Failure given to Python has a
    // text that is not empty. A refusal counts by its code, not by its text.
    if (failure.refusalCode == 0 && failure.errorText.empty() && failure.httpStatus == 0 && failure.errorNumber == 0)
        return std::nullopt;
    return failure;
}

std::string PyEngine::LogFile()
{
    return WithEngine([](CPriceEngineClass& engine) { return engine.GetAPILogFileName(); });
}

std::shared_ptr<PyStream> PyEngine::OpenStream(const StreamOptions& options)
{
    // The GIL is held from this check through the subscription, so Close cannot start in between
    // and free the feed. That is why neither WithEngine nor m_callLock is needed.
    Open();
    return std::make_shared<PyStream>(m_feed->Subscribe(options.contracts, options.consumer), m_book);
}

std::unique_ptr<NativeCounter> PyEngine::OpenNativeCounter(size_t capacity)
{
    Open();
    // The empty contract list asks for every contract, and both water marks are 0.
    return std::make_unique<NativeCounter>(m_feed->Subscribe({}, ConsumerOptions{capacity, OverflowPolicy::DropOldest, 0, 0}));
}

// Makes the callback thread on first use, so an engine read only through streams has no such
// thread or queue. Check and creation both happen under the GIL, so two setters cannot make two
// threads.
CallbackThread& PyEngine::Callbacks()
{
    Open();
    if (!m_callbacks) {
        // Its own queue, as deep as the feed's callback queue, so callbacks never slow the
        // default stream.
        m_callbacks = std::make_unique<CallbackThread>(m_feed->Subscribe({}, FeedOptions{}.callbackQueue), m_book);
    }
    return *m_callbacks;
}

py::object PyEngine::OnPrice()
{
    // Reading the property does not start the thread, and after a close it gives None instead of
    // raising.
    return m_callbacks ? m_callbacks->OnPrice() : py::none();
}

py::object PyEngine::OnEvent()
{
    return m_callbacks ? m_callbacks->OnEvent() : py::none();
}

void PyEngine::SetOnPrice(py::object callback)
{
    // Checked before Callbacks(), so a wrong value starts no thread. The caller gets the TypeError
    // at the assignment; on the callback thread the failure would only show up as a warning at
    // each event.
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) throw py::type_error("on_price takes a callable or None");
    Callbacks().SetOnPrice(std::move(callback));
}

void PyEngine::SetOnEvent(py::object callback)
{
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) throw py::type_error("on_event takes a callable or None");
    Callbacks().SetOnEvent(std::move(callback));
}

void PyEngine::Close()
{
    // A second call returns at once, even while the first is still at work on another thread.
    if (m_closing) return;
    // Set before anything below releases the GIL, so calls that begin from here on are refused by
    // Open. CancelPendingCalls is then made without m_callLock, since the call it has to end may
    // be holding that lock.
    m_closing = true;
    // CloseAll loops until the set is empty, so its loop ends only because each Close takes its
    // engine out.
    OpenEngines().erase(this);
    // A logon under way ends at once (with 60) rather than holding the close up. Only Close
    // frees the engine, and only one Close runs (m_closing, under the GIL).
    m_engine->CancelPendingCalls();
    // Stop waits with the GIL released, so a callback under way can finish. When Close is called
    // from a callback, the thread cannot join itself: Stop hands it over, and JoinHandedOver
    // leaves the calling thread for a later join.
    if (m_callbacks) m_callbacks->Stop();
    CallbackThread::JoinHandedOver();
    // Declared outside the block below so that it is destroyed after the GIL is back: the thread's
    // state may hold Python objects, and its destructor calls Stop, which expects the GIL.
    std::unique_ptr<CallbackThread> callbacks = std::move(m_callbacks);
    {
        py::gil_scoped_release released;
        // Waits for an engine call under way to leave WithEngine. Calls still queued for the lock
        // then find m_engine null and raise EngineClosedError.
        std::lock_guard<std::mutex> guard(m_callLock);
        // The feed first: it logs the engine off and closes every stream.
        m_feed.reset();
        // The feed was built on this engine and uses it while it shuts down, so the engine has to
        // go second.
        m_engine.reset();
    }
}

// Takes the first engine afresh each time, because Close erases from the set and releases the GIL,
// so other threads may change the set meanwhile and an iterator kept across the call could be
// invalid.
void PyEngine::CloseAll()
{
    while (!OpenEngines().empty()) (*OpenEngines().begin())->Close();
    // Needed even when no engine was open: an engine closed from its own callback has left the
    // set, but its thread may still be waiting to be joined.
    CallbackThread::JoinHandedOver();
}

void BindEngine(py::module_& module)
{
    // Stop joins a thread, so the call guard releases the GIL for its whole length and other
    // Python threads keep running.
    py::class_<NativeCounter>(module, "_NativeCounter", "Prices read by a C++ consumer of the feed.")
        .def_property_readonly("prices", &NativeCounter::Prices, "Prices read so far.")
        .def_property_readonly("dropped", &NativeCounter::Dropped, "Events its queue lost.")
        .def("stop", &NativeCounter::Stop, py::call_guard<py::gil_scoped_release>(), "Stops and joins its thread.");

    py::class_<AccountInfo>(module, "Account", "An account of the user, as the account service lists it.")
        .def_readonly("id", &AccountInfo::id)
        .def_readonly("loss_limit", &AccountInfo::lossLimit, "The loss limit as the account service states it.")
        .def("__repr__", [](const AccountInfo& a) { return "<korvane.Account " + std::to_string(a.id) + ">"; });

    py::class_<FailureInfo>(module, "Failure", "Why the last call of the engine failed.")
        .def_readonly("error_text", &FailureInfo::errorText, "The account service call's failure, as the HTTPS layer saw it.")
        .def_readonly("http_status", &FailureInfo::httpStatus, "The HTTP status that arrived (0: none).")
        .def_readonly("error_number", &FailureInfo::errorNumber, "The system's error number (0: none).")
        .def_readonly("refusal_code", &FailureInfo::refusalCode, "The price server's refusal of the logon (0: none).")
        .def_readonly("refusal_text", &FailureInfo::refusalText, "The text of that refusal.")
        .def("__str__", &DescribeFailure)
        .def("__repr__", [](const FailureInfo& f) { return "<korvane.Failure " + DescribeFailure(f) + ">"; });

    // Held by shared_ptr, as in the contract book, so a Contract that Python keeps stays valid
    // after a later logon refills the book or the engine is closed.
    py::class_<ContractInfo, std::shared_ptr<ContractInfo>>(module, "Contract", "A contract of the account logged on to.")
        .def_property_readonly("id", [](const ContractInfo& c) { return c.contract().getContractID(); })
        .def_property_readonly("name", [](const ContractInfo& c) { return c.contract().getName(); },
                               "The contract in exchange notation, e.g. \"ESH7\".")
        .def_property_readonly("symbol", [](const ContractInfo& c) { return c.contract().getSymbol(); },
                               "The product, e.g. \"ES\".")
        .def_property_readonly("exchange_id", [](const ContractInfo& c) { return c.contract().getExchangeID(); })
        .def_property_readonly("month", [](const ContractInfo& c) { return c.contract().getMonth(); })
        .def_property_readonly("year", [](const ContractInfo& c) { return c.contract().getYear(); })
        .def_property_readonly("price_format", [](const ContractInfo& c) { return static_cast<int>(c.contract().getPriceFormat()); })
        .def_property_readonly("decimals", [](const ContractInfo& c) { return c.contract().getPriceDecimals(); })
        .def_property_readonly("tick_size", [](const ContractInfo& c) { return c.tickSize; },
                               "One tick as a price; 0 for a format the library does not know.")
        .def_property_readonly("tick_value", [](const ContractInfo& c) { return c.contract().getTickValue(); })
        .def("format_price", [](const ContractInfo& c, int32_t ticks) { return c.contract().formatPrice(ticks); },
             py::arg("ticks"), "A price in ticks as text with the contract's decimals.")
        .def("__repr__", [](const ContractInfo& c) {
            return "<korvane.Contract " + std::to_string(c.contract().getContractID()) + " " + c.contract().getName() + ">";
        });

    // The methods carry no GIL-releasing call guard: they read m_closing and Python arguments
    // under the GIL, and WithEngine releases it for the part that can take long.
    py::class_<PyEngine>(module, "_Engine")
        .def(py::init([](const std::string& host, const std::string& vendorToken, const std::string& user,
                         const std::string& password, bool unattended, std::optional<std::vector<int32_t>> contracts,
                         const std::string& policy, size_t capacity, size_t highWater, size_t lowWater) {
                 // The stream options are built as an argument, so a wrong policy or capacity
                 // raises before the PyEngine constructor runs.
                 return std::make_unique<PyEngine>(host, vendorToken, user, password, unattended,
                                                   MakeStreamOptions(std::move(contracts), policy, capacity, highWater, lowWater));
             }),
             py::arg("host"), py::arg("vendor_token"), py::arg("user"), py::arg("password"), py::kw_only(),
             py::arg("unattended") = true, py::arg("contracts") = py::none(), py::arg("policy") = "drop_oldest",
             py::arg("capacity") = 4096, py::arg("high_water") = 0, py::arg("low_water") = 0)
        .def("accounts", &PyEngine::Accounts, "The user's accounts; raises LogonError when the account service refuses.")
        .def("logon", &PyEngine::Logon, py::arg("account") = py::none(),
             "Logs on to the account (the user's first when None) and returns its contracts; raises LogonError.")
        .def("logoff", &PyEngine::LogOff, "Logs off; the engine may log on again.")
        .def("subscribe", &PyEngine::Subscribe,
             "Subscribes contracts given by id, symbol or name, or as Contract objects (or lists of them); raises "
             "SubscribeError with the first refusal, after trying every one.")
        .def("unsubscribe", &PyEngine::Unsubscribe, "Ends the subscriptions, given as for subscribe.")
        .def("set_pricing_protocol", &PyEngine::SetPricingProtocol, py::arg("protocol"),
             "'udp' (prices as datagrams) or 'tcp' (prices on the session's connection).")
        .def_property_readonly("status", &PyEngine::Status, "'connected', 'disconnected' or 'reconnecting'.")
        .def_property_readonly("reconnect_attempt", &PyEngine::ReconnectAttempt,
                               "While reconnecting: the attempt under way, from 1.")
        .def_property_readonly("reconnect_limit", &PyEngine::ReconnectLimit, "The attempts before the session gives up.")
        .def_property_readonly("last_failure", &PyEngine::LastFailure,
                               "Why the last failed call failed, as a Failure; None when nothing has failed.")
        .def_property_readonly("log_file", &PyEngine::LogFile, "The engine's log file.")
        .def_property_readonly("contracts", &PyEngine::Contracts, "The contracts of the account logged on to.")
        .def_property_readonly("stream", &PyEngine::DefaultStream,
                               "The engine's own stream, which events(), next_batch() and aevents() read.")
        .def(
            "open_stream",
            [](PyEngine& engine, std::optional<std::vector<int32_t>> contracts, const std::string& policy, size_t capacity,
               size_t highWater, size_t lowWater) {
                // Its keyword defaults repeat those of the constructor, so a change to one set has
                // to be made in both if streams are to start alike.
                return engine.OpenStream(MakeStreamOptions(std::move(contracts), policy, capacity, highWater, lowWater));
            },
            py::kw_only(), py::arg("contracts") = py::none(), py::arg("policy") = "drop_oldest",
            py::arg("capacity") = 4096, py::arg("high_water") = 0, py::arg("low_water") = 0,
            "Another stream of the feed, with a queue and a policy of its own: 'drop_oldest' loses the oldest "
            "event of a full queue, 'conflate' keeps the latest price of each contract.")
        .def("_native_counter", &PyEngine::OpenNativeCounter, py::arg("capacity") = 65536,
             "A C++ consumer of every contract, counted on a thread of its own (the benchmark's baseline).")
        .def_property("on_price", &PyEngine::OnPrice, &PyEngine::SetOnPrice,
                      "Called with every Price on the engine's callback thread; None for none.")
        .def_property("on_event", &PyEngine::OnEvent, &PyEngine::SetOnEvent,
                      "Called with every SessionEvent on the engine's callback thread; None for none.")
        .def("close", &PyEngine::Close,
             "Stops the callbacks (waiting for one under way), logs off and frees the engine; streams end once "
             "read. Safe to call again.")
        .def_property_readonly("closed", &PyEngine::Closed, "close() has been called.");

    module.def("_close_all", &PyEngine::CloseAll, "Closes every engine still open (the atexit hook).");
    module.def("set_setting", [](const std::string& name, const std::string& value) {
        // Set's false result becomes a ValueError, so a misspelt setting name is reported instead
        // of being ignored.
        if (!LibrarySettings::Set(name, value)) throw py::value_error("no library setting is named " + name);
    }, py::arg("name"), py::arg("value"), "Overrides a library setting (CA_BUNDLE, LOG_FOLDER, ...) for the process.");
    module.def("get_setting", &LibrarySettings::Get, py::arg("name"), "The library setting in force.");
    module.def("setting_names", &LibrarySettings::Names, "The names of the library settings.");
}

} // namespace Korvane::python
