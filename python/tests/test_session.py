"""Failures as exceptions with their code, text and cause; a lost connection and its return."""

import pytest

import korvane
from conftest import BOUND, first_contracts, is_price, kind_is, read_until


def test_a_wrong_password_raises_logon_error_13_with_its_text(sim):
    credentials = dict(sim.credentials, password="not-" + sim.password)
    with korvane.Engine(**credentials, ca_file=sim.ca_file) as engine:
        with pytest.raises(korvane.LogonError) as raised:
            engine.logon()
        assert engine.status == "disconnected"
    error = raised.value
    assert error.code == 13
    assert error.text and error.text in str(error)
    assert "13" in str(error)
    assert isinstance(error, korvane.KorvaneError)


def test_an_unreachable_account_service_raises_60_with_the_cause(sim):
    # Nothing listens on the address after the price server's.
    host = sim.host.rsplit(".", 1)
    unused = f"{host[0]}.{int(host[1]) + 2}"
    with korvane.Engine(unused, sim.vendor_token, sim.user, sim.password, ca_file=sim.ca_file) as engine:
        with pytest.raises(korvane.LogonError) as raised:
            engine.accounts()
        assert engine.last_failure is not None and engine.last_failure.error_text
    assert raised.value.code == 60
    assert raised.value.cause.startswith("the account list: the account service: ")


def test_a_refused_price_logon_carries_the_servers_code():
    with korvane.Simulator(logon_error_code=67) as sim, sim.engine() as engine:
        with pytest.raises(korvane.LogonError) as raised:
            engine.logon()
        assert engine.last_failure.refusal_code == 67
    assert "refused the logon with 67" in raised.value.cause


@pytest.mark.parametrize("target", [999999, "NOSUCH"])
def test_subscribing_an_unknown_contract_raises_subscribe_error(engine, target):
    known = first_contracts(engine, 1)[0]
    with pytest.raises(korvane.SubscribeError) as raised:
        engine.subscribe(known.id, target)
    assert raised.value.code == 9
    assert raised.value.cause == f"contract {target}"
    # The contract before the unknown one was subscribed all the same.
    read_until(engine.events(timeout=BOUND), lambda e: is_price(e) and e.contract_id == known.id)


def test_a_wrong_argument_is_a_type_error_and_changes_nothing(engine):
    with pytest.raises(TypeError):
        engine.subscribe(first_contracts(engine, 1)[0].id, 1.5)
    with pytest.raises(ValueError):
        engine.set_pricing_protocol("carrier-pigeon")
    with pytest.raises(ValueError):
        engine.open_stream(policy="newest")


@pytest.mark.parametrize("protocol", ["udp", "tcp"])
def test_a_drop_is_told_as_reconnecting_and_reconnected_and_prices_resume(sim, protocol):
    with sim.engine() as engine:
        engine.set_pricing_protocol(protocol)
        contract = engine.logon()[0]
        engine.subscribe(contract.id)
        events = engine.events(timeout=BOUND)
        read_until(events, is_price)
        assert sim.drop().startswith("ok")
        seen = read_until(events, kind_is("reconnected"))
        kinds = [e.kind for e in seen if not is_price(e)]
        assert "disconnected" in kinds and "reconnecting" in kinds
        reconnecting = next(e for e in seen if getattr(e, "kind", "") == "reconnecting")
        assert reconnecting.attempt == 1 and reconnecting.limit == engine.reconnect_limit
        after = read_until(events, lambda e: is_price(e) and not e.snapshot)
        assert after[-1].contract_id == contract.id
        assert engine.status == "connected"
