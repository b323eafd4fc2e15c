"""How the package calls a user's model: the measure that decides whether a repeatedly asked model
keeps its threads, the hold itself, partial dependence made from stacked calls without a second
run, and the numbers of models that read their whole call or change its rows."""

import contextlib
import warnings

import numpy as np
import pytest
from scipy.stats import rankdata
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.inspection import partial_dependence
from sklearn.linear_model import LinearRegression, LogisticRegression

import quib.modelcalls as modelcalls
from quib.exceptions import QuibNotice
from quib.modelcalls import cores_contended, dependence_assembly, one_thread, stacked_calls
from tests.reference.models import CalledByHand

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
    (None, PROC % "-3.00", True),  # not a share of the last seconds: odd, so held
    (None, PROC % "nan", True),
    (None, PROC % "inf", True),
], ids=["idle", "just-under", "at-bound", "busy", "cgroup-idle", "cgroup-busy", "empty-cgroup", "no-files",
        "unreadable", "no-some-line", "negative", "nan", "infinite"])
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


# ---------------------------------------------------------------- holding a model to one thread

@pytest.mark.parametrize("block", ["returns", "raises"])
def test_a_hold_gives_the_threads_back_however_its_block_ends(block):
    """Inside a hold every OpenMP pool runs one thread; after it, the count it had, even when the
    block raised; a hold inside a hold holds nothing more, and a new hold after one holds again."""
    HistGradientBoostingRegressor  # its OpenMP library is loaded with it
    pools = modelcalls._openmp_pools(type(None))
    assert pools
    before = [pool.get_num_threads() for pool in pools]

    def counts():
        return [pool.get_num_threads() for pool in pools]

    try:
        for pool in pools:
            pool.set_num_threads(3)
        with pytest.raises(ZeroDivisionError) if block == "raises" else contextlib.nullcontext():
            with one_thread():
                with one_thread():
                    assert counts() == [1] * len(pools)
                assert counts() == [1] * len(pools)
                if block == "raises":
                    1 / 0
        assert counts() == [3] * len(pools)
        with one_thread():
            assert counts() == [1] * len(pools)
        assert counts() == [3] * len(pools)
    finally:
        for pool, count in zip(pools, before):
            pool.set_num_threads(count)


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
    the helper makes asking the model once per grid point, made from the stacked calls' answers
    (a classifier answering single precision too: the rehearsal reads the type from the first
    call); a rehearsal whose results are of another type than the answers is run again through the
    helper instead."""
    x, _ = _rows()
    model = _model(kind)
    weights = np.linspace(0.5, 2, len(x)) if weighted else None
    options = dict(X=x, features=features, kind="both", grid_resolution=7, response_method=response,
                   sample_weight=weights)
    made = []
    assemble = dependence_assembly(model, weights)

    def watched(rehearsed, calls):
        made.append(assemble(rehearsed, calls))
        retyped = {k: v.astype(np.float16) if k in ("average", "individual") else v for k, v in rehearsed.items()}
        made.append(assemble(retyped, calls))
        return made[0]

    stacked = stacked_calls(model, lambda m: partial_dependence(m, **options), watched)
    direct = partial_dependence(model, **options)
    assert sorted(stacked) == sorted(direct)
    for key in ("average", "individual"):
        assert stacked[key].dtype == direct[key].dtype
        np.testing.assert_array_equal(stacked[key], direct[key], strict=True)
    for got, want in zip(stacked["grid_values"], direct["grid_values"]):
        np.testing.assert_array_equal(got, want, strict=True)
    assert made[0] is not None and made[1] is None


@pytest.mark.parametrize("change", ["one-column", "rows", "frame"])
def test_a_run_whose_calls_differ_from_its_rehearsals_gets_the_models_own_answers(change):
    """A run that shuffles with a generator of its own hands the model other rows than its
    rehearsal did, with the same values in other places (one column's, or whole rows'); a run
    that hands it a frame cannot be stacked. Each answer is the model's on the last run's rows."""
    import pandas as pd

    x, score = _rows()
    model = LinearRegression().fit(x, score)
    asked = []

    def run(m):
        rng = np.random.default_rng()  # fresh each run: the rehearsal's shuffles are not the run's
        answers = []
        for _ in range(4):
            rows = x.copy()
            if change == "rows":
                rows = rows[rng.permutation(len(rows))]
            else:
                rows[:, 0] = rng.permutation(rows[:, 0])
            rows = pd.DataFrame(rows) if change == "frame" else rows
            asked.append(rows)
            answers.append(m.predict(rows))
        return answers

    got = stacked_calls(model, run)
    for answer, rows in zip(got, asked[-4:]):
        np.testing.assert_array_equal(answer, model.predict(rows))


# ---------------------------------------------------------------- models that read their call or change its rows

class CallRanked(LinearRegression):
    """A hand-written model that reads each row against the others of its call: its first feature's
    rank among them is part of the answer."""

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return super().predict(X) + rankdata(X[:, 0]) / len(X)


class CallPlaced(LinearRegression):
    """A hand-written model whose answer for a row depends on the row's place in its call."""

    def predict(self, X):
        return super().predict(np.asarray(X, dtype=float)) + 1e-3 * np.arange(len(X))


class ShiftsInPlace(LinearRegression):
    """A hand-written model that shifts its input in place before it predicts."""

    def predict(self, X):
        X += 1.0
        return super().predict(X)


def _on_copies(model, rows):
    """The model asked once, on rows of its own."""
    return model.predict(np.array(rows, dtype=float))


def _requested(model, x, y, request):
    """(numbers, the explainer's kept rows) of a request to the explainers used directly."""
    from quib.explainer import PDP, PFI

    if request == "pfi":
        explainer = PFI(model, n_repeats=2)
        explainer.fit(x, y)
        return explainer.pfi().value, explainer.x
    explainer = PDP(model, grid=5, kind="individual" if request == "ice" else "average")
    explainer.fit(x)
    if request == "hstats":
        return explainer.calculate_hstatistics().value, explainer.x
    outputs = explainer.explain(*{"pdp": ["X2"], "ice": ["X0"], "pair": ["X0", "X1"]}[request]).value["outputs"]
    return outputs["individual" if request == "ice" else "average"][0], explainer.x


def _call_by_call(model, x, y, request):
    """The same numbers, the model asked once per grid point or shuffle, each on rows of its own."""
    from sklearn.inspection import permutation_importance

    from tests.reference.explain import average_dependence, hstatistics, individual_dependence

    def respond(rows):
        return _on_copies(model, rows)

    if request == "pfi":
        mean = permutation_importance(CalledByHand(model, _on_copies), x, y, n_repeats=2, scoring="neg_mean_squared_error",
                                      random_state=0).importances_mean
        order = np.argsort(mean)
        return {"feature_names": ["X%d" % j for j in order], "importance": list(mean[order])}
    if request == "hstats":
        pairs, values = hstatistics(respond, x, 5)
        return dict(zip([("X%d" % i, "X%d" % j) for i, j in pairs], values))
    if request == "ice":
        return individual_dependence(respond, x, 0, 5, percentiles=(0, 1))[0]
    return average_dependence(respond, x, [2] if request == "pdp" else [0, 1], 5, percentiles=(0, 1))[0]


@pytest.mark.parametrize("request_", ["pdp", "ice", "pair", "hstats", "pfi"])
@pytest.mark.parametrize("kind", [CallRanked, CallPlaced, ShiftsInPlace], ids=["reads-its-call", "reads-its-place", "changes-its-rows"])
def test_a_model_that_reads_its_call_or_changes_its_rows_gets_the_numbers_of_calls_one_by_one(kind, request_):
    """Partial dependence, ICE, the pair's, the H-statistic and permutation importance of a model
    whose answer for a row depends on the other rows of its call equal the numbers of asking it one
    grid point or shuffle a call, and the user is told that it is asked so; a model that changes its
    input in place changes neither the explainer's rows nor the numbers. So for a model whose answer
    depends on a row's place in its call."""
    x, y = _rows()
    x = x[:60, :3]
    model = kind().fit(x, y[:60])
    kept = x.copy()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got, rows = _requested(model, x, y[:60], request_)
    want = _call_by_call(model, x, y[:60], request_)
    if request_ == "hstats":
        got = dict(zip(got["feature_names"], got["importance"]))
        assert got.keys() == want.keys()
        got, want = [got[k] for k in want], list(want.values())
    elif request_ == "pfi":
        assert got["feature_names"] == want["feature_names"]
        got, want = got["importance"], want["importance"]
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-13)
    np.testing.assert_array_equal(rows, kept)
    notices = [str(w.message) for w in caught if issubclass(w.category, QuibNotice)]
    assert set(notices) == (set() if kind is ShiftsInPlace else {modelcalls.MSG_READS_ITS_CALL})
