// korvane.Engine: a price engine, its price feed and the engine's default stream, owned by
// one Python object. Every call that may block (the account service, the price server's
// logon, a subscription, the close) runs with the GIL released and under m_callLock, so
// Python threads go on while one logs on, and a close waits for a call under way.
#pragma once

#include "python/src/CallbackThread.h"
#include "python/src/ContractBook.h"
#include "python/src/NativeCounter.h"
#include "python/src/Stream.h"

#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::python {

struct AccountInfo {
    int32_t id = 0;
    std::string lossLimit;
};

// Why the last call failed: the account service's failure and the price server's refusal.
struct FailureInfo {
    std::string errorText;
    long httpStatus = 0;
    int errorNumber = 0;
    int32_t refusalCode = 0;
    std::string refusalText;
};

struct StreamOptions {
    std::vector<int32_t> contracts;  // empty: every contract
    ConsumerOptions consumer;
};

class PyEngine {
public:
    PyEngine(const std::string& host, const std::string& vendorToken, const std::string& user,
             const std::string& password, bool unattended, const StreamOptions& stream);
    ~PyEngine();  // Close
    PyEngine(const PyEngine&) = delete;
    PyEngine& operator=(const PyEngine&) = delete;

    std::vector<AccountInfo> Accounts();
    // Logs on to the account (the first of Accounts when none is given); the contracts.
    std::vector<std::shared_ptr<ContractInfo>> Logon(std::optional<int32_t> account);
    void LogOff();
    // Each target an id, a symbol or name, or a Contract.
    void Subscribe(const pybind11::args& targets);
    void Unsubscribe(const pybind11::args& targets);
    void SetPricingProtocol(const pybind11::object& protocol);

    std::string Status();
    int32_t ReconnectAttempt();
    int32_t ReconnectLimit();
    std::optional<FailureInfo> LastFailure();
    std::string LogFile();
    const std::vector<std::shared_ptr<ContractInfo>>& Contracts() const { return m_book->All(); }

    std::shared_ptr<PyStream> DefaultStream() { return m_stream; }
    std::shared_ptr<PyStream> OpenStream(const StreamOptions& options);
    // The benchmark's C++ baseline: a consumer of every contract read and counted in C++.
    std::unique_ptr<NativeCounter> OpenNativeCounter(size_t capacity);

    pybind11::object OnPrice();
    pybind11::object OnEvent();
    void SetOnPrice(pybind11::object callback);
    void SetOnEvent(pybind11::object callback);

    // Stops the callbacks, logs off, ends the feed (every stream ends once read) and frees the
    // engine. Safe to call again, from any thread, and from a callback.
    void Close();
    bool Closed() const { return m_closing; }

    // Closes every engine still open: the module's atexit hook.
    static void CloseAll();

private:
    // Raises EngineClosedError once Close has begun; with the GIL held.
    void Open() const;
    // Runs fn(engine) with the GIL released and m_callLock held; raises EngineClosedError when
    // the engine went in the meantime. m_engine is read only there and in Close.
    template <typename Fn>
    auto WithEngine(Fn&& fn) -> decltype(fn(std::declval<CPriceEngineClass&>()));
    CallbackThread& Callbacks();
    [[noreturn]] void RaiseFailure(const char* className, enumErrors code, const std::string& about);
    void SubscribeOrNot(const pybind11::args& targets, bool subscribe);

    std::mutex m_callLock;
    bool m_closing = false;  // guarded by the GIL
    std::unique_ptr<CPriceEngineClass> m_engine;  // freed under m_callLock
    std::unique_ptr<PriceFeed> m_feed;
    const std::shared_ptr<ContractBook> m_book = std::make_shared<ContractBook>();
    std::shared_ptr<PyStream> m_stream;
    std::unique_ptr<CallbackThread> m_callbacks;
};

void BindEngine(pybind11::module_& module);

} // namespace Korvane::python
