"""Runs the benchmarks side by side with what a user would use instead.

    python benchmarks/run.py [name ...] [--quick] [--markdown FILE]

Every module benchmarks/bench_<name>.py exposes run(quick) -> list of harness.Row (or of dicts
with the keys what, size, quib_s, other_s and same); without names
all of them run. Each benchmark's name is printed as it starts, the table once all have run.
Exits with 1 when a result differs from the other side's.
"""
import argparse
import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def discover():
    return {os.path.basename(p)[len("bench_"):-3]: p for p in sorted(glob.glob(os.path.join(HERE, "bench_*.py")))}


def main(argv=None):
    found = discover()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", help=f"benchmarks to run (default: all of {', '.join(found)})")
    parser.add_argument("--quick", action="store_true", help="small sizes only, to check that they run")
    parser.add_argument("--markdown", metavar="FILE", help="also write the machine and the table as Markdown")
    args = parser.parse_args(argv)
    names = [n[len("bench_"):] if n.startswith("bench_") else n for n in args.names] or list(found)
    unknown = [n for n in names if n not in found]
    if unknown:
        parser.error(f"no benchmark named {', '.join(unknown)}; there are: {', '.join(found)}")

    rows = []
    for number, name in enumerate(names, start=1):
        # a full run takes many minutes: say which benchmark runs, as it starts
        print(f"[{number}/{len(names)}] {name}", flush=True)
        rows += [harness.as_row(r) for r in harness._load(found[name]).run(args.quick)]
    machine = harness.machine()
    print(machine)
    print(harness.text_table(rows))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(f"Machine: {machine}\n\n{harness.markdown_table(rows)}\n")
    return 0 if all(r.ok for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
