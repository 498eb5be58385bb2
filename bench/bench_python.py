#!/usr/bin/python3
"""Prices a second reaching Python, three ways (a callback, the iterator, next_batch), each
beside a C++ consumer of the same feed in the same process over the same seconds.

    bench_python [--seconds S] [--contracts N] [--protocol tcp|udp]

The simulator in the process floods every subscribed contract as fast as the client reads.
Every way reads a stream of its own (a queue of 65536, dropping the oldest when Python falls
behind), so a slow way loses prices rather than slowing the feed, and the C++ consumer shows
the feed's own rate. The aim: next_batch keeps up with the C++ consumer at 1 million prices
a second.

A second table says where the time goes: the cost of each way for one price in Python, read
from a backlog that is already queued (the flood paused), so no wait is counted.
"""

import argparse
import sys
import time

import korvane

AIM_RATE = 1_000_000


def measure(engine, counter, seconds, read):
    before = counter.prices
    started = time.perf_counter()
    prices = read(seconds)
    elapsed = time.perf_counter() - started
    return prices / elapsed, (counter.prices - before) / elapsed


def by_callback(engine):
    def read(seconds):
        count = [0]

        def on_price(price):
            count[0] += 1

        engine.on_price = on_price
        time.sleep(seconds)
        engine.on_price = None
        return count[0]

    return read


def by_iterator(engine):
    def read(seconds):
        stream = engine.open_stream(capacity=65536)
        prices = 0
        deadline = time.perf_counter() + seconds
        for event in stream.events(timeout=1.0):
            prices += 1
            if prices % 4096 == 0 and time.perf_counter() >= deadline:
                break
        return prices

    return read


def by_batch(engine):
    def read(seconds):
        stream = engine.open_stream(capacity=65536)
        prices = 0
        deadline = time.perf_counter() + seconds
        while time.perf_counter() < deadline:
            batch = stream.next_batch(4096, timeout=1.0)
            prices += int((batch["kind"] == 0).sum())
        return prices

    return read


BACKLOG = 200_000


def backlog(engine, contracts):
    """A stream holding about BACKLOG events, with the flood paused."""
    stream = engine.open_stream(capacity=BACKLOG * 2)
    deadline = time.monotonic() + 10
    while stream.counts.queued < BACKLOG and time.monotonic() < deadline:
        time.sleep(0.005)
    engine.unsubscribe(contracts)
    return stream


def cost(engine, contracts, consume):
    stream = backlog(engine, contracts)
    started = time.perf_counter()
    count = consume(stream)
    elapsed = time.perf_counter() - started
    engine.subscribe(contracts)
    return elapsed / count * 1e9


def iterate(stream):
    count = 0
    for _ in stream.events(timeout=0):
        count += 1
    return count


def take_only(stream):
    count = 0
    while True:
        events = stream.take(4096, 0)
        if not events:
            return count
        count += len(events)


def decimal_prices(stream):
    count = 0
    for event in stream.events(timeout=0):
        if isinstance(event, korvane.Price):
            event.last
        count += 1
    return count


def batches(stream):
    count = 0
    while True:
        batch = stream.next_batch(4096, 0)
        if not len(batch):
            return count
        count += len(batch)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--contracts", type=int, default=8)
    parser.add_argument("--protocol", choices=["tcp", "udp"], default="tcp")
    options = parser.parse_args()
    # NumPy is imported on the first next_batch; not in the middle of a measurement.
    korvane.batch_dtype()

    with korvane.Simulator(prices_per_second=float("inf"), batches=True) as sim, sim.engine() as engine:
        engine.set_pricing_protocol(options.protocol)
        contracts = engine.logon()[: options.contracts]
        counter = engine._native_counter()
        engine.subscribe(contracts)
        # Until the flood has started.
        deadline = time.monotonic() + 10
        while counter.prices < 10000 and time.monotonic() < deadline:
            time.sleep(0.01)

        print(f"{len(contracts)} contracts over {options.protocol}, {options.seconds:g} s a way")
        print(f"{'way':12} {'Python prices/s':>16} {'C++ prices/s':>14} {'Python/C++':>11}")
        figures = {}
        for name, way in [("callback", by_callback), ("iterator", by_iterator), ("next_batch", by_batch)]:
            python_rate, native_rate = measure(engine, counter, options.seconds, way(engine))
            figures[name] = (python_rate, native_rate)
            print(f"{name:12} {python_rate:16,.0f} {native_rate:14,.0f} {python_rate / native_rate:11.2f}")
        counter.stop()

        print(f"where the time goes: ns a price in Python, from a backlog of {BACKLOG:,}")
        for name, consume in [("iterator (object and loop)", iterate), ("take (objects only)", take_only),
                              ("iterator reading price.last", decimal_prices), ("next_batch (rows)", batches)]:
            print(f"  {name:30} {cost(engine, contracts, consume):8.0f}")

    python_rate, native_rate = figures["next_batch"]
    kept_up = python_rate >= 0.95 * native_rate
    met = kept_up and native_rate >= AIM_RATE
    print(f"aim: next_batch keeps up with the C++ consumer at {AIM_RATE:,} prices/s: "
          f"{'met' if met else 'not met'}, higher is better "
          f"(next_batch {python_rate:,.0f}/s, C++ {native_rate:,.0f}/s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
