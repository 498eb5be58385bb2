"""Callbacks on the engine's callback thread: a raising one, and closing around one."""

import threading
import time

import pytest

import korvane
from conftest import BOUND, first_contracts


def test_a_raising_callback_is_warned_about_and_the_stream_goes_on(engine):
    calls = []
    later = threading.Event()

    def on_price(price):
        calls.append(price)
        if len(calls) <= 2:
            raise ValueError(f"bad price {len(calls)}")
        if len(calls) >= 10:
            later.set()

    with pytest.warns(korvane.CallbackWarning) as warned:
        engine.on_price = on_price
        engine.subscribe(first_contracts(engine, 1)[0].id)
        assert later.wait(BOUND)
        engine.on_price = None
    messages = [str(w.message) for w in warned if w.category is korvane.CallbackWarning]
    assert len(messages) == 2
    assert "on_price" in messages[0] and "bad price 1" in messages[0]


def test_close_waits_for_a_callback_under_way_and_none_starts_after(sim):
    engine = sim.engine()
    engine.logon()
    inside = threading.Event()
    calls = []
    left = []

    def on_price(price):
        calls.append(price)
        inside.set()
        time.sleep(0.2)  # still inside when the main thread closes
        left.append(price)

    engine.on_price = on_price
    engine.subscribe(first_contracts(engine, 1)[0].id)
    assert inside.wait(BOUND)
    engine.close()
    assert len(left) == len(calls) >= 1
    settled = len(calls)
    time.sleep(0.1)
    assert len(calls) == settled
    assert engine.closed and engine.on_price is None


def test_a_callback_may_close_its_engine(sim):
    engine = sim.engine()
    engine.logon()
    calls = []
    closed = threading.Event()

    def on_price(price):
        calls.append(price)
        engine.close()
        closed.set()

    engine.on_price = on_price
    engine.subscribe(first_contracts(engine, 1)[0].id)
    assert closed.wait(BOUND)
    assert engine.closed and len(calls) == 1
    # Another engine's close joins the thread the first one could not join from inside.
    with sim.engine() as other:
        other.logon()
    assert len(calls) == 1


def test_an_engine_dropped_by_python_is_closed(sim):
    engine = sim.engine()
    stream = engine.stream
    engine.logon()
    engine.on_price = lambda price: None
    del engine
    assert [getattr(e, "kind", "price") for e in stream.events(timeout=BOUND)] == ["connected"]
    assert stream.ended
