"""korvane.Simulator: the Halvex simulator in this process, for tests, notebooks and demos."""

import math
import os

from . import _simulator


def _replay_files(value):
    """One path or a list of paths, as the list of strings the option holds."""
    if isinstance(value, (str, bytes, os.PathLike)):
        return [os.fsdecode(value)]
    return [os.fsdecode(path) for path in value]


def _replay_speed(value):
    """1, N or "max" as the option's number (0: as fast as the client reads)."""
    if value == "max":
        return 0.0
    if isinstance(value, str) or not (float(value) > 0 and math.isfinite(value)):
        raise ValueError(f"replay_speed must be a number above 0 or 'max', not {value!r}")
    return float(value)


# Options given in a friendlier form than the field holds.
_CONVERSIONS = {"replay": _replay_files, "replay_speed": _replay_speed}


class Simulator:
    """Both servers of the simulator on free loopback addresses, with the demo data set.

    A context manager: it runs from construction until ``stop()`` or the end of the ``with``
    block. Keyword options are the fields of ``korvane._simulator.SimulatorOptions``
    (``prices_per_second``, ``batches``, ``keep_alive_interval_ms``, ``logon_error_code``,
    ``seed``, ``replay``, ``replay_speed``, ``replay_loop``)::

        with korvane.Simulator(prices_per_second=100) as sim, sim.engine() as engine:
            engine.logon()

    ``replay`` (a path or a list of paths) plays recordings of ``kvquote record`` instead of
    the random walk, several merged by receive time: an engine that logs on and subscribes
    the recorded contracts gets their recorded prices, and a recorded disconnect drops its
    connection there. ``replay_speed`` divides the recorded spacing (1, the default: as
    recorded; 10: ten times as fast; ``"max"``: as fast as the engine reads), and
    ``replay_loop=True`` starts again after the end. A recording that cannot be read raises
    RuntimeError with the file and the reason::

        with korvane.Simulator(replay="day.kvrec", replay_speed="max") as sim, sim.engine() as engine:
            engine.subscribe(engine.logon())
    """

    def __init__(self, **options):
        chosen = _simulator.SimulatorOptions()
        for name, value in options.items():
            if name.startswith("_") or not hasattr(chosen, name):
                raise TypeError(f"Simulator() has no option {name!r}")
            setattr(chosen, name, _CONVERSIONS.get(name, lambda same: same)(value))
        self._server = _simulator.Simulator(chosen)
        self._server.start()
        _live.add(self)

    # Where and as whom an engine logs on.
    @property
    def host(self) -> str:
        """The account service's address (the price server is on the next one)."""
        return self._server.host

    @property
    def ca_file(self) -> str:
        """The CA file an engine must trust (Engine(..., ca_file=sim.ca_file))."""
        return self._server.ca_file

    @property
    def vendor_token(self) -> str:
        """The vendor token the account service accepts."""
        return self._server.vendor_token

    @property
    def user(self) -> str:
        """The demo user's login."""
        return self._server.user

    @property
    def password(self) -> str:
        """The demo user's password, made up for this simulator."""
        return self._server.password

    @property
    def accounts(self) -> list:
        """The user's account ids."""
        return self._server.accounts

    @property
    def credentials(self) -> dict:
        """host, vendor_token, user and password, as korvane.Engine takes them."""
        return {"host": self.host, "vendor_token": self.vendor_token, "user": self.user, "password": self.password}

    def engine(self, **options):
        """A korvane.Engine that logs on to this simulator; options go to Engine."""
        from . import Engine

        options.setdefault("ca_file", self.ca_file)
        return Engine(**self.credentials, **options)

    # Faults and control.
    def command(self, line: str) -> str:
        """One control line of the simulator ("help" lists them); the reply."""
        return self._server.command(line)

    def drop(self) -> str:
        """Closes the client's price connection: the engine reconnects."""
        return self.command("drop")

    def silent(self) -> str:
        """Holds the price connection open and stops sending and reading on it."""
        return self.command("silent")

    def kill(self) -> str:
        """Sends the client a system kill."""
        return self.command("kill")

    def set_rate(self, prices_per_second: float) -> str:
        """Prices a second for each subscribed contract from now on."""
        return self.command("rate max" if prices_per_second == float("inf") else f"rate {prices_per_second:g}")

    @property
    def running(self) -> bool:
        """Between construction and stop()."""
        return self._server.running

    def stop(self) -> None:
        """Stops both servers and removes the CA file; safe to call again."""
        _live.discard(self)
        self._server.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.stop()
        return False

    def __repr__(self) -> str:
        state = f"on {self.host}" if self.running else "stopped"
        return f"<korvane.Simulator {state}>"


_live = set()


def _stop_all() -> None:
    for simulator in list(_live):
        simulator.stop()
