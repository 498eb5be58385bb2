"""Korvane: live futures prices from the Halvex platform in Python.

::

    import korvane
    with korvane.Simulator() as sim, sim.engine() as engine:
        contracts = engine.logon()
        engine.subscribe(contracts[0])
        for event in engine.events(timeout=5):
            print(event)

An Engine logs on, subscribes and gives its prices and session events four ways: the
iterator ``events()``, ``async for`` over ``aevents()``, NumPy batches from ``next_batch()``,
and the callbacks ``on_price`` and ``on_event``. Engines still open when the interpreter ends
are closed by an exit hook.
"""

import atexit as _atexit

from ._errors import CallbackWarning, EngineClosedError, KorvaneError, LogonError, SubscribeError
from ._korvane import (
    EVENT_KINDS,
    Account,
    Contract,
    EventIterator,
    Failure,
    Price,
    SessionEvent,
    Stream,
    StreamCounts,
    _close_all,
    _Engine,
    batch_dtype,
    get_setting,
    set_setting,
    setting_names,
)
from ._sim import Simulator
from ._sim import _stop_all as _stop_simulators

__all__ = [
    "Account", "CallbackWarning", "Contract", "EVENT_KINDS", "Engine", "EngineClosedError", "EventIterator",
    "Failure", "KorvaneError", "LogonError", "Price", "SessionEvent", "Simulator", "Stream", "StreamCounts",
    "SubscribeError", "batch_dtype", "get_setting", "set_setting", "setting_names",
]


class Engine(_Engine):
    """A price engine: log on to an account, subscribe contracts, read prices and session events.

    ``Engine(host, vendor_token, user, password, *, unattended=True, ca_file=None,
    log_folder=None, contracts=None, policy="drop_oldest", capacity=4096, high_water=0,
    low_water=0)``

    ``ca_file`` and ``log_folder`` set the library's CA_BUNDLE and LOG_FOLDER for the process.
    ``contracts``, ``policy`` and the rest shape the engine's own stream (see open_stream).
    A context manager: the end of the ``with`` block closes the engine (logs off, stops the
    callbacks, ends the streams).
    """

    def __init__(self, host, vendor_token, user, password, *, ca_file=None, log_folder=None, **options):
        if ca_file is not None:
            set_setting("CA_BUNDLE", str(ca_file))
        if log_folder is not None:
            set_setting("LOG_FOLDER", str(log_folder))
        super().__init__(host, vendor_token, user, password, **options)

    def events(self, timeout=None):
        """Iterates over the engine's stream (see Stream.events); waits without holding the GIL."""
        return self.stream.events(timeout)

    def next_event(self, timeout=None):
        """The next event of the engine's stream, or None (see Stream.next_event)."""
        return self.stream.next_event(timeout)

    def next_batch(self, n=1024, timeout=None):
        """Up to n events of the engine's stream as a NumPy structured array (see Stream.next_batch)."""
        return self.stream.next_batch(n, timeout)

    def aevents(self):
        """``async for event in engine.aevents()`` in the running event loop (see Stream.aevents)."""
        return self.stream.aevents()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
        return False

    def __repr__(self):
        return "<korvane.Engine closed>" if self.closed else f"<korvane.Engine {self.status}>"


def _at_exit():
    # Before the interpreter ends: no engine thread may call into Python afterwards.
    _close_all()
    _stop_simulators()


_atexit.register(_at_exit)
