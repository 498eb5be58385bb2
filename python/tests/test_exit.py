"""The interpreter ends cleanly with engines still open: the exit hook closes them before
the library's threads could call into a finalizing interpreter."""

import os
import subprocess
import sys
import textwrap

import pytest

import korvane
from conftest import BOUND

PROLOGUE = """
import threading, time, korvane
sim = korvane.Simulator(prices_per_second=500)
engine = sim.engine(log_folder={log!r})
contract = engine.logon()[0]
"""

SCRIPTS = {
    "callbacks and an iterating thread": """
        seen = threading.Event()
        engine.on_price = lambda price: seen.set()
        reader = threading.Thread(target=lambda: [e for e in engine.events()], daemon=True)
        reader.start()
        engine.subscribe(contract.id)
        assert seen.wait(10)
    """,
    "a thread inside a callback": """
        inside = threading.Event()
        def on_price(price):
            inside.set()
            time.sleep(0.2)
        engine.on_price = on_price
        engine.subscribe(contract.id)
        assert inside.wait(10)
    """,
    "an engine never logged on and a stream kept": """
        idle = korvane.Engine(sim.host, sim.vendor_token, sim.user, sim.password)
        kept = idle.open_stream()
        engine.subscribe(contract.id)
    """,
}


@pytest.mark.parametrize("case", SCRIPTS)
def test_interpreter_exit_with_a_live_engine_is_clean(case, tmp_path):
    script = PROLOGUE.format(log=str(tmp_path)) + textwrap.dedent(SCRIPTS[case]) + "print('leaving')\n"
    environment = dict(os.environ)
    package_folder = os.path.dirname(os.path.dirname(korvane.__file__))
    environment["PYTHONPATH"] = os.pathsep.join(filter(None, [package_folder, environment.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=BOUND * 3,
                          env=environment)
    assert (done.returncode, done.stdout, done.stderr) == (0, "leaving\n", "")
