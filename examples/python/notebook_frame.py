#!/usr/bin/python3
"""A minute of prices into a pandas DataFrame, as a notebook cell would do it.

    notebook_frame.py [--seconds S] [--contracts N]

It starts the simulator in this process (pass --host/--token/--user and KORVANE_PASSWORD for a
real account service), streams the first N contracts, reads NumPy batches, and makes one
DataFrame of them at the end: one row a price, times as datetime64, prices as floats. In a
notebook, run the body of collect() in a cell, then look at `frame`.
"""

import argparse
import os
import sys
import time

import numpy
import pandas

import korvane


def collect(engine, seconds):
    """Every price of the engine's stream for the given seconds, as one DataFrame."""
    batches = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        batch = engine.next_batch(4096, timeout=min(1.0, max(0.0, deadline - time.monotonic())))
        batches.append(batch[batch["kind"] == 0])  # prices only; session events have kind != 0
    prices = numpy.concatenate(batches) if batches else numpy.empty(0, korvane.batch_dtype())
    frame = pandas.DataFrame(prices)
    names = {contract.id: contract.name for contract in engine.contracts}
    frame.insert(0, "symbol", frame["contract_id"].map(names))
    return frame


def main():
    parser = argparse.ArgumentParser(description="Stream prices into a DataFrame.")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--contracts", type=int, default=4)
    parser.add_argument("--rate", type=float, default=50.0, help="the simulator's prices a second per contract")
    parser.add_argument("--host")
    parser.add_argument("--token")
    parser.add_argument("--user")
    options = parser.parse_args()

    simulator = None
    if options.host:
        engine = korvane.Engine(options.host, options.token, options.user, os.environ.get("KORVANE_PASSWORD", ""))
    else:
        simulator = korvane.Simulator(prices_per_second=options.rate)
        engine = simulator.engine()
    with engine:
        contracts = engine.logon()
        engine.subscribe(contracts[: options.contracts])
        frame = collect(engine, options.seconds)
    if simulator is not None:
        simulator.stop()

    print(f"{len(frame)} prices in {options.seconds:g} s")
    if len(frame):
        summary = frame.groupby("symbol").agg(prices=("last", "size"), first=("last", "first"), last=("last", "last"),
                                             low=("last", "min"), high=("last", "max"))
        print(summary.to_string())
        latency = (frame["receive_time"] - frame["exchange_time"]).dt.total_seconds() * 1000
        print(f"receive time after exchange time: median {latency.median():.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
