"""Fixtures of the korvane tests: a simulator in the process and an engine logged on to it.

The module under test is whatever `import korvane` finds: the build tree's python/ folder
under ctest, an installed prefix's dist-packages under scripts/test-python-installed.
"""

import time

import pytest

import korvane

# Generous bounds: a loaded machine never trips one, and a passing test never waits them out.
BOUND = 10.0
RATE = 200.0  # prices a second for each subscribed contract


@pytest.fixture(scope="session", autouse=True)
def log_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("korvane-logs")
    korvane.set_setting("LOG_FOLDER", str(folder))
    return folder


@pytest.fixture
def sim():
    with korvane.Simulator(prices_per_second=RATE) as simulator:
        yield simulator


@pytest.fixture
def engine(sim):
    with sim.engine() as logged_on:
        logged_on.logon()
        yield logged_on


def first_contracts(engine, count=2):
    return engine.contracts[:count]


def read_until(events, predicate, bound=BOUND):
    """Events from the iterable until one meets predicate (returned with those before it)."""
    seen = []
    deadline = time.monotonic() + bound
    for event in events:
        seen.append(event)
        if predicate(event):
            return seen
        if time.monotonic() > deadline:
            break
    raise AssertionError(f"no such event within {bound} s; saw {seen[-5:]}")


def is_price(event):
    return isinstance(event, korvane.Price)


def kind_is(kind):
    return lambda event: isinstance(event, korvane.SessionEvent) and event.kind == kind
