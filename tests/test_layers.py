"""Which module may use which, held against the code.

The house stands in layers; a module links to its own layer or to one below, never above:

    kernels      plain C++ over arrays (src/native/kernels, include/quib/kernels)
    boundaries   the kernels' Python boundaries (*_py.hpp, bind/, quib._native) and the pybind11
                 helpers they stand on (py.hpp, args.hpp, link.hpp, messages.hpp ...)
    companions   the Python foundation: exceptions, utils, plots, metrics, the config lists, the
                 diagnosers' base and utilities, the lazy namespace faces
    kits         the C++ kits that bind companion names into the module using them (desk,
                 comparator, wrapper, panel) or build its classes (pyclass): they stand on the
                 companions, in a tree of their own (src/kits/include/quib/kit)
    domain       diagnosers, models, explainers, data modules, the model configuration sheet
    desks        the workflow APIs (quib.workflow.*) and quib.verdictprobe
    dashboards   the panels (quib.dashboard.*) and the tag-input widget; a panel is handed its API
                 object and never imports a workflow module (the dashboard package face and its
                 companions quib.dashboard.utils and quib.dashboard.component are companions, so
                 that the panel kit can bind them)

Desks and panels skip no layer on the way down: they include no kernel header and no kernel
boundary, but reach the kernels through the modules below them.

A link is a C++ include (a module's link header beside its source, src/quib/a/b.hpp, is how a C++
module takes names from another) or a Python import. The table below places a new module by its
path, so quib.data.*, quib.diagnoser.fairness or quib.workflow.paritydesk.* need no new row.
"""

import ast
import json
import os
import re
import subprocess
import sys

import pytest

from tests.conftest import ROOT

SRC = os.path.join(ROOT, "src")
NATIVE = os.path.join(SRC, "native")
INCLUDE = os.path.join(NATIVE, "include")
# Every header of the kits' tree (#include <quib/kit/...>) is a kit, and every header of
# src/native/include/quib/ that is not a kernel is a boundary or one of the helpers the boundaries
# include (py.hpp, args.hpp, link.hpp, messages.hpp ...): a kit left there is a boundary that links
# up to the companions, and shows below.
KITS = os.path.join(SRC, "kits")
KIT_INCLUDE = os.path.join(KITS, "include")

LAYERS = ("kernels", "boundaries", "companions", "kits", "domain", "desks", "dashboards")
RANK = {name: i for i, name in enumerate(LAYERS)}

# Modules by dotted name: "x" is the module x itself, "x.*" every module below x. The most
# specific row wins (an exact name, then the longest prefix); a new module at the package's root
# (quib.bucketing, quib.distances, quib.checks ...) is a companion unless a row says otherwise.
MODULE_LAYERS = {
    "quib": "companions",
    "quib._native": "boundaries",
    "quib._native.*": "boundaries",
    "quib._lazy": "companions",
    "quib.exceptions": "companions",
    "quib.messages": "companions",
    "quib.utils": "companions",
    "quib.plots": "companions",
    "quib.plotlayout": "companions",
    "quib.metrics": "companions",
    "quib.config": "companions",
    "quib.config.other_configs": "companions",
    "quib.config.*": "domain",
    "quib.diagnoser": "companions",
    "quib.diagnoser.base": "companions",
    "quib.diagnoser.utils": "companions",
    "quib.diagnoser._distance": "companions",
    "quib.diagnoser.*": "domain",
    "quib.explainer": "companions",
    "quib.explainer.*": "domain",
    "quib.models": "domain",
    "quib.models.*": "domain",
    "quib.data": "companions",
    "quib.data.*": "domain",
    "quib.workflow": "desks",
    "quib.workflow.*": "desks",
    "quib.verdictprobe": "desks",
    "quib.segmentation": "domain",
    "quib.*": "companions",
    "quib.dashboard": "companions",
    "quib.dashboard.utils": "companions",
    "quib.dashboard.component": "companions",
    "quib.dashboard.*": "dashboards",
}

def module_layer(module):
    if module in MODULE_LAYERS:
        return MODULE_LAYERS[module]
    parts = module.split(".")
    for n in range(len(parts) - 1, 0, -1):
        row = ".".join(parts[:n]) + ".*"
        if row in MODULE_LAYERS:
            return MODULE_LAYERS[row]
    raise AssertionError(f"{module} has no layer: add it to MODULE_LAYERS in tests/test_layers.py")


def rel(path):
    return os.path.relpath(path, ROOT)


def module_of(path):
    """The dotted module a file of src/quib belongs to (a link header belongs to the module whose
    source it stands beside; the parts of a module under a folder of its name belong to it too),
    quib._native for src/native/_native.cpp and bind/, None for the other native files."""
    r = os.path.relpath(path, SRC).replace(os.sep, "/")
    if r == "native/_native.cpp" or r.startswith("native/bind/"):
        return "quib._native"
    if not r.startswith("quib/"):
        return None
    stem = r.rsplit(".", 1)[0]
    parts = stem.split("/")
    if parts[-1] == "__init__":
        parts.pop()
    owner = part_of(path)
    return owner if owner else ".".join(parts)


def part_of(path):
    """The module whose parts a header under a folder of its name is (src/quib/a/b/c.hpp beside
    src/quib/a/b.cpp is a part of quib.a.b), else None."""
    r = os.path.relpath(path, SRC).replace(os.sep, "/")
    if not (r.startswith("quib/") and r.endswith(".hpp")):
        return None
    parts = r.rsplit(".", 1)[0].split("/")
    for i in range(len(parts) - 1, 1, -1):
        if os.path.exists(os.path.join(SRC, *parts[:i]) + ".cpp"):
            return ".".join(parts[:i])
    return None


def inside(path, folder):
    return not os.path.relpath(path, folder).startswith("..")


def layer_of(path):
    if inside(path, KITS):
        return "kits"
    if inside(path, NATIVE):
        r = os.path.relpath(path, NATIVE).replace(os.sep, "/")
        return "kernels" if r.startswith(("kernels/", "include/quib/kernels/")) else "boundaries"
    return module_layer(module_of(path))


def sources():
    """Every C++ and Python source of src/quib, src/native and the kits."""
    out = []
    for top in (os.path.join(SRC, "quib"), NATIVE, KITS):
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = [d for d in dirnames if d != "__pycache__"]
            out += [os.path.join(dirpath, f) for f in filenames if f.endswith((".py", ".cpp", ".hpp"))]
    return sorted(out)


def module_file(module):
    """The file that defines a dotted module of this tree, or None (a third-party module)."""
    if module == "quib._native":
        return os.path.join(NATIVE, "_native.cpp")
    if module != "quib" and not module.startswith("quib."):
        return None
    base = os.path.join(SRC, *module.split("."))
    for candidate in (base + ".py", base + ".cpp", os.path.join(base, "__init__.py")):
        if os.path.exists(candidate):
            return candidate
    return None


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def cpp_links(path):
    """The files a C++ source includes from this tree; an include that names no file of the tree
    (a library's) is no link, one that could name two is refused."""
    text = open(path).read()
    out = []
    for kind, name in INCLUDE_RE.findall(text):
        found = [p for p in (os.path.join(d, name) for d in (INCLUDE, KIT_INCLUDE, SRC)) if os.path.exists(p)]
        if kind == '"':
            local = os.path.join(os.path.dirname(path), name)
            found = [local] if os.path.exists(local) else found
        assert len(found) <= 1, f"{rel(path)}: <{name}> names both {[rel(p) for p in found]}"
        out += [os.path.normpath(p) for p in found]
    return out


def python_links(path):
    """The modules of this tree a Python source imports, at load time or inside a function."""
    module = module_of(path)
    package = module if path.endswith("__init__.py") else module.rpartition(".")[0]
    out = []
    for node in ast.walk(ast.parse(open(path).read(), path)):
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                anchor = package.split(".")[: len(package.split(".")) - node.level + 1]
                base = ".".join(anchor + ([base] if base else []))
            # `from package import name` links to the submodule when name is one.
            names = [f"{base}.{a.name}" if module_file(f"{base}.{a.name}") else base for a in node.names]
        else:
            continue
        out += [f for f in map(module_file, names) if f]
    return out


def links(path):
    return cpp_links(path) if path.endswith((".cpp", ".hpp")) else python_links(path)


@pytest.fixture(scope="module")
def link_table():
    return {path: links(path) for path in sources()}


def test_links_point_down(link_table):
    """(a) No include or import reaches a higher layer, and no panel imports a workflow module."""
    wrong = []
    for path, targets in link_table.items():
        for target in targets:
            if RANK[layer_of(target)] > RANK[layer_of(path)]:
                wrong.append(f"{rel(path)} ({layer_of(path)}) -> {rel(target)} ({layer_of(target)})")
            source_module, target_module = module_of(path) or "", module_of(target) or ""
            if source_module.startswith("quib.dashboard") and target_module.startswith("quib.workflow"):
                wrong.append(f"{rel(path)} -> {rel(target)}: a panel is handed its API object")
    assert not wrong, "links to a higher layer:\n" + "\n".join(wrong)


def kernel_boundary(path, link_table):
    """A boundary that hands a kernel to Python: quib._native, or a header that includes a kernel
    header itself (a family's <f>_py.hpp and the array, pool and metric helpers they share)."""
    return layer_of(path) == "boundaries" and (module_of(path) == "quib._native" or any(
        layer_of(target) == "kernels" for target in link_table.get(path, ())))


def skipped_layers(link_table):
    """The links of a desk or a panel that go straight to a kernel header or a kernel boundary."""
    wrong = []
    for path, targets in link_table.items():
        if layer_of(path) in ("desks", "dashboards"):
            wrong += [f"{rel(path)} -> {rel(target)}" for target in targets
                      if layer_of(target) == "kernels" or kernel_boundary(target, link_table)]
    return wrong


def test_desks_and_panels_reach_no_kernel_directly(link_table):
    """A desk or a panel computes nothing heavy itself: it goes through a module below it, never
    straight to a kernel or a kernel's boundary."""
    wrong = skipped_layers(link_table)
    assert not wrong, "links that skip the layers between:\n" + "\n".join(wrong)


def test_the_skip_rule_refuses_a_desk_or_panel_on_a_kernel(link_table):
    """No desk reaches a kernel today, so the rule is held against links made up for it: the
    kernel, its boundary, the array checks and quib._native are refused; a kit and the pybind11
    helpers are not."""
    desk = os.path.join(SRC, "quib", "workflow", "probedesk.cpp")
    panel = os.path.join(SRC, "quib", "dashboard", "sliceview.cpp")
    pipeline = os.path.join(SRC, "quib", "workflow", "pipeline.py")
    kernel = os.path.join(INCLUDE, "quib", "kernels", "groupsums.hpp")
    boundary, arrays = (os.path.join(INCLUDE, "quib", f) for f in ("groupsums_py.hpp", "arrays.hpp"))
    helpers = [os.path.join(INCLUDE, "quib", f) for f in ("py.hpp", "args.hpp", "link.hpp", "messages.hpp")]
    native = os.path.join(NATIVE, "_native.cpp")
    table = dict(link_table)
    table[desk] = [kernel, os.path.join(KIT_INCLUDE, "quib", "kit", "desk.hpp")] + helpers
    table[panel] = [boundary, arrays]
    table[pipeline] = [native]
    expected = [(desk, kernel), (panel, boundary), (panel, arrays), (pipeline, native)]
    assert sorted(skipped_layers(table)) == sorted(f"{rel(a)} -> {rel(b)}" for a, b in expected)


CPP_COMMENT = re.compile(r"//[^\n]*")
MODULE_STRING = re.compile(r'"quib(?:\.\w+)+"')  # a dotted module path ("quib" alone may be a folder)


def test_cpp_links_go_through_headers():
    """A C++ source names another module of the package only in that module's link header, so
    that every link is an include that a reader (or a tool) can follow."""
    hidden = []
    for path in sources():
        is_link_header = path.endswith(".hpp") and module_of(path) not in (None, "quib._native") and not part_of(path)
        if path.endswith((".cpp", ".hpp")) and not is_link_header:
            text = CPP_COMMENT.sub("", open(path).read())
            hidden += [f"{rel(path)}: {s}" for s in MODULE_STRING.findall(text)]
    assert not hidden, "module names written as strings:\n" + "\n".join(hidden)


def strongly_connected(graph):
    """Tarjan's strongly connected components of a {node: set(nodes)} graph, iteratively."""
    index, low, on_stack, stack, out, counter = {}, {}, set(), [], [], [0]
    for root in graph:
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    component = set()
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.add(member)
                        if member == node:
                            break
                    out.append(component)
    return out


@pytest.fixture(scope="module")
def cycles(link_table):
    """The import cycles among modules. A module is its source with its link header (and the
    parts under a folder of its name); a native file stands for itself. Loading a.b.c loads the
    package a.b first, so every module also links to its parent package: a package face that
    imports its own members eagerly closes a cycle with any of them that reaches back."""

    def node(path):
        return module_of(path) or rel(path)

    graph = {}
    for path, targets in link_table.items():
        edges = graph.setdefault(node(path), set())
        edges.update(node(t) for t in targets)
        parent = (module_of(path) or "").rpartition(".")[0]
        if parent:
            edges.add(parent)
    for name, edges in graph.items():
        edges.discard(name)
    return [sorted(c) for c in strongly_connected(graph) if len(c) > 1]


MODELS_CYCLE = "quib.models"


def test_no_import_cycle(cycles):
    """(b) No module reaches itself through others."""
    others = [c for c in cycles if MODELS_CYCLE not in c]
    assert not others, "import cycles:\n" + "\n".join(" <-> ".join(c) for c in others)


def test_models_package_is_no_cycle(cycles):
    assert not [c for c in cycles if MODELS_CYCLE in c]


def all_modules():
    found = {module_of(path) for path in sources() if path.endswith((".py", ".cpp"))}
    found.discard(None)
    return sorted(found)


# Loads every module of the tree in one interpreter and prints, for each quib module, the modules
# it asked for while it loaded (its own body ran): the imports it ran, the submodules those
# brought in and the names it reached through a lazy face, whether they were loaded then or earlier. A C++ module's body runs when the
# interpreter creates it, so both loader steps are watched. Closing these edges over each module
# gives what importing it alone in a fresh interpreter loads, without a fresh interpreter for each.
LOAD_GRAPH = r"""
import builtins, importlib, importlib.util, json, sys

modules = json.loads(sys.argv[1])
asked, running = {}, []
plain_import, plain_import_module = builtins.__import__, importlib.import_module


def watched_import(name, globals=None, locals=None, fromlist=(), level=0):
    found = plain_import(name, globals, locals, fromlist, level)
    if running:
        package = (globals or {}).get("__package__") or ""
        full = importlib.util.resolve_name("." * level + name, package) if level else name
        edges = asked.setdefault(running[-1], set())
        edges.add(full)
        edges.update(f"{full}.{item}" for item in fromlist or () if f"{full}.{item}" in sys.modules)
    return found


def watched_import_module(name, package=None):
    found = plain_import_module(name, package)
    if running:
        asked.setdefault(running[-1], set()).add(found.__name__)
    return found


def uncached(lazy_names):
    # A lazy face keeps a name once reached, so a later module that asks for it would load
    # nothing: here every request reaches the submodule, and is seen.
    def faces(package, where, namespace):
        reach, listing = lazy_names(package, where, namespace)

        def __getattr__(name):
            value = reach(name)
            namespace.pop(name, None)
            return value
        return __getattr__, listing
    return faces


def running_as(name, step):
    def run(*args):
        if running:
            asked.setdefault(running[-1], set()).add(name)
        running.append(name)
        before = set(sys.modules)
        try:
            done = step(*args)
        finally:
            running.pop()
        # what appeared meanwhile, a submodule that a C++ module makes for itself among it
        asked.setdefault(name, set()).update(m for m in set(sys.modules) - before if m.startswith("quib."))
        if name == "quib._lazy" and args and hasattr(args[0], "lazy_names"):
            args[0].lazy_names = uncached(args[0].lazy_names)
        return done
    return run


class Watch:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if name != "quib" and not name.startswith("quib."):
            return None
        for finder in sys.meta_path:
            if finder is Watch or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(name, path, target)
            if spec is not None:
                break
        else:
            return None
        if spec.loader is not None:
            spec.loader.create_module = running_as(name, spec.loader.create_module)
            spec.loader.exec_module = running_as(name, spec.loader.exec_module)
        return spec


builtins.__import__, importlib.import_module = watched_import, watched_import_module
sys.meta_path.insert(0, Watch)
for module in modules:
    importlib.import_module(module)
print(json.dumps({k: sorted(v) for k, v in asked.items()}))
"""


def loaded_alone(graph, module):
    """What importing `module` alone loads: its parent packages and everything they and it asked
    for while loading, followed through what those asked for in turn."""
    seen, todo = set(), [module]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo += [".".join(name.split(".")[:n]) for n in range(1, name.count(".") + 1)]
        todo += [t for t in graph.get(name, ()) if t == "quib" or t.startswith("quib.")]
    return seen


@pytest.fixture(scope="module")
def load_graph():
    done = subprocess.run([sys.executable, "-c", LOAD_GRAPH, json.dumps(all_modules())], capture_output=True,
                          text=True, cwd=ROOT)
    assert done.returncode == 0, f"loading the modules failed:\n{done.stderr[-2000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_loading_a_module_loads_nothing_above_it(load_graph):
    """(c) Each module, imported alone, loads no module of a higher layer (its own parent packages
    aside: Python loads them first, and their own links are checked above)."""
    wrong = []
    for module in all_modules():
        parents = {".".join(module.split(".")[:n]) for n in range(1, module.count(".") + 1)}
        for name in sorted(loaded_alone(load_graph, module) - parents - {module}):
            if RANK[module_layer(name)] > RANK[module_layer(module)]:
                wrong.append(f"import {module} ({module_layer(module)}) loads {name} ({module_layer(name)})")
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("module", ["quib.workflow.probedesk", "quib.workflow.paritydesk.paritydesk",
                                    "quib.dashboard.sliceview", "quib.data.eda", "quib.explainer.shap"])
def test_a_module_loaded_alone_loads_what_the_shared_interpreter_says(load_graph, module):
    """The shared interpreter's account of a module, held against a fresh interpreter that imports
    that module alone: the import hook neither misses a link nor adds one."""
    fresh = subprocess.run([sys.executable, "-c", "import importlib, json, sys; importlib.import_module(sys.argv[1]); "
                            "print(json.dumps(sorted(m for m in sys.modules if m == 'quib' or m.startswith('quib.'))))",
                            module], capture_output=True, text=True, cwd=ROOT)
    assert fresh.returncode == 0, fresh.stderr[-2000:]
    alone = set(json.loads(fresh.stdout.strip().splitlines()[-1]))
    assert loaded_alone(load_graph, module) == alone


NAME_RE = re.compile(r'inline\s+constexpr\s+Name\s+(\w+)\s*\{\s*"([\w.]+)"\s*,\s*"(\w+)"\s*\}')


def test_link_headers_name_what_their_module_defines():
    """Every name a link header publishes is there to import, under the header's own name, and a
    class or function of it is defined by the module beside which the header stands: a rename
    shows here, not in a user's session."""
    import importlib

    wrong = []
    headers = [p for p in sources()
               if p.endswith(".hpp") and module_of(p) not in (None, "quib._native") and not part_of(p)]
    assert headers
    for path in headers:
        found = NAME_RE.findall(open(path).read())
        assert found, f"{rel(path)} publishes no name"
        for constant, module, name in found:
            value = getattr(importlib.import_module(module), name, None)
            defined_in = getattr(value, "__module__", module_of(path))
            if value is None or constant != name or defined_in != module_of(path):
                wrong.append(f"{rel(path)}: {constant} = {module}.{name} ({defined_in})")
    assert not wrong, "\n".join(wrong)
