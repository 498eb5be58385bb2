// engine.on_price and engine.on_event: one thread of the engine's own reads a feed consumer
// and calls them. It makes its Python thread state once and keeps it for its life, so a call
// costs the GIL and the call, not a new thread state; it holds the GIL only while it calls,
// never while it waits. A callback that raises is reported through warnings and the stream
// goes on.
#pragma once

#include "python/src/ContractBook.h"

#include <korvane/PriceFeed.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <thread>

namespace Korvane::python {

class CallbackThread {
public:
    CallbackThread(FeedConsumer consumer, std::shared_ptr<ContractBook> book);
    // Stops and joins the thread (see Stop).
    ~CallbackThread();

    // With the GIL held. None removes a callback.
    void SetOnPrice(pybind11::object callback);
    void SetOnEvent(pybind11::object callback);
    pybind11::object OnPrice() const;
    pybind11::object OnEvent() const;

    // With the GIL held: no callback starts once this returns. From another thread it waits,
    // with the GIL released, for a callback under way to return and the thread to end; from
    // a callback on the thread itself it cannot, so the thread is handed to the module, which
    // joins it at the next Stop from elsewhere and at exit (JoinHandedOver).
    void Stop();

    // Joins every thread handed over by a Stop from inside a callback; with the GIL held.
    static void JoinHandedOver();

    // What the thread shares with its owner (the consumer, the callbacks, the stop flag).
    struct State;

private:
    std::shared_ptr<State> m_state;
    std::jthread m_thread;
};

} // namespace Korvane::python
