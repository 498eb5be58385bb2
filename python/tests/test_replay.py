"""korvane.Simulator(replay=...): a recording of kvquote record played back to an engine, which
gets the recorded prices of each contract in their order; bad replay options are refused."""

import csv
import os
import pathlib
import shutil
import subprocess
import time
from decimal import Decimal

import pytest

import korvane
from conftest import BOUND, is_price

SYMBOLS = ("ESH7", "NQH7")


def kvquote():
    found = os.environ.get("KORVANE_KVQUOTE") or shutil.which("kvquote")
    if not found or not os.path.exists(found):
        pytest.skip("no kvquote to record with (KORVANE_KVQUOTE names it)")
    return found


def levels(*pairs):
    return [(Decimal(price), int(size)) for price, size in pairs]


def row_key(row):
    """What a recorded price says, from kvquote export's CSV line."""
    return (int(row["exchange_time_ms"]), Decimal(row["last"]), int(row["last_size"]), int(row["volume"]),
            levels(*((row[f"bid{n}"], row[f"bid{n}_size"]) for n in (1, 2, 3))),
            levels(*((row[f"ask{n}"], row[f"ask{n}_size"]) for n in (1, 2, 3))))


def price_key(price):
    """The same fields, from a korvane.Price."""
    return (price.exchange_time_ms, price.last, price.last_size, price.volume, list(price.bids), list(price.asks))


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """A second of the simulator's prices of two contracts, and what it holds per contract."""
    folder = tmp_path_factory.mktemp("replay")
    path = folder / "session.kvrec"
    environment = dict(os.environ, KORVANE_LOG_FOLDER=str(folder))
    program = kvquote()
    for arguments in (["record", str(path), "--simulate", *SYMBOLS, "--duration", "1"],
                      ["export", str(path), "--csv", str(folder / "session.csv")]):
        done = subprocess.run([program, *arguments], cwd=folder, env=environment, capture_output=True, text=True,
                              timeout=BOUND * 3)
        assert done.returncode == 0, done.stderr
    recorded = {}
    with open(folder / "session.csv", newline="") as exported:
        for row in csv.DictReader(exported):
            if row["snapshot"] == "0":  # the replay leaves out last values the recorder was given
                recorded.setdefault(int(row["contract"]), []).append(row_key(row))
    assert len(recorded) == len(SYMBOLS) and all(recorded.values()), recorded
    return path, recorded


def replayed_prices(sim, count, protocol="tcp"):
    """The first count prices an engine of sim gets, per contract in order of arrival."""
    got = {}
    with sim.engine() as engine:
        # Prices on the session's connection by default: a replay at "max" sends a burst, which
        # as datagrams may overflow the client's receive buffer.
        engine.set_pricing_protocol(protocol)
        engine.subscribe([contract for contract in engine.logon() if contract.name in SYMBOLS])
        deadline = time.monotonic() + BOUND
        for event in engine.events(timeout=BOUND):
            if is_price(event):
                got.setdefault(event.contract_id, []).append(price_key(event))
                count -= 1
                if count == 0:
                    break
            assert time.monotonic() < deadline, f"the replay stopped short: {got}"
    return got


@pytest.mark.parametrize("replay, speed", [(pathlib.Path, "max"), (lambda path: [str(path)], 10)],
                         ids=["path-max", "list-10"])
def test_an_engine_gets_the_recorded_prices_of_each_contract_in_order(recording, replay, speed):
    path, recorded = recording
    with korvane.Simulator(replay=replay(path), replay_speed=speed) as sim:
        got = replayed_prices(sim, sum(map(len, recorded.values())))
    assert got == recorded


def test_a_replay_over_udp_waits_for_the_clients_address_and_loses_no_first_price(recording):
    # Over UDP the server learns where to send only after the logon; a replay that began at
    # once sent its first prices to nobody. At ten times the recorded pace nothing overflows.
    path, recorded = recording
    with korvane.Simulator(replay=str(path), replay_speed=10) as sim:
        got = replayed_prices(sim, sum(map(len, recorded.values())), protocol="udp")
    assert {contract: prices[0] for contract, prices in got.items()} == \
        {contract: prices[0] for contract, prices in recorded.items()}


def test_a_looping_replay_starts_again_after_the_end(recording):
    path, recorded = recording
    with korvane.Simulator(replay=str(path), replay_speed="max", replay_loop=True) as sim:
        got = replayed_prices(sim, 2 * sum(map(len, recorded.values())))
    # The engine may take the second pass's first prices before the first pass's last of the
    # other contract; per contract the order is the recording's, twice.
    assert got == {contract: prices * 2 for contract, prices in recorded.items()}


@pytest.mark.parametrize("speed", ["fast", "10", 0, -1.5, float("inf"), float("nan")])
def test_a_replay_speed_other_than_a_positive_number_or_max_is_refused(recording, speed):
    with pytest.raises(ValueError, match="replay_speed"):
        korvane.Simulator(replay=recording[0], replay_speed=speed)


def test_a_recording_that_cannot_be_read_is_named_in_the_error(recording, tmp_path):
    not_one = tmp_path / "notes.txt"
    not_one.write_text("no recording\n")
    for files, named in (([recording[0], tmp_path / "missing.kvrec"], "missing.kvrec"), ([not_one], "notes.txt")):
        with pytest.raises(RuntimeError, match=named) as raised:
            korvane.Simulator(replay=files)
        assert "loopback" not in str(raised.value)
