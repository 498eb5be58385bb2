#!/usr/bin/env python3
"""kvquote record, info and export, and halvex-sim --replay, as a person runs them: a recording
of the built-in simulator ended by SIGINT closes whole; info counts what it holds; the SQLite
export reads back with the sqlite3 program and the CSV with a CSV reader, with the same prices;
a file cut short is read to its last whole chunk; a file that is no recording is refused.

usage: RecordingToolsTest.py KVQUOTE HALVEX_SIM
"""
import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

KVQUOTE = ""
HALVEX_SIM = ""
BOUND = 60  # seconds any one command may take


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=BOUND, **kwargs)


class RecordingTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvrec-test-")
        cls.recording = os.path.join(cls.folder, "day.kvrec")
        # Recorded until SIGINT: the recorder flushes and closes the file whole.
        process = subprocess.Popen([KVQUOTE, "record", cls.recording, "--simulate", "ESH7", "NQH7"], cwd=cls.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for line in process.stderr:
            if line.startswith("kvquote: recording to"):
                break
        # Until the first chunk is on disk (a chunk a second): then prices have been recorded.
        deadline = time.monotonic() + 20
        while size(cls.recording) < 300 and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.02)
        process.send_signal(signal.SIGINT)
        _, rest = process.communicate(timeout=BOUND)
        cls.record_status = process.returncode
        cls.record_summary = rest

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def info(self, path):
        return run(KVQUOTE, "info", path, cwd=self.folder)

    def test_sigint_ends_the_recording_whole(self):
        self.assertEqual(130, self.record_status, self.record_summary)
        self.assertRegex(self.record_summary, r"kvquote: recorded \d+ records, \d+ bytes in 1 file")
        result = self.info(self.recording)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("ends after its last chunk", result.stdout)
        self.assertIn("session: connected 1", result.stdout)
        self.assertRegex(result.stdout, r"ESH7 \(ES, price format \d+\): [1-9]\d* prices")
        self.assertRegex(result.stdout, r"NQH7 \(NQ, price format \d+\): [1-9]\d* prices")

    def prices_in_info(self):
        match = re.search(r"^  prices (\d+) ", self.info(self.recording).stdout, re.M)
        self.assertIsNotNone(match)
        return int(match.group(1))

    def test_the_sqlite_and_csv_exports_hold_the_same_decimal_prices(self):
        db = os.path.join(self.folder, "day.db")
        out = os.path.join(self.folder, "day.csv")
        for args in (["--sqlite", db], ["--csv", out]):
            result = run(KVQUOTE, "export", self.recording, *args)
            self.assertEqual(0, result.returncode, result.stderr)
        prices = self.prices_in_info()

        with open(out, newline="") as file:
            rows = list(csv.DictReader(file))
        self.assertEqual(prices, len(rows))
        for row in rows:
            self.assertRegex(row["last"], r"^\d+\.\d\d$")
            self.assertRegex(row["receive_time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z$")
            self.assertIn(row["name"], ("ESH7", "NQH7"))
            self.assertGreater(int(row["receive_time_ns"]), int(row["exchange_time_ms"]) * 1000000 - 10**9)

        query = ("SELECT receive_time_ns, contract, printf('%.2f', last), printf('%.2f', bid1), printf('%.2f', ask1) "
                 "FROM prices ORDER BY rowid")
        result = run("sqlite3", "-csv", db, query)
        self.assertEqual(0, result.returncode, result.stderr)
        from_sqlite = list(csv.reader(result.stdout.splitlines()))
        from_csv = [[r["receive_time_ns"], r["contract"], r["last"], r["bid1"], r["ask1"]] for r in rows]
        self.assertEqual(from_csv, from_sqlite)
        mode = run("sqlite3", db, "PRAGMA journal_mode")
        self.assertEqual("wal", mode.stdout.strip())
        events = run("sqlite3", db, "SELECT kind FROM events ORDER BY rowid")
        self.assertEqual("connected", events.stdout.split()[0])
        names = run("sqlite3", db, "SELECT name FROM contracts ORDER BY contract")
        self.assertEqual(["ESH7", "NQH7"], sorted(names.stdout.split()))

    def test_a_cut_file_reads_to_its_last_whole_chunk(self):
        with open(self.recording, "rb") as file:
            data = file.read()
        cut = os.path.join(self.folder, "cut.kvrec")
        with open(cut, "wb") as file:
            file.write(data[:-7])
        result = self.info(cut)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertRegex(result.stdout, r"cut short: .*cut\.kvrec: chunk \d+ at byte \d+ is cut short .*read up to byte \d+")
        result = run(KVQUOTE, "export", cut, "--csv", os.path.join(self.folder, "cut.csv"))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("is cut short", result.stderr)

    def test_a_file_that_is_no_recording_is_refused_by_every_tool(self):
        plain = os.path.join(self.folder, "plain.txt")
        with open(plain, "w") as file:
            file.write("time,symbol,last\n" * 10)
        for args in ([KVQUOTE, "info", plain], [KVQUOTE, "export", plain, "--csv", plain + ".csv"],
                     [KVQUOTE, "--simulate", "--replay", plain, "--duration", "1"]):
            result = run(*args, cwd=self.folder)
            self.assertNotEqual(0, result.returncode, args)
            self.assertIn("not a recording (wrong magic number)", result.stderr, args)
        result = run(HALVEX_SIM, "--replay", plain, stdin=subprocess.DEVNULL, cwd=self.folder)
        self.assertEqual(1, result.returncode)
        self.assertIn("not a recording (wrong magic number)", result.stderr)

    def test_halvex_sim_refuses_a_speed_it_does_not_know(self):
        result = run(HALVEX_SIM, "--replay", self.recording, "--speed", "fast", stdin=subprocess.DEVNULL, cwd=self.folder)
        self.assertEqual(2, result.returncode)
        self.assertIn("--speed takes 1, a number above 0 or max", result.stderr)


if __name__ == "__main__":
    KVQUOTE, HALVEX_SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
