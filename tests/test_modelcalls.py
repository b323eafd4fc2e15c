"""How the package calls a user's model: the measure that decides whether a repeatedly asked model
keeps its threads, and partial dependence made from stacked calls without a second run."""

import numpy as np
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.inspection import partial_dependence
from sklearn.linear_model import LinearRegression, LogisticRegression

import quib.modelcalls as modelcalls
from quib.modelcalls import cores_contended, dependence_assembly, stacked_calls

# ---------------------------------------------------------------- whether the cores are contended

PROC = "some avg10=%s avg60=0.30 avg300=7.11 total=10747340024\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"


@pytest.mark.parametrize("cgroup, proc, contended", [
    (None, PROC % "0.00", False),
    (None, PROC % "4.99", False),
    (None, PROC % "5.00", True),
    (None, PROC % "63.20", True),
    (PROC % "0.40", PROC % "90.00", False),  # the process's own control group first
    (PROC % "40.00", PROC % "0.00", True),
    ("", PROC % "1.00", False),  # a file that reads otherwise is passed over
    (None, None, True),  # no measure: held as on a busy machine
    (None, "some avg10=busy\n", True),
    (None, "full avg10=0.00 avg60=0.00\n", True),
], ids=["idle", "just-under", "at-bound", "busy", "cgroup-idle", "cgroup-busy", "empty-cgroup", "no-files",
        "unreadable", "no-some-line"])
def test_cores_count_as_contended_from_the_kernels_cpu_pressure(tmp_path, monkeypatch, cgroup, proc, contended):
    paths = []
    for name, text in (("cgroup", cgroup), ("proc", proc)):
        path = tmp_path / name
        if text is not None:
            path.write_text(text)
        paths.append(str(path))
    monkeypatch.setattr(modelcalls, "PRESSURE_FILES", tuple(paths))
    monkeypatch.setattr(modelcalls, "_pressure", [float("-inf"), True])
    assert cores_contended() is contended


def test_a_reading_is_kept_for_a_moment_then_read_again(tmp_path, monkeypatch):
    pressure = tmp_path / "cpu"
    pressure.write_text(PROC % "0.00")
    clock = [100.0]
    monkeypatch.setattr(modelcalls, "PRESSURE_FILES", (str(pressure),))
    monkeypatch.setattr(modelcalls, "_pressure", [float("-inf"), True])
    monkeypatch.setattr(modelcalls.time, "monotonic", lambda: clock[0])
    assert cores_contended() is False
    pressure.write_text(PROC % "80.00")
    clock[0] += modelcalls.PRESSURE_KEPT_S / 2
    assert cores_contended() is False
    clock[0] += modelcalls.PRESSURE_KEPT_S
    assert cores_contended() is True


# ---------------------------------------------------------------- partial dependence from stacked calls

class Float32Regressor(LinearRegression):
    """A user's model whose predictions are single precision."""

    def predict(self, X):
        return super().predict(X).astype(np.float32)


class Float32Classifier(LogisticRegression):
    """A user's classifier whose probabilities are single precision (the rehearsal's zeros, read
    from its classes, are double)."""

    def predict_proba(self, X):
        return super().predict_proba(X).astype(np.float32)


def _rows():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(120, 4)) * [1, 50, 0.01, 3]
    x[:, 3] = np.clip(np.round(x[:, 3]), -2, 1)  # four values, tied
    return x, x[:, 0] + x[:, 1] / 50 - x[:, 3] + rng.normal(0, 0.3, 120)


def _model(kind):
    x, score = _rows()
    if kind == "hgb-regression":
        return HistGradientBoostingRegressor(max_iter=10, random_state=0).fit(x, score)
    if kind == "two-targets":
        return LinearRegression().fit(x, np.c_[score, -2 * score])
    if kind == "one-column":  # a regressor answering a column of one target
        from sklearn.cross_decomposition import PLSRegression

        return PLSRegression(n_components=2).fit(x, score)
    if kind == "float32":
        return Float32Regressor().fit(x, score)
    if kind == "float32-classes":
        return Float32Classifier().fit(x, score > 0)
    if kind == "text-labels":
        return LogisticRegression().fit(x, np.where(score > 0, "yes", "no"))
    classes = 2 if kind.startswith("binary") else 3
    return LogisticRegression().fit(x, np.digitize(score, [0] if classes == 2 else [-1, 1]))


CASES = [("hgb-regression", "auto", [0]), ("hgb-regression", "auto", [1, 3]), ("two-targets", "auto", [2]), ("one-column", "auto", [0, 3]),
         ("binary", "decision_function", [3]), ("binary", "predict_proba", [0, 1]),
         ("three-class", "decision_function", [1]), ("three-class", "predict_proba", [3, 0]),
         ("text-labels", "auto", [0]), ("float32", "auto", [0]), ("float32-classes", "auto", [1, 2])]


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("kind, response, features", CASES, ids=["%s-%s-%s" % (k, r, f) for k, r, f in CASES])
def test_partial_dependence_made_from_stacked_calls_equals_the_helpers_own(kind, response, features, weighted):
    """Averages and individual curves, of one feature and of a pair, equal to the last bit those
    the helper makes asking the model once per grid point; a classifier whose outputs are not of
    the rehearsal's type (single precision) is run again through the helper instead."""
    x, _ = _rows()
    model = _model(kind)
    weights = np.linspace(0.5, 2, len(x)) if weighted else None
    options = dict(X=x, features=features, kind="both", grid_resolution=7, response_method=response,
                   sample_weight=weights)
    made = []
    assemble = dependence_assembly(model, weights)

    def watched(rehearsed, calls):
        made.append(assemble(rehearsed, calls))
        return made[-1]

    stacked = stacked_calls(model, lambda m: partial_dependence(m, **options), watched)
    direct = partial_dependence(model, **options)
    assert sorted(stacked) == sorted(direct)
    for key in ("average", "individual"):
        assert stacked[key].dtype == direct[key].dtype
        np.testing.assert_array_equal(stacked[key], direct[key], strict=True)
    for got, want in zip(stacked["grid_values"], direct["grid_values"]):
        np.testing.assert_array_equal(got, want, strict=True)
    assert (made[0] is None) == (kind == "float32-classes")
