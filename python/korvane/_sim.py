"""korvane.Simulator: the Halvex simulator in this process, for tests, notebooks and demos."""

from . import _simulator


class Simulator:
    """Both servers of the simulator on free loopback addresses, with the demo data set.

    A context manager: it runs from construction until ``stop()`` or the end of the ``with``
    block. Keyword options are the fields of ``korvane._simulator.SimulatorOptions``
    (``prices_per_second``, ``batches``, ``keep_alive_interval_ms``, ``logon_error_code``,
    ``seed``)::

        with korvane.Simulator(prices_per_second=100) as sim, sim.engine() as engine:
            engine.logon()
    """

    def __init__(self, **options):
        chosen = _simulator.SimulatorOptions()
        for name, value in options.items():
            if name.startswith("_") or not hasattr(chosen, name):
                raise TypeError(f"Simulator() has no option {name!r}")
            setattr(chosen, name, value)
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
