#!/usr/bin/python3
"""A minimal Korvane client in Python: log on, subscribe to two symbols, print prices for a few
seconds, log off.

    quotes.py [--tcp] HOST VENDOR_TOKEN USER [--account N] [--seconds S] [SYMBOL ...]
    quotes.py --simulate [--seconds S] [SYMBOL ...]

The password comes from the environment (KORVANE_PASSWORD), never from the command line.
--simulate starts the simulator in this process and logs on to it. Needs the korvane module on
PYTHONPATH (<prefix>/lib/python3/dist-packages).
"""

import argparse
import os
import sys
import time

import korvane


def main():
    parser = argparse.ArgumentParser(description="Print live prices for a few seconds.")
    parser.add_argument("login", nargs="*", help="HOST VENDOR_TOKEN USER (password: KORVANE_PASSWORD)")
    parser.add_argument("--simulate", action="store_true", help="log on to the simulator in this process")
    parser.add_argument("--symbol", action="append", dest="symbols", help="a contract to show (default: the first two)")
    parser.add_argument("--account", type=int, help="the account to log on to (default: the first)")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--tcp", action="store_true", help="prices over the TCP connection instead of UDP")
    options = parser.parse_args()

    simulator = None
    if options.simulate:
        simulator = korvane.Simulator()
        engine = simulator.engine()
    elif len(options.login) == 3 and "KORVANE_PASSWORD" in os.environ:
        host, token, user = options.login
        engine = korvane.Engine(host, token, user, os.environ["KORVANE_PASSWORD"])
    else:
        parser.error("give --simulate, or HOST VENDOR_TOKEN USER with KORVANE_PASSWORD in the environment")

    with engine:
        if options.tcp:
            engine.set_pricing_protocol("tcp")
        try:
            contracts = engine.logon(options.account)
        except korvane.LogonError as error:
            print(f"logon failed: {error.code} {error.text}", file=sys.stderr)
            if error.cause:
                print(f"  {error.cause}", file=sys.stderr)
            return 1
        print(f"logged on with {len(contracts)} contracts; log file {engine.log_file}")
        engine.subscribe(options.symbols or contracts[:2])

        deadline = time.monotonic() + options.seconds
        for event in engine.events(timeout=1.0):
            if isinstance(event, korvane.Price):
                print(f"{event.symbol:8} last {event.last} size {event.last_size}  bid {event.bid} size "
                      f"{event.bid_size}  ask {event.ask} size {event.ask_size}  volume {event.volume}", flush=True)
            else:
                print(f"session: {event.kind} {event.text}".rstrip(), flush=True)
            if time.monotonic() >= deadline:
                break
    if simulator is not None:
        simulator.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
