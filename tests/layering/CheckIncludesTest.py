#!/usr/bin/env python3
"""scripts/check-includes against small trees of its own: each case writes one include into a
tree that is otherwise clean, and the check must pass or fail on it, naming the line.

usage: CheckIncludesTest.py <path of scripts/check-includes>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

# A clean tree: a public engine header, a session header, a platform source and a test.
TREE = {
    "engine/CMakeLists.txt": "korvane_public_headers(PriceEngine.h)\n",
    "engine/PriceEngine.h": "#pragma once\n",
    "engine/Subscriptions.h": '#pragma once\n#include "session/Dispatch.h"\n',
    "session/Dispatch.h": "#pragma once\n#include <string>\n",
    "transport/Frames.h": "#pragma once\n",
    "platform/Socket.cpp": "#include <sys/socket.h>\n",
    "tests/common/Kit.h": "#pragma once\n",
    "feed/FeedCore.h": "#pragma once\n#include <korvane/PriceEngine.h>\n",
}

# (name, file, include line, the check passes, what its report says)
CASES = [
    ("an upward include in angle brackets", "session/Up.cpp", "#include <engine/Subscriptions.h>", False,
     "session/Up.cpp:1: <engine/Subscriptions.h>: session/ may not use engine/"),
    ("an upward include in quotes", "session/Up.cpp", '#include "engine/Subscriptions.h"', False,
     "session/ may not use engine/"),
    ("a layer skipped in angle brackets", "engine/Skip.cpp", "#include <transport/Frames.h>", False,
     "engine/ may not use transport/"),
    ("a downward include in angle brackets", "session/Down.cpp", "#include <transport/Frames.h>", True, ""),
    ("an angle-bracket include of ours that names no file", "session/Gone.cpp", "#include <transport/Gone.h>",
     False, "resolves to no file"),
    ("a public header by its installed name", "session/Public.cpp", "#include <korvane/PriceEngine.h>", False,
     "session/ may not use engine/"),
    ("a standard header", "session/Std.cpp", "#include <vector>", True, ""),
    ("an operating-system header outside platform/", "session/Os.cpp", "#include <sys/socket.h>", False,
     "operating-system header outside platform/"),
    ("the test kit in angle brackets from a test", "tests/KitUser.cpp", "#include <common/Kit.h>", True, ""),
    ("an internal header in angle brackets from a client", "examples/main.cpp", "#include <engine/PriceEngine.h>",
     False, "a client includes public headers only"),
    ("a public header from a client", "examples/main.cpp", "#include <korvane/PriceEngine.h>", True, ""),
    ("the engine's public header from the feed", "feed/Feed.cpp", "#include <korvane/PriceEngine.h>", True, ""),
    ("an internal engine header from the feed", "feed/Feed.cpp", '#include "engine/Subscriptions.h"', False,
     "feed/ uses engine/ through its public headers only"),
    ("the session from the feed", "feed/Feed.cpp", '#include "session/Dispatch.h"', False,
     "feed/ may not use session/"),
    ("the feed from the engine", "engine/Up.cpp", '#include "feed/FeedCore.h"', False, "engine/ may not use feed/"),
]


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def write_tree(root, files):
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


class CheckIncludesTest(unittest.TestCase):
    def test_the_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, TREE)
            code, report = run_check(root)
            self.assertEqual(code, 0, report)

    def test_each_include_is_judged_by_the_layers(self):
        for name, relative, line, passes, says in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**TREE, relative: line + "\n"})
                code, report = run_check(root)
                self.assertEqual(code == 0, passes, report)
                self.assertIn(says, report)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
