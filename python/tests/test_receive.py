"""Logon, then prices through each of the four ways to receive them."""

import asyncio
import datetime
import decimal
import threading
import time

import numpy
import pandas
import pytest

import korvane
from conftest import BOUND, first_contracts, is_price, kind_is, read_until


def check_price(price, contracts):
    by_id = {contract.id: contract for contract in contracts}
    assert price.contract_id in by_id
    contract = by_id[price.contract_id]
    assert price.symbol == contract.name
    # Decimal prices with the contract's decimals, equal to the ticks times the tick size.
    assert isinstance(price.last, decimal.Decimal)
    assert -price.last.as_tuple().exponent == contract.decimals
    assert price.last == decimal.Decimal(contract.format_price(price.last_ticks))
    assert price.bid < price.ask
    assert abs(float(price.bid) - price.bid_ticks * contract.tick_size) < 1e-9
    # Times: the datetime and the integer agree; the price arrived after the exchange stamped it.
    assert price.receive_time_ns >= price.exchange_time_ms * 1_000_000 - 1_000_000_000
    assert price.receive_time == datetime.datetime.fromtimestamp(price.receive_time_ns // 1000 / 1e6, datetime.timezone.utc)
    assert price.exchange_time.tzinfo is datetime.timezone.utc
    # The record as it travelled: id, exchange time and last price at their offsets.
    assert len(price.raw) == 86
    assert int.from_bytes(price.raw[0:4], "little") == price.contract_id
    assert int.from_bytes(price.raw[4:12], "little") == price.exchange_time_ms
    assert int.from_bytes(price.raw[12:16], "little", signed=True) == price.last_ticks


def test_logon_gives_accounts_contracts_and_a_connected_session(sim):
    with sim.engine() as engine:
        assert [account.id for account in engine.accounts()] == sim.accounts
        contracts = engine.logon(sim.accounts[0])
        assert contracts and all(isinstance(contract, korvane.Contract) for contract in contracts)
        assert {"ESH7", "NQH7"} <= {contract.name for contract in contracts}
        assert engine.status == "connected"
        assert engine.reconnect_attempt == 0
        assert engine.last_failure is None
        read_until(engine.events(timeout=BOUND), kind_is("connected"))
    assert engine.closed
    with pytest.raises(korvane.EngineClosedError):
        engine.logon()


@pytest.mark.parametrize("by", ["id", "name", "symbol", "contract"])
def test_iterator_gives_prices_of_the_contracts_subscribed(engine, by):
    wanted = first_contracts(engine)
    targets = {"id": [c.id for c in wanted], "name": [c.name for c in wanted], "symbol": [c.symbol for c in wanted],
               "contract": wanted}[by]
    engine.subscribe(*targets)
    prices = [e for e in read_until(engine.events(timeout=BOUND), lambda e: is_price(e) and e.contract_id == wanted[1].id)
              if is_price(e)]
    for price in prices:
        check_price(price, wanted)
    engine.unsubscribe(*targets)


def test_iterator_ends_when_nothing_comes_within_its_timeout(engine):
    started = time.monotonic()
    assert [e for e in engine.events(timeout=0.2) if is_price(e)] == []
    assert 0.15 < time.monotonic() - started < BOUND


def test_iterator_waits_without_holding_the_gil(engine):
    # While the main thread waits in the iterator, another Python thread keeps running.
    counted = []
    done = threading.Event()

    def count():
        while not done.is_set():
            counted.append(1)
            time.sleep(0.001)

    worker = threading.Thread(target=count)
    worker.start()
    try:
        for _ in engine.events(timeout=0.3):
            pass
    finally:
        done.set()
        worker.join()
    assert len(counted) > 20


def test_next_batch_is_a_structured_array_that_makes_a_frame(engine):
    contract = first_contracts(engine, 1)[0]
    engine.subscribe(contract.id)
    rows = []
    deadline = time.monotonic() + BOUND
    while sum(row["kind"] == 0 for row in rows) < 20 and time.monotonic() < deadline:
        batch = engine.next_batch(1024, timeout=BOUND)
        assert batch.dtype == korvane.batch_dtype()
        rows.extend(batch)
    batch = numpy.array(rows, dtype=korvane.batch_dtype())
    prices = batch[batch["kind"] == 0]
    assert len(prices) >= 20
    assert (prices["contract_id"] == contract.id).all()
    assert (prices["bid"] < prices["ask"]).all()
    # Float prices on the contract's tick grid.
    ticks = prices["last"] / contract.tick_size
    assert numpy.allclose(ticks, numpy.round(ticks))
    sessions = batch[batch["kind"] != 0]
    assert [korvane.EVENT_KINDS[k] for k in sessions["kind"]][:1] == ["connected"]
    assert numpy.isnan(sessions["last"]).all()
    frame = pandas.DataFrame(prices)
    assert list(frame.columns)[:4] == ["contract_id", "kind", "exchange_time", "receive_time"]
    assert str(frame["receive_time"].dtype) == "datetime64[ns]"
    assert (frame["receive_time"].diff().dropna() >= pandas.Timedelta(0)).all()
    assert len(engine.next_batch(0, timeout=0)) == 0


def test_callbacks_run_on_one_thread_and_see_prices_and_events(sim, engine):
    contract = first_contracts(engine, 1)[0]
    prices, events, threads = [], [], set()
    enough = threading.Event()
    told = threading.Event()

    def on_price(price):
        threads.add(threading.get_ident())
        prices.append(price)
        if len(prices) >= 20:
            enough.set()

    def on_event(event):
        threads.add(threading.get_ident())
        events.append(event)
        if event.kind == "risk":
            told.set()

    engine.on_event = on_event
    engine.on_price = on_price
    assert engine.on_price is on_price
    engine.subscribe(contract.id)
    assert enough.wait(BOUND)
    engine.on_price = None
    sim.command("admin trading halts at noon")
    sim.command("risk 0.25")
    assert told.wait(BOUND)
    assert [(e.kind, e.text) for e in events if e.kind == "admin"] == [("admin", "trading halts at noon")]
    assert [(e.account, e.value) for e in events if e.kind == "risk"] == [(sim.accounts[0], 0.25)]
    assert len(threads) == 1 and threading.get_ident() not in threads
    for price in prices[:20]:
        check_price(price, [contract])


@pytest.mark.asyncio
async def test_async_for_inside_the_running_loop(engine):
    # pytest-asyncio runs this coroutine in a loop that is already running, as a notebook does.
    assert asyncio.get_running_loop().is_running()
    contract = first_contracts(engine, 1)[0]
    engine.subscribe(contract.id)
    ticks = 0

    async def tick():
        nonlocal ticks
        while True:
            await asyncio.sleep(0.005)
            ticks += 1

    ticker = asyncio.create_task(tick())
    prices = []

    async def read():
        async for event in engine.aevents():
            if is_price(event):
                prices.append(event)
                if len(prices) >= 20:
                    return

    try:
        await asyncio.wait_for(read(), BOUND)
    finally:
        ticker.cancel()
    assert all(price.contract_id == contract.id for price in prices)
    # The loop went on while the reader waited for prices.
    assert ticks > 3


@pytest.mark.asyncio
async def test_async_for_ends_when_the_engine_closes(sim):
    engine = sim.engine()
    engine.logon()

    first = asyncio.Event()

    async def read_all():
        events = []
        async for event in engine.aevents():
            events.append(event)
            first.set()
        return events

    reader = asyncio.create_task(read_all())
    # The session's connected event comes from its reader thread, maybe after logon returns:
    # the engine is closed once the stream has given it.
    await asyncio.wait_for(first.wait(), BOUND)
    engine.close()
    kinds = [getattr(event, "kind", "price") for event in await asyncio.wait_for(reader, BOUND)]
    assert kinds[0] == "connected"


class Interrupted(Exception):
    pass


def test_a_signal_ends_a_wait_without_a_timeout(engine):
    # Ctrl-C's road: the wait returns to Python in slices, so a signal handler runs and its
    # exception leaves the wait.
    import signal

    def interrupt(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        started = time.monotonic()
        with pytest.raises(Interrupted):
            for _ in engine.events(timeout=None):
                pass
        assert time.monotonic() - started < BOUND
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_a_close_on_another_thread_ends_a_wait_without_a_timeout(engine):
    closer = threading.Timer(0.1, engine.close)
    closer.start()
    try:
        kinds = [getattr(event, "kind", "price") for event in engine.events(timeout=None)]
    finally:
        closer.join()
    assert kinds == ["connected"]
    assert engine.stream.ended
