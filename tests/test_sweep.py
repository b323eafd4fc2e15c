"""The bad-input sweep (tests/sweep.py) over the public surface: every case a clear refusal or an
input the system may take; none raw, silent, crashed or hung."""
import json
import os
import subprocess
import sys

from tests.conftest import ROOT


def test_every_bad_input_of_the_sweep_is_refused_by_name(tmp_path):
    out = tmp_path / "sweep.json"
    jobs = max(1, len(os.sched_getaffinity(0)))
    run = subprocess.run([sys.executable, "-m", "tests.sweep", "--jobs", str(jobs), "--timeout", "300",
                          "--json", str(out)], cwd=ROOT, capture_output=True, text=True, timeout=3000)
    assert run.returncode == 0, run.stderr[-3000:]
    cases = json.loads(out.read_text())
    assert len(cases) > 1000
    wrong = [c for c in cases if c["outcome"] not in ("clear", "accepted")]
    assert not wrong, "\n".join("%(outcome)s %(family)s %(case)s: %(text)s" % c for c in wrong[:40])
