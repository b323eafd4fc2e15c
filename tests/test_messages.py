"""Every error text is defined once under src/.

A text that several modules raise lives in src/native/include/quib/messages.hpp (C++ reads it
there, Python from quib.exceptions); a text one module raises is a named constant of that module.
A message is a sentence-like literal (three words or more, ending in ".", "!" or "?") that is
defined as a constant (Python: any assignment; C++: a `k...` constant or a messages.hpp entry) or
written into a raise, a throw or a print. Docstrings are not messages, nor are fragments that a
message is glued from (they begin with a space).
"""

import ast
import collections
import os
import re

from tests.conftest import ROOT

SRC = os.path.join(ROOT, "src")


def sentence(text):
    return text[:1].strip() != "" and len(text.split()) >= 3 and text.rstrip()[-1:] in ".!?"


def python_messages(path):
    tree = ast.parse(open(path).read(), path)
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Constant):
            found.append((node.value.value, node.lineno))
        elif isinstance(node, ast.Raise) and node.exc is not None:
            parts = [n for n in ast.walk(node.exc) if isinstance(n, ast.JoinedStr)]
            inside = {id(c) for p in parts for c in ast.walk(p)}
            found += [(n.value, n.lineno) for n in ast.walk(node.exc) if isinstance(n, ast.Constant) and id(n) not in inside]
    return [(text, line) for text, line in found if isinstance(text, str) and sentence(text)]


CPP_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CPP_CONSTANT = re.compile(r'(?:const\s+char\s*\*\s*(?:const\s+)?|std::string\s+)k\w+\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);')
CPP_ENTRY = re.compile(r"\bX\(\w+,\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+)\)")
CPP_RAISED = re.compile(r"(?:\braise|\bthrow\s+[\w:]+|\bpy::print)\s*\(([^;]*);", re.S)


def cpp_messages(path):
    text = re.sub(r"//[^\n]*", "", open(path).read())
    found = []
    for pattern in (CPP_CONSTANT, CPP_ENTRY, CPP_RAISED):
        for match in pattern.finditer(text):
            literals = CPP_LITERAL.findall(match.group(1))
            if pattern is not CPP_RAISED:  # adjacent literals make one text
                literals = ["".join(literals)]
            found += [(s, text.count("\n", 0, match.start()) + 1) for s in literals]
    return [(text, line) for text, line in found if sentence(text)]


def test_no_message_is_defined_twice():
    places = collections.defaultdict(list)
    for dirpath, dirnames, filenames in os.walk(SRC):
        dirnames[:] = [d for d in dirnames if d != "__pycache__"]
        for name in filenames:
            path = os.path.join(dirpath, name)
            if name.endswith(".py"):
                found = python_messages(path)
            elif name.endswith((".cpp", ".hpp")):
                found = cpp_messages(path)
            else:
                continue
            places_of = [(text, f"{os.path.relpath(path, ROOT)}:{line}") for text, line in found]
            for text, where in places_of:
                places[text].append(where)
    assert len(places) > 100  # the scan reads the messages at all
    twice = {text: where for text, where in places.items() if len(where) > 1}
    assert not twice, "messages defined more than once (give them one home):\n" + "\n".join(
        f"{text!r}: {', '.join(where)}" for text, where in sorted(twice.items()))


def test_python_modules_raise_the_shared_texts():
    """The texts Python raises from quib.exceptions are the very ones the C++ modules raise."""
    import quib.exceptions
    from quib import _native

    header = open(os.path.join(SRC, "native", "include", "quib", "messages.hpp")).read()
    entries = {name: re.sub(r'\\(.)', lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), text)  # C escapes undone
               for name, text in re.findall(r'X\((\w+), "((?:[^"\\]|\\.)*)"\)', header)}
    assert entries and {name: getattr(_native.messages, name) for name in entries} == entries
    exported = [name for name in vars(quib.exceptions) if name.isupper()]
    assert exported and all(getattr(quib.exceptions, name) == entries[name] for name in exported)
