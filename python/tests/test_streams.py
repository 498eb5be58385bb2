"""Streams of one engine are independent: a slow one loses (or conflates) what it cannot keep
up with, and tells so, while another keeps the full rate."""

import time

import pytest

import korvane
from conftest import BOUND, is_price


def drain(stream, until_quiet=0.05):
    events = []
    while True:
        got = stream.take(4096, until_quiet)
        if not got:
            return events
        events.extend(got)


@pytest.mark.parametrize("policy", ["drop_oldest", "conflate"])
def test_a_slow_stream_loses_while_another_keeps_every_price(engine, sim, policy):
    contracts = engine.contracts[:4]
    slow = engine.open_stream(policy=policy, capacity=8)
    fast = engine.open_stream(capacity=65536)
    sim.set_rate(2000)
    engine.subscribe(contracts)

    # The fast stream is read while the slow one is not, until plenty has gone by.
    fast_prices = []
    deadline = time.monotonic() + BOUND
    while len(fast_prices) < 400 and time.monotonic() < deadline:
        fast_prices.extend(e for e in fast.take(4096, BOUND) if is_price(e))
    engine.unsubscribe(contracts)
    fast_prices.extend(e for e in drain(fast) if is_price(e))
    slow_events = drain(slow)

    assert len(fast_prices) >= 400
    assert fast.counts.dropped == 0 and fast.counts.conflated == 0
    slow_prices = [e for e in slow_events if is_price(e)]
    assert len(slow_prices) <= 2 * 8
    counts = slow.counts
    if policy == "drop_oldest":
        assert counts.dropped > 0
        told = sum(e.count for e in slow_events if getattr(e, "kind", "") == "dropped")
        assert told == counts.dropped
        assert "slow consumer on" in [getattr(e, "kind", "") for e in slow_events]
    else:
        # The latest price of each contract is kept: the slow stream's last price of a
        # contract is the fast stream's last one.
        assert counts.conflated > 0
        last_fast = {p.contract_id: p.raw for p in fast_prices}
        last_slow = {p.contract_id: p.raw for p in slow_prices}
        assert last_slow == {cid: last_fast[cid] for cid in last_slow}
        assert set(last_slow) == {c.id for c in contracts}


def test_a_stream_of_some_contracts_gets_only_theirs(engine):
    wanted, other = engine.contracts[:2]
    only = engine.open_stream(contracts=[wanted.id])
    engine.subscribe(wanted, other)
    seen = set()
    deadline = time.monotonic() + BOUND
    while other.id not in seen and time.monotonic() < deadline:
        seen.update(e.contract_id for e in engine.stream.take(4096, BOUND) if is_price(e))
    engine.unsubscribe(wanted, other)
    assert {e.contract_id for e in drain(only) if is_price(e)} == {wanted.id}


def test_streams_end_once_the_engine_is_closed(sim):
    engine = sim.engine()
    stream = engine.open_stream()
    engine.logon()
    # The session's connected event comes from its reader thread, maybe after logon returns.
    assert getattr(stream.next_event(timeout=BOUND), "kind", "price") == "connected"
    engine.close()
    list(stream.events(timeout=BOUND))  # what was queued before the close; then the stream ends
    assert stream.ended
    assert stream.next_event(timeout=BOUND) is None
    assert len(stream.next_batch(16, timeout=BOUND)) == 0
    engine.close()  # again: nothing happens
    with pytest.raises(korvane.EngineClosedError):
        engine.open_stream()
