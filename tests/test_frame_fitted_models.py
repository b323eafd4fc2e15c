"""A user's model fitted on a data frame of the data set's features: every API hands it frames named
as it was fitted (no library warning reaches the user) and scores it exactly as the same model
fitted on the bare rows; a model fitted on other columns is refused before anything is computed;
the model is asked on one OpenMP thread where the package asks it again and again."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingClassifier

from quib.data.base import DataSet
from quib.exceptions import QuibError, QuibNotice
from quib.workflow.pipeline import ModelPipeline

# Names that do not sort in column order; a text category; ranges far apart.
FEATURES = ["zeta", "alpha", "Mid_value", "tier"]


def _data_set():
    rng = np.random.default_rng(4)
    n = 360
    frame = pd.DataFrame({
        "zeta": rng.normal(50_000, 15_000, n).round(-2),
        "alpha": rng.normal(size=n),
        "Mid_value": rng.integers(0, 5, n).astype(float),
        "tier": rng.choice(["gold", "basic", "silver"], n),
    })
    score = (frame["zeta"] - 50_000) / 15_000 + frame["alpha"] + (frame["tier"] == "gold") + rng.normal(0, .5, n)
    frame["target"] = (score > 0.3).astype(int)
    frame.loc[rng.choice(n, 12, replace=False), "alpha"] = np.nan
    return DataSet(frame, "target", task_type="classification", feature_types={"tier": "categorical"},
                   random_state=0)


def _model():
    return HistGradientBoostingClassifier(max_iter=15, max_depth=3, random_state=0)


def _fits(classes):
    """(data set, a model fitted on a frame of its training rows, the same model on the bare rows);
    a three-class model is fitted on tiers of the user's own."""
    import shap  # noqa: F401 - imported here: its import raises a pending deprecation of matplotlib's

    ds = _data_set()
    rows, y = ds.x[ds.train_idx], ds.y[ds.train_idx]
    if classes == 3:
        y = np.digitize(rows[:, 0] / 15_000 + rows[:, 1], [2.8, 3.6])
    on_frame = _model().fit(pd.DataFrame(rows, columns=ds.feature_names), y)
    on_array = _model().fit(rows, y)
    assert list(on_frame.feature_names_in_) == FEATURES
    return ds, on_frame, on_array


@pytest.fixture(scope="module", params=[2, 3], ids=["binary", "three-class"])
def both_fits(request):
    return _fits(request.param)


@pytest.fixture(scope="module")
def binary_fits():
    return _fits(2)


def _quiet(call):
    """The call's result, with any warning but the package's own notices raised as an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", QuibNotice)
        return call()


def _same(a, b):
    """The two results' data hold the same numbers."""
    if isinstance(a, dict):
        assert a.keys() == b.keys()
        for key in a:
            _same(a[key], b[key])
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, (list, tuple)) and a and not np.isscalar(a[0]):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            _same(x, y)
    else:
        np.testing.assert_array_equal(np.asarray(a, dtype=object), np.asarray(b, dtype=object))


def _same_result(got, want):
    """The same refusal (a notice, or a model the view does not take), or the same numbers."""
    assert got.msg == want.msg
    if want.msg is None:
        _same(got.data, want.data)


EXPLAIN = [("pfi", {}), ("pdp", {"uni_feature": "zeta"}), ("ice", {"uni_feature": "tier"}),
           ("pdp", {"bi_features": ["alpha", "zeta"]}), ("hstats", {"sample_size": 60}),
           ("ale", {"uni_feature": "alpha"}), ("lime", {"sample_id": 3}), ("shap_waterfall", {"sample_id": 3}),
           ("shap_fi", {})]
DIAGNOSE = [("accuracy_table", {}), ("accuracy_residual", {"show_feature": "zeta"}), ("robustness_perf", {"perturb_features": ["zeta", "tier"]}),
            ("resilience_perf", {}), ("reliability_table", {}), ("frailzone", {"slice_features": ["zeta"]})]


def _explain(estimator, ds, show, request):
    from quib.workflow.reasondesk import ExplainAPI

    np.random.seed(0)
    return ExplainAPI(ModelPipeline(ds, estimator)).model_explain(show=show, **request)


def _diagnose(estimator, ds, show, request):
    from quib.workflow.probedesk import DiagnoseAPI

    return DiagnoseAPI(ModelPipeline(ds, estimator)).model_diagnose(show=show, **request)


@pytest.mark.parametrize("show, request_", EXPLAIN, ids=[s for s, _ in EXPLAIN])
def test_every_explanation_of_a_frame_fitted_model_is_quiet_and_equal(both_fits, show, request_):
    ds, on_frame, on_array = both_fits
    _same_result(_quiet(lambda: _explain(on_frame, ds, show, request_)), _explain(on_array, ds, show, request_))


@pytest.mark.parametrize("show, request_", DIAGNOSE, ids=[s for s, _ in DIAGNOSE])
def test_every_diagnostic_of_a_frame_fitted_model_is_quiet_and_equal(binary_fits, show, request_):
    ds, on_frame, on_array = binary_fits
    _same_result(_quiet(lambda: _diagnose(on_frame, ds, show, request_)), _diagnose(on_array, ds, show, request_))


def test_comparison_fairness_and_training_api_of_a_frame_fitted_model_are_quiet_and_equal(binary_fits):
    from quib.workflow.fitdesk import ModelAPI
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.versusdesk import CompareAPI

    ds, on_frame, on_array = binary_fits
    groups = {"group_category": ["tier"], "reference_group": ["gold"], "protected_group": ["basic"]}

    def views(model):
        pipeline = ModelPipeline(ds, model, name="hgb")
        other = ModelPipeline(ds, _model(), name="other").fit()
        compared = CompareAPI([pipeline, other]).model_compare(show="robustness_perf", perturb_features=["zeta"])
        fair = FairnessAPI(pipeline, original_scale=True).model_fairness(show="metrics", metric="AIR", **groups)
        trainer = ModelAPI(ds)
        trainer.register_model(pipeline)
        return compared, fair, trainer.training_record["hgb"]

    got = _quiet(lambda: views(on_frame))
    want = views(on_array)
    for g, w in zip(got[:2], want[:2]):
        assert g.msg is None
        _same_result(g, w)
    assert got[2] == want[2]


@pytest.mark.parametrize("columns, difference", [
    (["alpha", "zeta", "Mid_value", "tier"], "the same names in another order"),
    (["zeta", "alpha", "mid_value", "tier"], "not fitted on ['Mid_value']; not in the data set: ['mid_value']"),
])
def test_a_model_fitted_on_other_columns_is_refused_naming_the_difference(columns, difference):
    ds = _data_set()
    rows = ds.x[ds.train_idx]
    model = _model().fit(pd.DataFrame(rows, columns=columns), ds.y[ds.train_idx])
    fitted_before = model.__dict__.copy()
    with pytest.raises(QuibError) as refused:
        ModelPipeline(ds, model)
    assert str(refused.value) == (
        "The model was fitted on columns other than the data set's features: fitted on %s, the data set has %s (%s)."
        % (columns, FEATURES, difference))
    assert model.__dict__.keys() == fitted_before.keys()  # the model was asked nothing
    # A model fitted on the bare rows has no names to judge.
    ModelPipeline(ds, _model().fit(rows, ds.y[ds.train_idx]))


def test_the_model_is_asked_on_one_thread_only_where_it_is_asked_again_and_again(monkeypatch):
    from threadpoolctl import threadpool_info, threadpool_limits

    import quib.modelcalls
    from quib.modelcalls import model_method, one_thread

    monkeypatch.setattr(quib.modelcalls, "cores_contended", lambda: True)
    ds = _data_set()
    seen = []

    def openmp():
        return [p["num_threads"] for p in threadpool_info() if p["user_api"] == "openmp"]

    class Spy(HistGradientBoostingClassifier):
        def predict_proba(self, X):
            seen.append(openmp())
            return super().predict_proba(X)

    spy = Spy(max_iter=5).fit(ds.x, ds.y)
    with threadpool_limits(limits=3, user_api="openmp"):
        model_method(spy, "predict_proba")(ds.x[:5])
        model_method(spy, "predict_proba", held=False)(ds.x[:5])
        with one_thread(spy):  # a hold inside another one releases nothing when it ends
            model_method(spy, "predict_proba")(ds.x[:5])
            model_method(spy, "predict_proba")(ds.x[:5])
        assert openmp() == [3] * len(openmp())  # each hold gave the threads back
        model_method(spy, "predict_proba")(ds.x[:5])
    assert [set(counts) for counts in seen] == [{1}, {3}, {1}, {1}, {1}]


REPEATED = [("explain", "pfi", {}), ("explain", "pdp", {"uni_feature": "alpha"}),
            ("explain", "pdp", {"bi_features": ["zeta", "alpha"]}), ("explain", "hstats", {"sample_size": 40}),
            ("explain", "ale", {"uni_feature": "zeta"}), ("explain", "lime", {"sample_id": 1}),
            ("diagnose", "robustness_perf", {"perturb_features": ["zeta"]}), ("diagnose", "resilience_perf", {})]


@pytest.mark.parametrize("contended, threads", [(True, 1), (False, 3)], ids=["contended", "free"])
@pytest.mark.parametrize("api, show, request_", REPEATED, ids=["%s-%s" % (a, s) for a, s, _ in REPEATED])
def test_a_model_asked_again_and_again_runs_on_one_thread(binary_fits, api, show, request_, contended, threads,
                                                          monkeypatch):
    """On one thread while other work contends for the cores; with its own threads while they are free."""
    from threadpoolctl import threadpool_info, threadpool_limits

    import quib.modelcalls

    monkeypatch.setattr(quib.modelcalls, "cores_contended", lambda: contended)
    ds, on_frame, _ = binary_fits
    seen = []

    class Spy(HistGradientBoostingClassifier):
        def _raw_predict(self, X):  # under predict, predict_proba and decision_function alike
            seen.append({p["num_threads"] for p in threadpool_info() if p["user_api"] == "openmp"})
            return super()._raw_predict(X)

    spy = Spy(**on_frame.get_params()).fit(pd.DataFrame(ds.x[ds.train_idx], columns=ds.feature_names),
                                           ds.y[ds.train_idx])
    from quib.workflow.probedesk import DiagnoseAPI
    from quib.workflow.reasondesk import ExplainAPI

    with threadpool_limits(limits=3, user_api="openmp"):
        if api == "explain":
            built = ExplainAPI(ModelPipeline(ds, spy))
            ask = built.model_explain
        else:
            built = DiagnoseAPI(ModelPipeline(ds, spy))
            ask = built.model_diagnose
        seen.clear()  # the predictions over every row that building made keep the model's threads
        assert ask(show=show, **request_).msg is None
    if show == "robustness_perf":  # its levels run at once on threads of their own, one thread each
        threads = 1
    assert seen and all(counts == {threads} for counts in seen), seen


def test_the_explanation_panel_of_a_frame_fitted_model_builds_both_pages_quietly(screen, binary_fits):
    from quib.dashboard.reasonview import ExplainPanel
    from quib.workflow.reasondesk import ExplainAPI
    from tests.test_dashboard_explain import areas, page_of

    ds, on_frame, _ = binary_fits

    def pages():
        root = ExplainPanel(ExplainAPI(ModelPipeline(ds, on_frame))).explain_all_panel()
        shown = [[screen.texts(area) for area in areas(page_of(screen, root))]]
        root.children[0].value = "Local-Explainability"
        return shown + [[screen.texts(area) for area in areas(page_of(screen, root))]]

    for page in _quiet(pages):
        assert page and all(texts and texts[-1].startswith("<Figure") for texts in page), page


# ---------------------------------------------------------------- calls stacked into a few

STACKED = [("pfi", {}), ("pdp", {"uni_feature": "zeta"}), ("ice", {"uni_feature": "tier"}),
           ("pdp", {"bi_features": ["tier", "zeta"]}), ("hstats", {"sample_size": 50})]


def _asked(model_class):
    """A model class that counts the rows of each call of its output methods."""
    class Counted(model_class):
        sizes = []

        def predict_proba(self, X):
            Counted.sizes.append(len(X))
            return super().predict_proba(X)

        def decision_function(self, X):
            Counted.sizes.append(len(X))
            return super().decision_function(X)

    return Counted


@pytest.mark.parametrize("fit", ["frame-binary", "frame-three-class", "array-logistic"])
@pytest.mark.parametrize("show, request_", STACKED, ids=["%s-%s" % (s, "-".join(map(str, r.values()))) for s, r in STACKED])
def test_repeated_calls_stacked_give_the_numbers_of_calls_made_one_by_one(fit, show, request_, monkeypatch):
    """The grid points' and shuffles' rows are asked of the model in a few stacked calls; every
    number equals, to the last bit, that of asking the model once per grid point or shuffle."""
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import StandardScaler

    import quib.explainer.pdp as pdp_module
    import quib.explainer.pfi as pfi_module
    from quib.modelcalls import model_calls

    ds = _data_set()
    rows, y = ds.x[ds.train_idx], ds.y[ds.train_idx]
    if fit == "array-logistic":
        model = _asked(Pipeline)([("fill", SimpleImputer()), ("scale", StandardScaler()),
                                  ("fit", LogisticRegression())]).fit(rows, y)
    else:
        if fit == "frame-three-class":
            y = np.digitize(rows[:, 0] / 15_000 + np.nan_to_num(rows[:, 1]), [2.8, 3.6])
        model = _asked(HistGradientBoostingClassifier)(max_iter=15, max_depth=3, random_state=0)
        model.fit(pd.DataFrame(rows, columns=ds.feature_names), y)
    model.sizes.clear()
    stacked = _quiet(lambda: _explain(model, ds, show, request_))
    calls = len(model.sizes)
    for module in (pdp_module, pfi_module):
        monkeypatch.setattr(module, "stacked_calls", lambda estimator, run, assemble=None: run(model_calls(estimator)))
    model.sizes.clear()
    one_by_one = _quiet(lambda: _explain(model, ds, show, request_))
    _same_result(stacked, one_by_one)
    if one_by_one.msg is None:
        assert calls < len(model.sizes), (model.sizes, calls)


def test_a_run_whose_calls_cannot_be_stacked_is_made_call_by_call():
    """Rows other than a numeric array, rows that differ from the rehearsal's (even where a helper
    swallows the error, or only in their order), a run refused on the rehearsal's zeros: each is
    made again calling the model, and gives exactly the predictions of the rows it asked. A
    rehearsal's warnings about its zeros never reach the user; the model's own refusal of real rows
    does, in its words."""
    from sklearn.linear_model import LogisticRegression

    from quib.modelcalls import stacked_calls

    class Counted(LogisticRegression):
        sizes = []

        def predict_proba(self, X):
            Counted.sizes.append(len(X))
            return super().predict_proba(X)

    rng = np.random.default_rng(1)
    x = rng.normal(size=(40, 3)) * [1, 100, 0.01]
    model = Counted().fit(x, x[:, 0] > 0)
    plain = LogisticRegression().fit(x, x[:, 0] > 0)

    def truth(rows):
        return plain.predict_proba(rows)[:, 1].sum()

    runs = iter(range(100))

    def shifting(m):  # each run asks other rows: a shuffle of its own
        k = next(runs)
        return m.predict_proba(x[k:k + 5])[:, 1].sum()

    def swallowing(m):
        k = next(runs)
        try:
            return m.predict_proba(x[k:k + 5])[:, 1].sum()
        except Exception:  # noqa: BLE001 - a helper that hides what went wrong
            return -1.0

    generator, shuffled = np.random.default_rng(7), []

    def shuffling(m):  # each run the same rows of each call, in an order of its own generator
        shuffled.append([x[:5][generator.permutation(5)], x[5:10][generator.permutation(5)]])
        return tuple(np.concatenate([m.predict_proba(rows)[:, 1] for rows in shuffled[-1]]))

    def checking(m):  # refuses probabilities that do not sum to one
        p = m.predict_proba(x[:7])
        if not np.allclose(p.sum(axis=1), 1):
            raise ValueError("not probabilities")
        return p[:, 1].sum()

    def warning_on_zeros(m):
        p = m.predict_proba(x[:6])
        if not p.any():
            warnings.warn("all zero")
        return p[:, 1].sum()

    # (the first call is asked alone, as call by call, and answered so: no call of one row to learn
    # the output's shape, and a helper that checks that answer goes on)
    cases = [(lambda m: m.predict_proba(pd.DataFrame(x[:8]))[:, 1].sum(), lambda: truth(x[:8]), [8]),
             (shifting, lambda: truth(x[2:7]), [5, 5]),
             (swallowing, lambda: truth(x[5:10]), [5, 5]),
             (checking, lambda: truth(x[:7]), [7]),
             # the first call alone, the second stacked with the first's rows again, then made call by
             # call on the last run's rows
             (shuffling, lambda: tuple(np.concatenate([plain.predict_proba(r)[:, 1] for r in shuffled[-1]])),
              [5, 10, 5, 5])]
    for run, want, sizes in cases:
        runs = iter(range(3)) if run is shifting else iter(range(3, 6)) if run is swallowing else runs
        model.sizes.clear()
        assert _quiet(lambda: stacked_calls(model, run)) == want()
        assert model.sizes == sizes

    model.sizes.clear()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert stacked_calls(model, warning_on_zeros) == truth(x[:6])
    assert caught == [] and model.sizes == [6]

    def twice(m):
        return m.predict_proba(x[:4])[:, 1].sum() + m.predict_proba(x[4:9])[:, 1].sum()

    model.sizes.clear()  # the first call alone, then the second with the first's rows again
    assert stacked_calls(model, twice) == truth(x[:4]) + truth(x[4:9]) and model.sizes == [4, 5 + 4]
    holed = x.copy()
    holed[3, 1] = np.nan
    with pytest.raises(ValueError, match="Input X contains NaN"):
        stacked_calls(model, lambda m: m.predict_proba(holed))
