"""korvane.bus against a real nats-server and a kvbridge gateway on its built-in simulator:
every event reaches two subscriptions with the same bytes and in order, a late subscription
gets the last price of each contract first, and a server that is not there is a clear error."""

import os
import re
import shutil
import socket
import subprocess
import threading
import time
from decimal import Decimal

import pytest

import korvane
import korvane.bus
from conftest import BOUND, is_price

ACCOUNT = 210001  # the simulator's demo account
SYMBOLS = ("ESH7", "NQH7")


def program(variable, name):
    found = os.environ.get(variable) or shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/local/sbin")
    if not found or not os.path.exists(found):
        pytest.skip(f"no {name} ({variable} names it)")
    return found


@pytest.fixture(scope="module")
def nats_url(tmp_path_factory):
    """nats-server -js on a free loopback port with a store of its own, stopped by its pid; it
    runs under timeout, so one a crashed run leaves behind ends by itself."""
    store = tmp_path_factory.mktemp("nats-store")
    server = subprocess.Popen(["timeout", "-s", "KILL", "900", program("KORVANE_NATS_SERVER", "nats-server"), "-js",
                               "-a", "127.0.0.1", "-p", "-1", "-sd", str(store)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    port, output = 0, []
    for line in server.stdout:  # the server's own "ready" line, then its log is drained
        output.append(line)
        if found := re.search(r"Listening for client connections on .*:(\d+)", line):
            port = int(found.group(1))
        if "Server is ready" in line and port:
            break
    drain = threading.Thread(target=server.stdout.read)
    drain.start()
    try:
        assert port, "nats-server did not become ready:\n" + "".join(output)
        yield f"nats://127.0.0.1:{port}"
    finally:
        server.terminate()
        server.wait(timeout=BOUND)
        drain.join(timeout=BOUND)
        server.stdout.close()


def take(subscription, count):
    """The next count events, within the bound."""
    got = []
    deadline = time.monotonic() + BOUND
    while len(got) < count:
        event = subscription.next_event(timeout=max(0.0, deadline - time.monotonic()))
        assert event is not None, f"{len(got)} of {count} events came; the last: {got[-3:]}"
        got.append(event)
    return got


def prices_of(events, symbol):
    return [event.raw for event in events if is_price(event) and event.symbol == symbol]


@pytest.fixture(scope="module")
def published(nats_url, tmp_path_factory):
    """A second of the gateway's session, read by a subscription of every contract and one of
    ESH7, both there before the gateway began; what it published, by its own count."""
    folder = tmp_path_factory.mktemp("kvbridge")
    everything = korvane.bus.subscribe(nats_url, ACCOUNT, last_values=False)
    one = korvane.bus.subscribe(nats_url, ACCOUNT, ["ESH7"], last_values=False)
    with everything, one:
        gateway = subprocess.run([program("KORVANE_KVBRIDGE", "kvbridge"), "--simulate", "--nats", nats_url, *SYMBOLS,
                                  "--duration", "1"], cwd=folder, env=dict(os.environ, KORVANE_LOG_FOLDER=str(folder)),
                                 capture_output=True, text=True, timeout=BOUND * 3)
        assert gateway.returncode == 0, gateway.stderr
        counted = re.findall(r"published (\d+) \((\d+) prices\)", gateway.stderr)
        assert counted, gateway.stderr
        messages, prices = map(int, counted[-1])
        seen = take(everything, messages)
        seen_one = take(one, messages - prices + len(prices_of(seen, "ESH7")))
        assert everything.next_event(timeout=0.1) is None  # nothing beyond what was published
    return seen, seen_one, prices


def test_every_event_reaches_two_subscriptions_in_order_with_the_same_bytes(published):
    seen, seen_one, prices = published
    assert isinstance(seen[0], korvane.SessionEvent) and seen[0].kind == "connected"
    assert sum(map(is_price, seen)) == prices and {event.symbol for event in seen if is_price(event)} == set(SYMBOLS)
    # The one-contract subscription: the same session events and ESH7's prices, byte for byte.
    assert prices_of(seen_one, "ESH7") == prices_of(seen, "ESH7") and not prices_of(seen_one, "NQH7")
    assert [e.kind for e in seen_one if not is_price(e)] == [e.kind for e in seen if not is_price(e)]
    for symbol in SYMBOLS:
        times = [event.exchange_time_ms for event in seen if is_price(event) and event.symbol == symbol]
        assert times == sorted(times)
    # Decimal prices by the price format the headers name (ESH7 in quarters).
    esh7 = next(event for event in seen if is_price(event) and event.symbol == "ESH7")
    assert esh7.last == esh7.last_ticks * Decimal("0.25") and esh7.bid == esh7.bid_ticks * Decimal("0.25")


def test_a_late_subscription_gets_the_last_price_of_each_contract_first(published, nats_url):
    seen, _, _ = published
    joined = time.time_ns()
    with korvane.bus.subscribe(nats_url, ACCOUNT) as late:
        first = take(late, len(SYMBOLS))
        assert late.next_event(timeout=0.2) is None  # the gateway has ended: nothing live follows
    assert {event.symbol: event.raw for event in first} == {symbol: prices_of(seen, symbol)[-1] for symbol in SYMBOLS}
    assert all(event.receive_time_ns < joined for event in first)


def test_a_server_that_is_not_there_is_a_clear_error():
    with socket.socket() as probe:  # a loopback port nothing listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    url = f"nats://127.0.0.1:{port}"
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=re.escape(url)):
        korvane.bus.subscribe(url, ACCOUNT, connect_timeout=0.5)
    assert time.monotonic() - started < BOUND


def test_a_closed_subscription_wakes_its_reader(nats_url):
    subscription = korvane.bus.subscribe(nats_url, ACCOUNT, last_values=False)
    closer = threading.Timer(0.05, subscription.close)
    closer.start()
    assert subscription.next_event(timeout=BOUND) is None and subscription.closed
    closer.join()
    subscription.close()  # again: nothing happens
