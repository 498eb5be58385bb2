"""The Python examples run offline against the simulator and print what they promise."""

import os
import subprocess
import sys

import pytest

import korvane
from conftest import BOUND

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")


def run(script, *arguments, tmp_path):
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(korvane.__file__)),
                       KORVANE_LOG_FOLDER=str(tmp_path))
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *arguments], capture_output=True,
                          text=True, timeout=BOUND * 3, env=environment)


def test_quotes_prints_prices_of_two_contracts(tmp_path):
    done = run("quotes.py", "--simulate", "--seconds", "0.5", tmp_path=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("logged on with ") and lines[1] == "session: connected"
    assert {line.split()[0] for line in lines[2:]} == {"ESH7", "NQH7"}


def test_quotes_without_a_login_says_how_to_give_one(tmp_path):
    done = run("quotes.py", tmp_path=tmp_path)
    assert done.returncode == 2 and "KORVANE_PASSWORD" in done.stderr


@pytest.mark.parametrize("contracts", ["1", "3"])
def test_notebook_frame_summarises_each_contract(tmp_path, contracts):
    done = run("notebook_frame.py", "--seconds", "0.5", "--contracts", contracts, "--rate", "100", tmp_path=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].split()[1:] == ["prices", "in", "0.5", "s"] and int(lines[0].split()[0]) > 0
    assert lines[1].split() == ["prices", "first", "last", "low", "high"]
    assert len(lines) == 3 + int(contracts) + 1
    assert lines[-1].startswith("receive time after exchange time")
