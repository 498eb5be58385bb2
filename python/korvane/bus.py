"""korvane.bus: one account's prices and session events from the bus, with no logon of its own.

A kvbridge gateway holds the price session and publishes every event to NATS (docs/bus.md);
``subscribe`` reads them back as the same ``korvane.Price`` and ``korvane.SessionEvent``
objects an engine gives, through the consumer ``kvquote --nats`` reads with::

    import korvane.bus
    with korvane.bus.subscribe("nats://127.0.0.1:4222", 210001, ["ESH7", "NQH7"]) as prices:
        for event in prices.events(timeout=5):
            print(event)

With the gateway's JetStream stream (kvbridge without ``--core``) the first prices are the
last one of every contract the stream keeps, then the live ones (``last_values=False``: live
ones alone). Session events are heard from when the subscription begins. A price's symbol,
decimals and tick size come from the message's headers.
"""

from typing import Iterator, Optional, Sequence, Union

from . import _bus
from ._korvane import Price, SessionEvent, _BusEvents

Event = Union[Price, SessionEvent]


class Subscription:
    """The events of one account off the bus; an iterator and a context manager.

    Events wait in a queue of ``capacity``; a reader that falls behind loses the oldest and
    reads a ``dropped`` SessionEvent with their count in their place.
    """

    def __init__(self, url: str, account: int, symbols: Optional[Sequence[str]] = None, *, last_values: bool = True,
                 connect_timeout: float = 2.0, capacity: int = 65536):
        self._events = _BusEvents()
        self._link = _bus.Subscription(url, int(account), list(symbols or []), last_values,
                                       int(connect_timeout * 1000), capacity)

    def next_event(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; None after timeout seconds (None: wait for one) or once closed."""
        fields = self._link.next(timeout)
        return None if fields is None else self._events.make(fields)

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Events until none comes within timeout seconds (None: until closed)."""
        while (event := self.next_event(timeout)) is not None:
            yield event

    def __iter__(self) -> Iterator[Event]:
        return self.events()

    @property
    def counts(self) -> dict:
        """received, malformed, unknown (kinds skipped), dropped_by_nats, dropped (this queue's),
        connected, reconnects and url."""
        return self._link.counts

    @property
    def closed(self) -> bool:
        return self._link.closed

    def close(self) -> None:
        """Leaves the subjects and the server; a reader waiting wakes with None. Safe to call again."""
        self._link.close()

    def __enter__(self) -> "Subscription":
        return self

    def __exit__(self, *exc_info) -> bool:
        self.close()
        return False


def subscribe(url: str, account: int, symbols: Optional[Sequence[str]] = None, **options) -> Subscription:
    """The prices of the contracts named (``"ESH7"``; None: every contract) and the session
    events of account, from the NATS servers of url (``"nats://a:4222,nats://b:4222"``).

    Options: ``last_values`` (True), ``connect_timeout`` (seconds, 2), ``capacity`` (65536).
    A server that cannot be reached raises RuntimeError with the reason.
    """
    return Subscription(url, account, symbols, **options)
