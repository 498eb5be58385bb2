"""What ships: the stubs describe the module as it is, every public member has a docstring,
the package lies where it is imported from, and the README's example runs."""

import ast
import os
import subprocess
import sys

import korvane
from conftest import BOUND

PACKAGE = os.path.dirname(korvane.__file__)
README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
MARKER = "<!-- the Python snippet: python/tests runs it as it stands -->"


def stub_tree():
    with open(os.path.join(PACKAGE, "__init__.pyi"), encoding="utf-8") as stubs:
        return ast.parse(stubs.read())


def stub_members():
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef):
            yield node.name, None
            for item in node.body:
                # Annotated names of an exception are its instance's, set by its constructor.
                name = getattr(item, "name", None) or getattr(getattr(item, "target", None), "id", None)
                if isinstance(item, ast.AnnAssign) and node.name.endswith("Error"):
                    continue
                if name and not name.startswith("__"):
                    yield node.name, name
        elif isinstance(node, ast.FunctionDef):
            yield None, node.name


def test_the_stubs_and_the_module_agree():
    stubbed = set(stub_members())
    for owner, name in stubbed:
        if name is None:
            assert isinstance(getattr(korvane, owner, None), type), f"{owner} is in the stubs, not in the module"
            continue
        holder = korvane if owner is None else getattr(korvane, owner)
        assert hasattr(holder, name), f"{owner}.{name} is in the stubs, not in the module"
    stubbed_classes = {owner for owner, _ in stubbed if owner}
    for name in korvane.__all__:
        value = getattr(korvane, name)
        if isinstance(value, type) and not issubclass(value, (Exception, Warning)):
            assert name in stubbed_classes, f"{name} has no stub"
            for member in dir(value):
                if not member.startswith("_") and not callable(getattr(object, member, None)):
                    assert (name, member) in stubbed, f"{name}.{member} has no stub"
    assert os.path.isfile(os.path.join(PACKAGE, "py.typed"))


def test_every_public_callable_has_a_docstring():
    for name in ["Engine", "Stream", "Simulator"]:
        cls = getattr(korvane, name)
        for member in dir(cls):
            if member.startswith("_"):
                continue
            attribute = getattr(cls, member)
            if callable(attribute) or isinstance(attribute, property):
                assert (attribute.__doc__ or "").strip(), f"{name}.{member} has no docstring"


def test_the_readme_example_runs_offline(tmp_path):
    with open(README, encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    start = lines.index(MARKER) + 1
    code = []
    for line in lines[start:]:
        if line.startswith("    ") or (not line.strip() and code):
            code.append(line[4:])
        elif line.strip() and code:
            break
    assert 0 < len([line for line in code if line.strip()]) <= 5
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE), KORVANE_LOG_FOLDER=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", "\n".join(code)], capture_output=True, text=True, timeout=BOUND * 3,
                          env=environment, cwd=os.path.dirname(README))
    assert done.returncode == 0, done.stderr
    printed = done.stdout.splitlines()
    assert len(printed) == 10 and printed[0] == "<korvane.SessionEvent connected>"
    assert all(line.startswith("<korvane.Price ") for line in printed[1:])
