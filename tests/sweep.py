"""A sweep of bad input over the public surface: every case an argument given a value that the
system must refuse, each run in a process of its own (forked from one that holds the fixtures),
with one thread, a memory cap and a time limit.

Each case ends as one of:
- ``clear``: refused with a message of the system's own (a QuibError, or an error raised by quib's
  own code whose text is not a raw internal one);
- ``raw``: refused with an error that names nothing the user typed (raised inside another library,
  or an internal error such as KeyError, IndexError, AttributeError, a cast failure);
- ``silent``: accepted, a result returned for input that has no meaning;
- ``crash`` / ``hang``: the process died or ran out of time.

    python -m tests.sweep                # every family, a table of figures
    python -m tests.sweep --family "fairness desks" --show raw,silent
"""
import argparse
import json
import os
import re
import sys
import time
import traceback
from collections import Counter, defaultdict

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
    os.environ.setdefault(_name, "1")
os.environ.setdefault("MPLBACKEND", "Agg")

BIG = 2 ** 63
HUGE = 10 ** 12
NAN = float("nan")
INF = float("inf")

# Texts that come from a library or from the interpreter, not from the system.
RAW_TEXTS = re.compile(
    r"Unable to cast|incompatible function arguments|Key not found|unhashable type|is not subscriptable|"
    r"has no attribute|cannot convert float|Seed must be|No objects to concatenate|index out of|"
    r"list index|could not convert string|invalid literal|object is not iterable|not supported between|"
    r"object of type .* has no len|cannot reshape|operands could not be broadcast|Expected 2D array|"
    r"Input contains NaN|Input X contains|Found input variables with inconsistent|truth value of|"
    r"^\s*is set to|Not in the range of|must be an instance of|unsupported operand|"
    r"Python int too large|cannot be safely cast|array must not contain infs or NaNs|"
    r"'NoneType' object|argument must be a string or a (real )?number|out of bounds for axis|"
    r"Could not form valid cluster separation|unexpected keyword argument '[^']*'$")
INTERNAL_TYPES = (KeyError, IndexError, AttributeError, ZeroDivisionError, UnboundLocalError, NameError,
                  AssertionError, RecursionError, MemoryError, OverflowError, NotImplementedError)


# ----------------------------------------------------------------------------------------- fixtures

class Fixtures:
    """The data a user has: features of different ranges, names that do not sort in column order,
    text categories, missing values, tied values; built once in the parent, before forking."""

    def __init__(self):
        import numpy as np
        import pandas as pd

        rng = np.random.default_rng(0)
        n = 400
        frame = pd.DataFrame({
            "zz_income": rng.lognormal(10.5, 0.6, n),
            "age": rng.integers(18, 80, n),
            "gender": rng.choice(["male", "female"], n),
            "region": rng.choice(["north", "south", "east"], n).astype(object),
            "score": rng.normal(0.5, 0.2, n).round(2),
        })
        frame.loc[rng.choice(n, 20, replace=False), "zz_income"] = np.nan
        frame.loc[rng.choice(n, 15, replace=False), "region"] = None
        signal = (frame["score"] - 0.5) * 5 + 0.5 * (frame["gender"] == "male")
        frame["approved"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
        self.frame = frame
        self.numeric = frame[["zz_income", "age", "score"]].fillna(frame["zz_income"].median())
        self.groups = dict(group_category=["gender", "age"], reference_group=["male", [18, 45]],
                           protected_group=["female", [45, 80]])
        self._cache = {}

    def cached(self, key, build):
        if key not in self._cache:
            self._cache[key] = build()
        return self._cache[key]

    def dataset(self):
        from quib.data.base import DataSet
        return DataSet(self.frame.copy(), "approved", task_type="classification", random_state=0)

    def pipeline(self, name="LR"):
        def build():
            from sklearn.impute import SimpleImputer
            from sklearn.linear_model import LogisticRegression
            from sklearn.pipeline import make_pipeline
            from quib.workflow.pipeline import ModelPipeline
            return ModelPipeline(self.cached("ds", self.dataset),
                                 make_pipeline(SimpleImputer(), LogisticRegression(max_iter=500)), name=name).fit()
        return self.cached(("pipe", name), build)

    def pipelines(self):
        def build():
            from sklearn.ensemble import GradientBoostingClassifier
            from sklearn.impute import SimpleImputer
            from sklearn.pipeline import make_pipeline
            from quib.workflow.pipeline import ModelPipeline
            gbm = ModelPipeline(self.cached("ds", self.dataset),
                                make_pipeline(SimpleImputer(), GradientBoostingClassifier(n_estimators=20, random_state=0)),
                                name="GBM").fit()
            return {"LR": self.pipeline(), "GBM": gbm}
        return self.cached("pipes", build)

    def fairness_api(self, kind="single"):
        return self.cached(("fair", kind), lambda: self._fairness_api(kind))

    def _fairness_api(self, kind):
        if kind == "single":
            from quib.workflow.paritydesk.paritydesk import FairnessAPI
            return FairnessAPI(self.pipeline(), original_scale=True)
        if kind == "compare":
            from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
            return FairnessCompareAPI(self.pipelines())
        from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
        return FairnessAPI_solas(self.pipeline(), original_scale=True)

    def engine(self):
        return self.cached("engine", self._engine)

    def _engine(self):
        """The fairness engine fitted on the pipeline's test rows, with one registered pair."""
        from quib.diagnoser.fairness import Fairness
        p = self.pipeline()
        d = p.get_data_dict()
        engine = Fairness(p.estimator, d["feature_names"], d["target_name"],
                          dict(zip(d["feature_names"], d["feature_types"])))
        test = d["test_idx"]
        engine.fit(d["x"][test], d["y"][test])
        engine.add_reference("gender", 1)
        engine.add_protected("gender", 0)
        return engine

    def engine_result(self, engine):
        return engine.metrics_calculation("adverse_impact_ratio")

    def comp(self):
        return self.cached("comp", self._comp)

    def _comp(self):
        from quib.diagnoser.fairness import FairnessComp
        pipes = self.pipelines()
        d = self.pipeline().get_data_dict()
        test = d["test_idx"]
        comp = FairnessComp({k: p.estimator for k, p in pipes.items()},
                            {k: d["feature_names"] for k in pipes}, {k: d["target_name"] for k in pipes},
                            dict(zip(d["feature_names"], d["feature_types"])), original_scale=False)
        comp.fit({k: d["x"][test] for k in pipes}, {k: d["y"][test] for k in pipes})
        comp.metrics(["gender"], [1], [0], metric="adverse_impact_ratio")
        return comp

    def data_api(self, prepared=True):
        return self.cached(("data", prepared), lambda: self._data_api(prepared))

    def _data_api(self, prepared):
        from quib.workflow.recorddesk import DataAPI
        api = DataAPI()
        api.sampleingest(self.frame.copy())
        if prepared:
            api.prepare_data(target="approved", task_type="classification", silent=True)
        return api

    def quality_api(self):
        return self.cached("quality", self._quality_api)

    def _quality_api(self):
        from quib.config.knobsheet import od_param_items
        from quib.workflow.hygienedesk import DataQualityAPI
        return DataQualityAPI(self._data_api(True), od_param_items)

    def diagnose_api(self):
        from quib.workflow.probedesk import DiagnoseAPI
        return self.cached("diagnose", lambda: DiagnoseAPI(self.pipeline()))

    def warm(self):
        """Builds every shared fixture in this process, so that each fork starts from it; one that
        fails to build is built again (and fails) in the cases that use it."""
        builders = [self.pipelines, self.engine, self.comp, self.quality_api, self.diagnose_api,
                    lambda: self.data_api(True), lambda: self.data_api(False)]
        builders += [lambda k=k: self.fairness_api(k) for k in ("single", "compare", "solas")]
        for build in builders:
            try:
                build()
            except Exception:  # noqa: BLE001 - see above
                pass


# ------------------------------------------------------------------------------------------- cases

class Case:
    def __init__(self, family, target, arg, value, call, accept=False):
        self.family, self.target, self.arg, self.value, self.call = family, target, arg, value, call
        self.accept = accept  # the value may also be taken as it is (a result is then not silent)

    @property
    def name(self):
        return f"{self.target}({self.arg}={self.value!r})"


def _label(value):
    text = repr(value)
    return text if len(text) < 40 else text[:37] + "..."


BAD_NUMBERS = [-1, 0, NAN, INF, -INF, BIG, "x", None, [1, 2]]
BAD_FRACTIONS = [-0.5, 0, 1.5, NAN, INF, "x", None]
BAD_COUNTS = [0, -1, 1.5, NAN, INF, BIG, HUGE, "x", [3]]
BAD_FIGSIZES = [(0, 0), (-1, 3), "x", (NAN, 3), (1, 2, 3), (INF, 3), 5]
BAD_NAMES = ["zzz", 1, None, ["age"], "", NAN]
BAD_SEEDS = [-1, BIG, "x", 1.5, NAN]


def sweep_cases(fx):
    cases = []

    def add(family, target, arg, values, call, accept=()):
        for value in values:
            cases.append(Case(family, target, arg, _label(value), (lambda v=value: call(v)),
                              accept=any(value is a or (type(value) is type(a) and value == a) for a in accept)))

    g = fx.groups

    # --- fairness desks: the three fairness APIs
    for kind, method in (("single", "model_fairness"), ("compare", "compare_fairness"), ("solas", "model_fairness")):
        fam = "fairness desks"
        tgt = f"{kind}.{method}"

        def ask(kind=kind, method=method, **kw):
            api = fx.fairness_api(kind)
            request = dict(g)
            request.update(kw)
            return getattr(api, method)(**request)

        shows = ["metrics", "segmented"] + (["thresholding", "binning"] if kind == "single" else [])
        add(fam, tgt, "show", ["zzz", 1, None, ["metrics"]], lambda v, ask=ask, kind=kind: ask(show=v))
        add(fam, f"{tgt}[metrics]", "a keyword it does not take", ["metic", "segment_featur"],
            lambda v, ask=ask: ask(show="metrics", **{v: "AIR"}))
        for show in shows:
            seg = dict(segment_feature="age") if show == "segmented" else {}
            add(fam, f"{tgt}[{show}]", "metric", ["zzz", 1, None, ["AIR"]], lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, metric=v, **seg))
            add(fam, f"{tgt}[{show}]", "favorable_class", [5, "x", NAN, [1]], lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, favorable_class=v, **seg))
            add(fam, f"{tgt}[{show}]", "favorable_threshold", [-0.5, 1.5, NAN, INF, "x"],
                lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, favorable_threshold=v, **seg))
            add(fam, f"{tgt}[{show}]", "group_category", ["zzz", [["gender"]], ["gender"], [], 5],
                lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, group_category=v, **seg))
            add(fam, f"{tgt}[{show}]", "reference_group", [["zzz", [18, 45]], ["male"], [1, 2], ["male", [45, 18]], ["male", [NAN, 45]]],
                lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, reference_group=v, **seg))
            add(fam, f"{tgt}[{show}]", "figsize", BAD_FIGSIZES, lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, figsize=v, **seg))
            if show in ("metrics", "segmented") and kind != "solas":
                add(fam, f"{tgt}[{show}]", "metric_threshold", [-1, NAN, INF, "x"],
                    lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, metric_threshold=v, **seg))
            add(fam, f"{tgt}[{show}]", "weighted", ["x", [5], [True, True, True], 1.5],
                lambda v, ask=ask, kind=kind, s=show, seg=seg: ask(show=s, weighted=v, **seg))
        add(fam, f"{tgt}[segmented]", "segment_feature", BAD_NAMES, lambda v, ask=ask, kind=kind: ask(show="segmented", segment_feature=v))
        add(fam, f"{tgt}[segmented]", "segment_bins", BAD_COUNTS, lambda v, ask=ask, kind=kind: ask(show="segmented", segment_feature="age", segment_bins=v))
        if kind == "single":
            add(fam, f"{tgt}[thresholding]", "thresholding_bins", BAD_COUNTS + [1, 10 ** 7],
                lambda v, ask=ask, kind=kind: ask(show="thresholding", thresholding_bins=v))
            add(fam, f"{tgt}[thresholding]", "performance_metric", ["zzz", 1, ["ACC"]],
                lambda v, ask=ask, kind=kind: ask(show="thresholding", performance_metric=v))
            add(fam, f"{tgt}[binning]", "binning_dict",
                ["x", {"zzz": {"type": "quantile", "value": (2, 3)}}, {"age": {"type": "zzz", "value": (2, 3)}},
                 {"age": {"type": "quantile", "value": (0, -1)}}, {"age": {"type": "quantile"}},
                 {"gender": {"type": "quantile", "value": (2, 3)}}, {"age": {"type": "quantile", "value": (2, BIG)}},
                 {"age": "quantile"}, [("age", 2)]],
                lambda v, ask=ask, kind=kind: ask(show="binning", binning_dict=v))
            add(fam, "single.data_comparing", "distance_metric", ["zzz", 1, None, ["PSI"]],
                lambda v, ask=ask, kind=kind: fx.fairness_api("single").data_comparing(distance_metric=v, **g), accept=[None])
            add(fam, "single.data_comparing", "figsize", BAD_FIGSIZES,
                lambda v, ask=ask, kind=kind: fx.fairness_api("single").data_comparing(figsize=v, **g))
            add(fam, "single.set_feature_bin", "binning_feature", BAD_NAMES,
                lambda v, ask=ask, kind=kind: fx.fairness_api("single").set_feature_bin(binning_feature=v, binning_method="quantile", binning_range=(2, 3)))
            add(fam, "single.set_feature_bin", "binning_method", ["zzz", 1, None],
                lambda v, ask=ask, kind=kind: fx.fairness_api("single").set_feature_bin(binning_feature="age", binning_method=v, binning_range=(2, 3)))
            add(fam, "single.set_feature_bin", "binning_range", [(3, 2), (0, 2), (-1, 2), "x", (2,), (NAN, 3), (2, BIG), (2, INF)],
                lambda v, ask=ask, kind=kind: fx.fairness_api("single").set_feature_bin(binning_feature="age", binning_method="quantile", binning_range=v),
                accept=[(0, 2)])  # no bins: the feature as it is, among the configurations tried
            add(fam, "single.set_feature_bin", "binning_method(text)", ["quantile", "uniform"],
                lambda v, ask=ask, kind=kind: fx.fairness_api("single").set_feature_bin(binning_feature="region", binning_method=v, binning_range=(2, 3)))
        # group registry operations
        for op in ("add_reference", "add_protected"):
            add(fam, f"{kind}.{op}", "column", BAD_NAMES + [["gender", "age"]],
                lambda v, ask=ask, kind=kind, op=op: getattr(fx.fairness_api(kind), op)(v, "male"))
            add(fam, f"{kind}.{op}", "value", ["zzz", [45, 18], [NAN, 40], [18], [18, 40, 60], None, [BIG, BIG + 1]],
                lambda v, ask=ask, kind=kind, op=op: getattr(fx.fairness_api(kind), op)("age" if isinstance(v, list) or v is None else "gender", v))
        add(fam, f"{kind}.add_weighted_pair", "pair",
            [("age", "age"), ("age", "zzz"), ("zzz", "age"), (["age"], "gender"), (1, 2), (None, None), ("gender", "gender")],
            lambda v, ask=ask, kind=kind: fx.fairness_api(kind).add_weighted_pair(*v))
        add(fam, f"{kind}.remove_pair", "remove_id", [99, -1, "x", NAN, BIG],
            lambda v, ask=ask, kind=kind: fx.fairness_api(kind).remove_pair(v))

    # --- fairness engines
    fam = "fairness engines"

    def fresh_engine():
        return fx.engine()

    add(fam, "Fairness.metrics_calculation", "metric", ["zzz", 1, None, ["AIR"]],
        lambda v: fresh_engine().metrics_calculation(v))
    add(fam, "Fairness.metrics_calculation", "favorable_class", [5, "x", NAN],
        lambda v: fresh_engine().metrics_calculation("adverse_impact_ratio", favorable_class=v))
    add(fam, "Fairness.metrics_calculation", "favorable_threshold", [-0.5, 1.5, NAN, INF, "x"],
        lambda v: fresh_engine().metrics_calculation("adverse_impact_ratio", favorable_threshold=v))
    add(fam, "Fairness.prediction_distance", "metric_name", ["zzz", 1, None],
        lambda v: fresh_engine().prediction_distance(v))
    for meth in ("plot_metrics", "metrics_table"):
        add(fam, f"Fairness.{meth}", "result", [1, "x", None, {}, []],
            lambda v, m=meth: getattr(fresh_engine(), m)(v, "AIR"))
        add(fam, f"Fairness.{meth}", "metric_name", [1, "zzz", None, ["AIR"]],
            lambda v, m=meth: (lambda e: getattr(e, m)(fx.engine_result(e), v))(fresh_engine()))
    add(fam, "Fairness.plot_metrics", "figsize", BAD_FIGSIZES,
        lambda v: (lambda e: e.plot_metrics(fx.engine_result(e), "AIR", figsize=v))(fresh_engine()))
    add(fam, "Fairness.plot_metrics", "metric_threshold", [-1, NAN, INF, "x"],
        lambda v: (lambda e: e.plot_metrics(fx.engine_result(e), "AIR", metric_threshold=v))(fresh_engine()),
        accept=[-1])  # a line below zero is drawn for the mean difference, which can be negative

    for meth in ("plot_segmented_metrics", "segmented_metrics_table"):
        add(fam, f"Fairness.{meth}", "result", [1, "x", None, {}, []],
            lambda v, m=meth: getattr(fresh_engine(), m)(v, "AIR"))
    add(fam, "Fairness.plot_marginal_distance", "result", [1, "x", None, {}, []],
        lambda v: fresh_engine().plot_marginal_distance(v))
    add(fam, "Fairness.plot_marginal_distance", "figsize", BAD_FIGSIZES,
        lambda v: (lambda e: e.plot_marginal_distance(e.prediction_distance("PSI"), figsize=v))(fresh_engine()))

    def fit_with(**kw):
        from quib.diagnoser.fairness import Fairness
        p = fx.pipeline()
        d = p.get_data_dict()
        test = d["test_idx"]
        args = dict(x=d["x"][test], y=d["y"][test])
        args.update(kw)
        engine = Fairness(p.estimator, d["feature_names"], d["target_name"],
                          dict(zip(d["feature_names"], d["feature_types"])))
        engine.fit(**args)
        engine.add_reference("gender", 1)
        engine.add_protected("gender", 0)
        return engine.metrics_calculation("adverse_impact_ratio")

    import numpy as np
    n_test = len(fx.pipeline().get_data_dict()["test_idx"])
    add(fam, "Fairness.fit", "sample_weight",
        [np.full(n_test, -1.0), np.full(n_test, NAN), np.full(n_test, INF), np.zeros(n_test), np.ones(3), "x"],
        lambda v: fit_with(sample_weight=v))
    add(fam, "Fairness.fit", "y", [np.ones(3), np.arange(n_test) % 3, "x", None, np.full(n_test, NAN)],
        lambda v: fit_with(y=v))
    add(fam, "Fairness.fit", "x", [np.ones((3, 5)), "x", None, np.ones(n_test)],
        lambda v: fit_with(x=v))
    add(fam, "FairnessComp.metrics", "metric", ["zzz", 1, None],
        lambda v: fx.comp().metrics(metric=v))
    add(fam, "FairnessComp.metrics", "favorable_threshold", [-0.5, 1.5, NAN, "x"],
        lambda v: fx.comp().metrics(metric="adverse_impact_ratio", favorable_threshold=v))
    add(fam, "FairnessComp.segmented", "segment_feature", BAD_NAMES,
        lambda v: fx.comp().segmented(segment_feature=v, metric="adverse_impact_ratio"))
    add(fam, "FairnessComp.segmented", "bins", BAD_COUNTS,
        lambda v: fx.comp().segmented(segment_feature="age", bins=v, metric="adverse_impact_ratio"))
    for meth in ("plot_metrics", "metrics_table", "plot_segmented_metrics", "segmented_metrics_table"):
        add(fam, f"FairnessComp.{meth}", "fairness_result", [1, "x", None, {}, []],
            lambda v, m=meth: getattr(fx.comp(), m)(v, "AIR"))
    add(fam, "FairnessComp.plot_metrics", "metric_name", [1, "zzz", None],
        lambda v: (lambda c: c.plot_metrics(c.metrics(metric="adverse_impact_ratio"), v))(fx.comp()))
    add(fam, "FairnessComp.plot_metrics", "figsize", BAD_FIGSIZES,
        lambda v: (lambda c: c.plot_metrics(c.metrics(metric="adverse_impact_ratio"), "AIR", figsize=v))(fx.comp()))

    # --- data modules
    fam = "data modules"

    def dataset(**kw):
        from quib.data.base import DataSet
        args = dict(data=fx.frame.copy(), target_name="approved", task_type="classification", random_state=0)
        args.update(kw)
        return DataSet(**args)

    add(fam, "DataSet", "data", [None, "x", [], fx.frame.iloc[:0], fx.frame.iloc[:, :0], 5], lambda v: dataset(data=v))
    add(fam, "DataSet", "target_name", ["zzz", 1, ["approved"]], lambda v: dataset(target_name=v))
    add(fam, "DataSet", "task_type", ["zzz", 1], lambda v: dataset(task_type=v))
    add(fam, "DataSet", "feature_names", [["zzz"], "x", 5, ["age", "age"], [["age"]]], lambda v: dataset(feature_names=v))
    add(fam, "DataSet", "feature_types", [{"age": "zzz"}, {"zzz": "numerical"}, "x", 5, {"gender": "numerical"}],
        lambda v: dataset(feature_types=v))
    add(fam, "DataSet", "train_idx", [[10 ** 6], [-1], "x", [1.5], [NAN]], lambda v: dataset(train_idx=v, test_idx=[0, 1]))
    add(fam, "DataSet", "test_ratio", BAD_FRACTIONS + [1, np.float32(0.5)], lambda v: dataset(test_ratio=v),
        accept=[np.float32(0.5)])  # a numpy number is the number it holds
    add(fam, "DataSet", "random_state", BAD_SEEDS, lambda v: dataset(random_state=v))
    add(fam, "DataSet", "normalize_strategy", ["zzz", 1], lambda v: dataset(normalize_strategy=v))
    add(fam, "DataSet", "encode_strategy", ["zzz", 1], lambda v: dataset(encode_strategy=v))
    add(fam, "DataSet", "sample_weight_name", ["zzz", 1, "gender"], lambda v: dataset(sample_weight_name=v))

    def frame_with(column, values):
        frame = fx.frame.copy()
        frame[column] = values
        return frame

    import pandas as pd
    n = len(fx.frame)
    add(fam, "DataSet", "data(column)",
        [("allnan_text", pd.Series([None] * n, dtype=object)), ("score", np.where(np.arange(n) == 3, INF, 0.5)),
         ("approved", pd.array([1, None] * (n // 2), dtype="Int64")), ("approved", np.where(np.arange(n) == 3, 2, fx.frame["approved"]))],
        lambda v: dataset(data=frame_with(v[0], v[1])))
    add(fam, "DataSet.update_meta_info", "feature", BAD_NAMES, lambda v: dataset().update_meta_info(v, "categorical"))
    add(fam, "DataSet.update_meta_info", "type", ["zzz", 1, None], lambda v: dataset().update_meta_info("age", v))
    add(fam, "DataSet.set_excluded_feature", "names", [["zzz"], 5, "zzz"],
        lambda v: dataset().set_excluded_feature(v))
    add(fam, "DataSet.data_prepare", "test_ratio", BAD_FRACTIONS, lambda v: dataset().data_prepare(test_ratio=v))
    add(fam, "DataSet.data_prepare", "split_method", ["zzz", 1], lambda v: dataset().data_prepare(split_method=v))
    for meth in ("cullkition_pfi", "cullkition_corr", "cullkition_distcorr"):
        add(fam, f"DataSet.{meth}", "threshold", [-1, NAN, INF, "x", 2], lambda v, m=meth: getattr(dataset(), m)(threshold=v))
    add(fam, "DataSet.cullkition_corr", "algorithm", ["zzz", 1], lambda v: dataset().cullkition_corr(algorithm=v))
    add(fam, "DataSet.cullkition_rcit", "pre_mbset", [-1, "age", ["zzz"]], lambda v: dataset().cullkition_rcit(pre_mbset=v))
    add(fam, "DataSet.apply_cullkit", "selected_features", [["zzz"], "x", 5, []], lambda v: dataset().apply_cullkit(v))

    def pipeline(**kw):
        from sklearn.linear_model import LogisticRegression
        from quib.workflow.pipeline import ModelPipeline
        from sklearn.impute import SimpleImputer
        from sklearn.pipeline import make_pipeline
        args = dict(dataset=fx.cached("ds", fx.dataset),
                    estimator=make_pipeline(SimpleImputer(), LogisticRegression(max_iter=200)))
        args.update(kw)
        return ModelPipeline(**args).fit()

    add(fam, "ModelPipeline", "dataset", [None, "x", fx.frame, 5], lambda v: pipeline(dataset=v))
    add(fam, "ModelPipeline", "estimator", ["x", 5, fx.frame], lambda v: pipeline(estimator=v))
    # a keyword misspelled, as a user types it
    add(fam, "DataSet", "a keyword it does not take", ["feature_type", "test_ration"], lambda v: dataset(**{v: 0.2}))
    add(fam, "DataSet.data_prepare", "a keyword it does not take", ["test_ration"],
        lambda v: dataset().data_prepare(**{v: 0.2}))
    add(fam, "ModelPipeline", "a keyword it does not take", ["nme"], lambda v: pipeline(**{v: "LR"}))
    # built by code that exec runs in this module, far below its last line: the notice of the missing
    # values shows without a source line and the data set is made
    deep = "\n" * 5000 + "DataSet(frame, 'approved', task_type='classification', random_state=0)"
    add(fam, "DataSet", "run by exec", ["5,000 lines below the file's last"],
        lambda v: exec(deep, dict(globals(), DataSet=importlib.import_module("quib.data.base").DataSet,
                                  frame=fx.frame.copy())), accept=["5,000 lines below the file's last"])

    def selection(method="cor", x=None, y=None):
        from quib.data.cullkit import FeatureSelection
        x = fx.numeric.to_numpy() if x is None else x
        y = fx.frame["approved"].to_numpy() if y is None else y
        return FeatureSelection(method=method, X=x, y=y, feature_names=list(fx.numeric.columns),
                                target_name="approved", threshold=0.5).cullkit()

    add(fam, "FeatureSelection", "method", ["zzz", 1, None], lambda v: selection(method=v))
    for method in ("cor", "dcor"):
        add(fam, f"FeatureSelection[{method}]", "y", [np.ones(3), "x", np.full(n, NAN)],
            lambda v, m=method: selection(method=m, y=v))
        three = np.arange(n) % 3 * 1.0  # three numbers: a numerical target, measured as it is
        add(fam, f"FeatureSelection[{method}]", "y", [three], lambda v, m=method: selection(method=m, y=v), accept=[three])
        add(fam, f"FeatureSelection[{method}]", "x", ["x", np.ones(3), fx.numeric.assign(score=np.where(np.arange(n) == 2, INF, fx.numeric["score"]))],
            lambda v, m=method: selection(method=m, x=v))

    def rcit(**kw):
        from quib.data.causality.rcit import rcit_test
        x = fx.numeric.to_numpy()
        return rcit_test(x[:, [0]], fx.frame["approved"].to_numpy(), x[:, 1:], **kw)

    add(fam, "rcit_test", "num_f", [None, 0, 1.5, "x"], lambda v: rcit(num_f=v))

    def augmented(**kw):
        from quib.data.utils import make_augmented_friedman
        return make_augmented_friedman(**kw)

    import inspect
    rates = [-0.5, 1.5, NAN, INF, "x"]
    friedman = {"n_samples": [-1, 0, 1.5, NAN, "x", HUGE], "coefficients": ["x", (1.0, 2.0), (NAN, 1.0, 1.0, 1.0), 5],
"noise": [-1.0, NAN, INF, "x"], "bad_rate": rates,
                "minority_rate": rates, "senior_rate": rates, "minority_shift": [NAN, INF, "x"],
                "senior_shift": [NAN, INF, "x"], "random_state": BAD_SEEDS}
    for arg, values in friedman.items():
        add(fam, "make_augmented_friedman", arg, values, lambda v, a=arg: augmented(**{a: v}))

    prep_x = fx.frame[["zz_income", "age", "score", "gender", "region"]].fillna({"zz_income": 0.0, "region": "none"}).to_numpy()

    def prep(x=prep_x, **kw):
        from quib.data.prepkit import DataPreprocessor
        args = dict(nfeature_index_list=[0, 1, 2], cfeature_index_list=[3, 4])
        args.update(kw)
        return DataPreprocessor(**args).fit_transform(x)

    for arg in ("nfeature_index_list", "cfeature_index_list"):
        add(fam, "DataPreprocessor", arg, [[99], "x", [1.5], 5, None, [0, 3]], lambda v, a=arg: prep(**{a: v}))
    worded = prep_x.copy()
    worded[7, 1] = "forty"
    bad_x = [prep_x[:0], worded, prep_x[:, 0], prep_x[:, :3], None, "x"]
    add(fam, "DataPreprocessor.fit_transform", "x", bad_x, lambda v: prep(x=v))

    def prep_transform(x):
        from quib.data.prepkit import DataPreprocessor
        fitted = DataPreprocessor([0, 1, 2], [3, 4])
        fitted.fit(prep_x)
        return fitted.transform(x)

    add(fam, "DataPreprocessor.transform", "x", bad_x + [np.column_stack([prep_x, prep_x[:, :1]])], prep_transform)
    add(fam, "DataPreprocessor", "normalize_strategy", ["zzz", 1], lambda v: prep(normalize_strategy=v))
    add(fam, "DataPreprocessor", "encode_strategy", ["zzz", 1], lambda v: prep(encode_strategy=v))

    def integrity(meta, method="highly_correlated_features", data="frame"):
        from quib.data.soundnessaudit.soundnessaudit import DataIntegrityCheck
        return getattr(DataIntegrityCheck(data=fx.frame.copy() if isinstance(data, str) and data == "frame" else data, meta_info=meta), method)()

    meta = {c: ("categorical" if c in ("gender", "region", "approved") else "numerical") for c in fx.frame.columns}
    for method in ("highly_correlated_features", "is_single_value", "null_ratio", "long_string", "special_characters",
                   "mixed_data_type", "single_column_check", "duplicated_samples"):
        add(fam, f"DataIntegrityCheck.{method}", "meta_info",
            [None, {k: v for k, v in meta.items() if k != "age"}, {**meta, "age": "zzz"}, "x"],
            lambda v, m=method: integrity(v, m),
            # only the correlation check reads the kinds; the others may take any meta_info
            # any word other than "numerical" reads as categorical
            accept=[None, {**meta, "age": "zzz"}] if method == "highly_correlated_features" else [None, "x"] + [dict(meta), {**meta, "age": "zzz"},
                                                                                       {k: v for k, v in meta.items() if k != "age"}])
        add(fam, f"DataIntegrityCheck.{method}", "data",
            [fx.frame.rename(columns={"score": "age"}), "x", None],
            lambda v, m=method: integrity(meta, m, data=v))

    from quib.data import eda
    add(fam, "HisDensityPlot.plot", "x", [np.full(50, 3.0), np.array([]), np.array([1.0, NAN, 2.0]),
                                          np.array([1.0, INF, 2.0]), np.array([1e300, -1e300, 5.0]),
                                          np.array([1.0, 2.5 + 1j, 4.0]), [1.0, 2.5, 4.0 + 0j]],
        lambda v: eda.HisDensityPlot.plot(v, True, 3))
    complex_matrix = pd.DataFrame([[1, 0.5 + 0.1j], [0.5, 1]], index=["age", "score"], columns=["age", "score"])
    add(fam, "HeatmapPlot.plot", "correlation", [complex_matrix, complex_matrix.to_numpy(), "x", [0.5, 1.0]],
        lambda v: eda.HeatmapPlot(v).plot())
    charts = fx.frame.assign(empty=NAN)
    # the numerical feature's place of each chart given a column without a value, or text with missing values
    for chart, pair in (("BoxVerticalPlot", ("gender", "{}")), ("BoxHorizontalPlot", ("{}", "gender")),
                        ("ScatterPlot", ("score", "{}"))):
        add(fam, f"{chart}.plot", "feature_name", ["empty", "region"],
            lambda v, c=chart, p=pair: getattr(eda, c)(charts).plot(*(f.format(v) for f in p)))
    add(fam, "CorrelationGraphPlot", "correlation",
        [pd.DataFrame([[1, 2], [2, 1]]), pd.DataFrame([[1, 0.5], [0.2, 1]]), pd.DataFrame([[0.5, 0.1], [0.1, 1]]),
         pd.DataFrame([["a", "b"], ["c", "d"]]), complex_matrix],
        lambda v: eda.CorrelationGraphPlot(v).plot())

    def split_check(word):
        """The split checker over the table with ``word`` in one test row of the numerical age."""
        from quib.data.splitaudit.splitaudit import TrainTestValidation
        frame = fx.frame.copy()
        frame["age"] = frame["age"].astype(object).where(np.arange(n) != 310, word)
        return TrainTestValidation(frame, np.arange(300), np.arange(300, n), meta)

    for method in ("drift_test", "samples_distance", "feature_drift"):
        add(fam, f"TrainTestValidation.{method}", "data(age, row 310)", ["unknown", "4O"],
            lambda v, m=method: getattr(split_check(v), m)())

    def data_api(prepared=True):
        return fx.data_api(prepared)

    from quib.workflow.recorddesk import DataAPI
    add(fam, "DataAPI", "dataset", [fx.frame, "x", 5], lambda v: DataAPI(v).data_summary(silent=True))
    add(fam, "DataAPI.sampleingest", "data", [None, "x", 5, fx.frame.iloc[:0]], lambda v: DataAPI().sampleingest(v))
    add(fam, "DataAPI.prepare_data", "target", ["zzz", 1, None], lambda v: data_api(False).prepare_data(target=v, silent=True),
        accept=[None])
    add(fam, "DataAPI.prepare_data", "test_ratio", BAD_FRACTIONS,
        lambda v: data_api(False).prepare_data(target="approved", test_ratio=v, silent=True))
    add(fam, "DataAPI.prepare_data", "split_method", ["zzz", 1],
        lambda v: data_api(False).prepare_data(target="approved", split_method=v, silent=True))
    add(fam, "DataAPI.prepare_data", "random_state", BAD_SEEDS,
        lambda v: data_api(False).prepare_data(target="approved", random_state=v, silent=True))
    add(fam, "DataAPI.prepare_data", "task_type", ["zzz", 1],
        lambda v: data_api(False).prepare_data(target="approved", task_type=v, silent=True))
    add(fam, "DataAPI.set_meta", "change_feature", BAD_NAMES, lambda v: data_api().set_meta(v, "categorical"))
    add(fam, "DataAPI.set_meta", "change_type", ["zzz", 1, None], lambda v: data_api().set_meta("age", v))
    add(fam, "DataAPI.set_exclude", "exclude_lis", [["zzz"], 5, "zzz"], lambda v: data_api().set_exclude(v))
    add(fam, "DataAPI.select_feature", "method", ["zzz", 1, None], lambda v: data_api().select_feature(method=v))
    add(fam, "DataAPI.select_feature", "corr_algorithm", ["zzz", 1], lambda v: data_api().select_feature(corr_algorithm=v))
    add(fam, "DataAPI.select_feature", "threshold", [-1, NAN, INF, "x"], lambda v: data_api().select_feature(threshold=v))
    add(fam, "DataAPI.select_feature", "figsize", BAD_FIGSIZES, lambda v: data_api().select_feature(figsize=v))
    add(fam, "DataAPI.select_feature", "preset", [-1, "age", ["zzz"]],
        lambda v: data_api().select_feature(method="rcit", preset=v))
    add(fam, "DataAPI.select_feature", "kernel_size", BAD_COUNTS, lambda v: data_api().select_feature(method="rcit", kernel_size=v))
    add(fam, "DataAPI.apply_cullkit", "selected_features", [["zzz"], "x", 5], lambda v: data_api().apply_cullkit(v))
    add(fam, "DataAPI.eda", "show", ["zzz", 1, None], lambda v: data_api().eda(show=v))
    add(fam, "DataAPI.eda", "uni_feature", BAD_NAMES, lambda v: data_api().eda(show="univariate", uni_feature=v))
    add(fam, "DataAPI.eda", "bi_features", [["age"], ["age", "zzz"], "x", ["age", "age", "score"], -1],
        lambda v: data_api().eda(show="bivariate", bi_features=v))
    add(fam, "DataAPI.eda", "multi_features", [-1, "age", ["zzz"]],
        lambda v: data_api().eda(show="multivariate", multi_features=v))
    add(fam, "DataAPI.eda", "multi_type", ["zzz", 1], lambda v: data_api().eda(show="multivariate", multi_type=v))
    add(fam, "DataAPI.eda", "figsize", BAD_FIGSIZES, lambda v: data_api().eda(show="univariate", uni_feature="age", figsize=v))
    add(fam, "DataAPI.two_sample_test", "show_feature", BAD_NAMES[:-1], lambda v: data_api().two_sample_test(show_feature=v),
        accept=[None])
    add(fam, "DataAPI.two_sample_test", "distance_metric", ["zzz", 1, None], lambda v: data_api().two_sample_test(distance_metric=v))
    add(fam, "DataAPI.two_sample_test", "figsize", BAD_FIGSIZES, lambda v: data_api().two_sample_test(figsize=v))
    add(fam, "DataAPI.two_sample_test", "psi_buckets", ["zzz", 1], lambda v: data_api().two_sample_test(psi_buckets=v))
    add(fam, "DataAPI.data_summary", "feature_type", [{"age": "zzz"}, "x", 5], lambda v: data_api().data_summary(feature_type=v, silent=True))
    add(fam, "DataAPI.data_summary", "feature_exclude", [["zzz"], 5], lambda v: data_api().data_summary(feature_exclude=v, silent=True))
    add(fam, "DataAPI.eda[bivariate]", "a keyword it does not take", ["bi_feature"],
        lambda v: data_api().eda("bivariate", **{v: ["age", "score"]}))
    add(fam, "DataAPI.data_summary", "a keyword it does not take", ["feature_typ"],
        lambda v: data_api().data_summary(silent=True, **{v: {}}))

    # --- data companions
    fam = "data companions"
    from quib.data.outlier_detection import QbOD

    def detector(name, **kw):
        model = QbOD[name](**kw)
        model.fit(fx.numeric.to_numpy())
        return model.decision_function(fx.numeric.to_numpy())

    counts = [-1, 0, 1.5, NAN, "x", BIG, HUGE]
    positive = [-1.0, NAN, INF, "x"]
    detector_values = {
        "n_estimators": counts, "n_clusters": counts, "n_components": counts, "n_neighbors": counts, "n_bins": counts,
        "max_depth": counts, "max_leaves": counts, "min_samples_leaf": counts, "degree": [-1, 1.5, "x", NAN],
        "random_state": BAD_SEEDS, "n_jobs": ["x", 0, 1.5], "max_samples": ["x", -1, 0, 1.5, HUGE],
        "max_features": [-1.0, 0.0, 1.5, NAN, "x"], "alpha": positive, "tol": positive, "nu": [-1.0, 0.0, 1.5, NAN, "x"],
        "radius": positive, "cumulative_variance": [-1.0, 0.0, 1.5, NAN, "x"], "min_distance": positive,
        "clustering_threshold": positive + [0.01], "coef0": [NAN, INF, "x"], "algorithm": ["zzz", 5, None],
        "score_method": ["zzz", 5, None], "kernel": ["zzz", 5, None], "gamma": ["zzz", -1.0, NAN],
        "clustering_method": ["zzz", 5, None], "d_reduction_method": ["zzz", 5, None], "score_type": ["zzz", 5, None],
        "distance_measure": ["zzz", 5, None], "standardization": ["x", 5], "bootstrap": ["x", 5],
        "use_weights": ["x", 5], "warm_start": ["x", 5],
    }
    # sizes that a detector caps at what the data holds, and a radius that only bounds a search
    # (the k-means tree: components capped at the data's size, a depth or leaf count of 0 is one leaf,
    # and a distance of one's own may be negative)
    unbounded = {"max_depth": [HUGE, 0], "max_leaves": [HUGE, 0], "min_samples_leaf": [HUGE], "max_samples": [HUGE],
                 "radius": [INF], "n_components": [HUGE], "min_distance": [-1.0]}
    for name in list(QbOD):
        for arg in inspect.signature(QbOD[name]).parameters:
            if arg in detector_values:
                add(fam, f"QbOD[{name}]", arg, detector_values[arg], lambda v, nm=name, a=arg: detector(nm, **{a: v}),
                    accept=unbounded.get(arg, ()))

    def quality(**kw):
        return fx.quality_api().data_quality(**kw)

    add(fam, "DataQualityAPI.data_quality", "show", ["zzz", 1, None], lambda v: quality(show=v))
    add(fam, "DataQualityAPI.data_quality[drift_test_distance]", "a keyword it does not take", ["distance_metrc"],
        lambda v: quality(show="drift_test_distance", **{v: "PSI"}))
    add(fam, "QbOD[if]", "a keyword it does not take", ["n_estimator"], lambda v: detector("if", **{v: 10}))
    add(fam, "DataQualityAPI.data_quality[drift]", "distance_metric", ["zzz", 1, None],
        lambda v: quality(show="drift_test_distance", distance_metric=v))
    add(fam, "DataQualityAPI.data_quality[drift]", "psi_buckets", ["zzz", 1],
        lambda v: quality(show="drift_test_distance", psi_buckets=v))
    add(fam, "DataQualityAPI.data_quality[drift]", "show_feature", BAD_NAMES[:-1],
        lambda v: quality(show="drift_test_info", show_feature=v), accept=[None])
    for show in ("od_score_distribution", "od_marginal_outlier_distribution", "od_tsne_comparison"):
        method = "IsolationForest" if show != "od_tsne_comparison" else ["IsolationForest"]
        thr = 0.99 if show != "od_tsne_comparison" else [0.99]
        add(fam, f"DataQualityAPI.data_quality[{show}]", "method", ["zzz", 1, None, ["zzz"]],
            lambda v, s=show, t=thr: quality(show=s, method=v, threshold=t))
        add(fam, f"DataQualityAPI.data_quality[{show}]", "threshold", [-1, 0, 1.5, NAN, INF, "x", [0.9, 0.9]],
            lambda v, s=show, m=method: quality(show=s, method=m, threshold=v))
        add(fam, f"DataQualityAPI.data_quality[{show}]", "figsize", BAD_FIGSIZES,
            lambda v, s=show, m=method, t=thr: quality(show=s, method=m, threshold=t, figsize=v))
        add(fam, f"DataQualityAPI.data_quality[{show}]", "dataset", ["zzz", 1],
            lambda v, s=show, m=method, t=thr: quality(show=s, method=m, threshold=t, dataset=v))
    add(fam, "DataQualityAPI.tsne_downsample", "random_state", BAD_SEEDS,
        lambda v: fx.quality_api().tsne_downsample(models=["IsolationForest"], thresholds=[0.99], random_state=v))
    add(fam, "DataQualityAPI.tsne_downsample", "n_samples", BAD_COUNTS,
        lambda v: fx.quality_api().tsne_downsample(models=["IsolationForest"], thresholds=[0.99], n_samples=v))

    def trained_quality():
        """A data-quality view over the rows without missing values, with one detector trained."""
        from quib.config.knobsheet import od_param_items
        from quib.workflow.hygienedesk import DataQualityAPI
        from quib.workflow.recorddesk import DataAPI
        api = DataAPI()
        api.sampleingest(fx.frame.dropna().reset_index(drop=True))
        api.prepare_data(target="approved", task_type="classification", silent=True)
        quality_api = DataQualityAPI(api, od_param_items)
        quality_api.fit_get_method(QbOD["if"](random_state=0), model_name="IF")
        return quality_api

    add(fam, "DataQualityAPI.tsne_downsample(trained)", "n_samples", [1, 0, "x"],
        lambda v: trained_quality().tsne_downsample(models=["IF"], thresholds=[0.99], n_samples=v))
    add(fam, "DataQualityAPI.apply_model", "model", ["zzz", 1, None], lambda v: fx.quality_api().apply_model(v, 0.99))
    add(fam, "DataQualityAPI.apply_model", "threshold", [-1, 1.5, NAN, "x"], lambda v: fx.quality_api().apply_model("IsolationForest", v))
    add(fam, "DataQualityAPI.model_config_setting", "param_dict", ["x", 5, {"zzz": {}}],
        lambda v: fx.quality_api().model_config_setting(v))

    # --- panels: each panel built over a value that is not its API, its pages asked for before the
    # panel is built (a page that builds on its own may do so), and the training panel's tables
    fam = "panels"
    import importlib

    def panel(module, cls, *args, build=None, **kw):
        made = getattr(importlib.import_module("quib.dashboard." + module), cls)(*args, **kw)
        return getattr(made, build)() if build else made

    views = [("contrastview", "TwoSampleTestPanel", "contrastview", 0),
             ("cullview", "FeatureSelectPanel", "cullview", 0),
             ("hygieneview", "DataQualityPanel", "od_panel", 1),
             ("parityview", "FairnessPanel", "parityview", 0),
             ("parityview", "FairnessComparePanel", "compare_all_panel", 0),
             ("recordview", "DataPanel", "data_prepare_panel", 0),
             ("scoutview", "EdaPanel", "scoutview", 0),
             ("versusview", "ModelComparePanel", "compare_all_panel", 0),
             ("reasonview", "ExplainPanel", "explain_all_panel", 0),
             ("sliceview", "SegmentedPanel", "whole_sliceview", 1),
             ("insightview", "InterpretPanel", "interpret_all_panel", 0)]
    wrong = ["x", 5, fx.frame]
    for module, cls, build, position in views:
        for value in wrong:
            args = ("jupyter", value) if position else (value,)
            cases.append(Case(fam, f"{cls}().{build}", "api", _label(value),
                              (lambda a=args, m=module, c=cls, b=build: panel(m, c, *a, build=b))))
    pages = {"FeatureSelectPanel": ("cullview", ["cullkit_pfi_panel", "cullkit_corr_panel", "cullkit_distcorr_panel",
                                                 "cullkit_rcit_panel"]),
             "DataQualityPanel": ("hygieneview", ["visualization_panel", "comparison_panel", "drift_test_panel",
                                                  "data_integrity_panel", "method_config_panel"]),
             "DataPanel": ("recordview", ["data_summary_panel"])}
    for cls, (module, methods) in pages.items():
        for method in methods:
            def page(m=module, c=cls, meth=method):
                api = fx.quality_api() if c == "DataQualityPanel" else fx.data_api()
                made = panel(m, c, *(("jupyter", api) if c == "DataQualityPanel" else (api,)))
                return getattr(made, meth)()
            cases.append(Case(fam, f"{cls}.{method}", "before the panel", "-", page, accept=True))

    def training(**kw):
        from quib.dashboard.fitview import ModelTrainingPanel
        return ModelTrainingPanel(**kw).train_all_panel()

    for arg, values in (("model_item", [None, "x", 5, {"glm": "x"}]), ("model_name_dict", [None, "x", 5]),
                        ("model_lis", ["x", 5, ["zzz"]]), ("platform", [5, "zzz"])):
        add(fam, "ModelTrainingPanel().train_all_panel", arg, values, lambda v, a=arg: training(**{a: v}))

    def quality_without_split():
        from quib.config.knobsheet import od_param_items
        from quib.dashboard.hygieneview import DataQualityPanel
        from quib.workflow.hygienedesk import DataQualityAPI
        return DataQualityPanel("jupyter", DataQualityAPI(fx.data_api(False), od_param_items)).drift_test_panel()

    cases.append(Case(fam, "DataQualityPanel.drift_test_panel", "data set", "without a split", quality_without_split,
                      accept=True))

    # --- api inputs: what a desk is built on, the detectors' tables, the fairness engine's cells and the
    # configuration dictionaries
    fam = "api inputs"

    def api_desk(module, cls):
        return getattr(importlib.import_module("quib.workflow." + module), cls)

    api_not_pipelines = [fx.cached("ds", fx.dataset), fx.frame, "x", None, 5]
    for module, cls in (("probedesk", "DiagnoseAPI"), ("reasondesk", "ExplainAPI"), ("insightdesk", "InterpretAPI"),
                        ("sliceprobedesk", "SegmentedDiagnoseAPI")):
        add(fam, cls, "pipeline", api_not_pipelines, lambda v, m=module, c=cls: api_desk(m, c)(v))

    def api_other_pipeline(kind):
        """A pipeline of another task (the score as a regression target), or of other features."""
        from sklearn.impute import SimpleImputer
        from sklearn.linear_model import LinearRegression, LogisticRegression
        from sklearn.pipeline import make_pipeline
        from quib.data.base import DataSet
        from quib.workflow.pipeline import ModelPipeline
        if kind == "task":
            ds = DataSet(fx.frame.copy(), "score", task_type="regression", random_state=0)
            return ModelPipeline(ds, make_pipeline(SimpleImputer(), LinearRegression()), name="REG").fit()
        ds = DataSet(fx.frame.drop(columns=["region"]), "approved", task_type="classification", random_state=0)
        return ModelPipeline(ds, make_pipeline(SimpleImputer(), LogisticRegression()), name="FEWER").fit()

    add(fam, "CompareAPI", "pipelines", ["task", "features", "dataset", "x", None, [], [None]],
        lambda v: api_desk("versusdesk", "CompareAPI")(
            [fx.pipeline(), api_other_pipeline(v)] if v in ("task", "features") else
            [fx.pipeline(), fx.cached("ds", fx.dataset)] if v == "dataset" else v))

    def api_detector(key, **kw):
        from quib.data.outlier_detection import QbOD
        return QbOD[key](**kw)

    api_huge = fx.numeric.assign(age=fx.numeric["age"] * 1e300)
    for key in ("if", "cb", "pca", "cbtree", "knn", "hbos", "ocsvm", "ecod"):
        add(fam, f"QbOD[{key}].fit", "X", ["1e300 scale"], lambda v, k=key: api_detector(k).fit(api_huge))
        add(fam, f"QbOD[{key}].decision_function", "X", ["fewer columns", "1e308 rows"],
            lambda v, k=key: (lambda d: (d.fit(fx.numeric), d.decision_function(
                fx.numeric.to_numpy()[:, :2] if v == "fewer columns" else fx.numeric.assign(score=1e308))))(api_detector(k)))
    add(fam, "CentroidGrove.fit", "X", ["1e300 scale"],
        lambda v: importlib.import_module("quib.data.outlier_detection.centroidgrove").CentroidGrove().fit(api_huge))
    add(fam, "QbOD[ocsvm].fit", "nu", [1, 0, -0.5, 1.5, NAN, "x"], lambda v: api_detector("ocsvm", nu=v).fit(fx.numeric))

    def api_engine_fit(cell):
        from quib.diagnoser.fairness import Fairness
        from sklearn.linear_model import LogisticRegression
        p = fx.pipeline()
        d = p.get_data_dict()
        x = d["x"][d["test_idx"]].astype(object)
        estimator = p.estimator
        if cell == "missing, a model without imputer":
            estimator = LogisticRegression().fit(np.nan_to_num(np.asarray(d["x"], dtype=float)), d["y"])
        else:
            x[3, 1] = cell
        engine = Fairness(estimator, d["feature_names"], d["target_name"], dict(zip(d["feature_names"], d["feature_types"])))
        engine.fit(x, d["y"][d["test_idx"]])
        return engine

    add(fam, "Fairness.fit", "x(cell)", [INF, -INF, "high", "missing, a model without imputer"], api_engine_fit)
    add(fam, "FairnessAPI.get_feature_rebinning_config", "fairness_metric", ["acc", "air", 1, None, ["AIR"]],
        lambda v: fx.fairness_api("single").get_feature_rebinning_config(fairness_metric=v))

    def api_robustness(**kw):
        from quib.diagnoser import Robustness
        d = fx.pipeline().get_data_dict()
        return Robustness(fx.pipeline().estimator, perturb_features=["age"], **kw).fit(
            **{k: d[k] for k in ("x", "y", "train_idx", "test_idx", "feature_names", "feature_types")})

    add(fam, "Robustness.fit", "noise_step", [INF, 1e308], lambda v: api_robustness(noise_step=v))

    # a keyword misspelled: each desk names its request and what it takes, as the package's classes
    # and functions do
    def api_explain(**kw):
        return api_desk("reasondesk", "ExplainAPI")(fx.pipeline()).model_explain(**kw)

    add(fam, "ExplainAPI.model_explain[pdp]", "a keyword it does not take", ["uni_featur", "grid_sise"],
        lambda v: api_explain(show="pdp", **{v: "age"}))
    add(fam, "SegmentedDiagnoseAPI.segmented_diagnose[segment_table]", "a keyword it does not take", ["metrc"],
        lambda v: api_desk("sliceprobedesk", "SegmentedDiagnoseAPI")(fx.pipeline()).segmented_diagnose(
            show="segment_table", **{v: "AUC"}))
    add(fam, "CompareAPI.model_compare[accuracy_plot]", "a keyword it does not take", ["metrc"],
        lambda v: api_desk("versusdesk", "CompareAPI")(list(fx.pipelines().values())).model_compare(
            show="accuracy_plot", **{v: "AUC"}))
    add(fam, "ModelAPI.singlerun", "a keyword it does not take", ["nme"],
        lambda v: (lambda api: api.singlerun(api.model_dict["glm"], **{v: "mine"}))(api_model_api(model_list=["glm"])))
    add(fam, "ALE.explain", "a keyword it does not take", ["feature_name"],
        lambda v: importlib.import_module("quib.explainer").ALE(fx.pipeline().estimator).explain(**{v: "age"}))
    add(fam, "PDP", "a keyword it does not take", ["grid_size"],
        lambda v: importlib.import_module("quib.explainer").PDP(fx.pipeline().estimator, **{v: 10}))
    add(fam, "metrics.r2", "a keyword it does not take", ["weights"],
        lambda v: importlib.import_module("quib.metrics").r2([1.0, 2.0, 4.0], [1.5, 2.0, 3.0], **{v: [1, 2, 1]}))

    def api_model_api(**kw):
        from quib.workflow.fitdesk import ModelAPI
        return ModelAPI(fx.cached("ds", fx.dataset), **kw)

    add(fam, "ModelAPI", "model_item", [{}, {"glm": {"zzz": ["IntText", [1], "zzz", 1]}}, {"glm": "x"},
                                         {"glm": {"l1_regularization": 0.5}}],
        lambda v: api_model_api(model_list=["glm"], model_item=v))
    add(fam, "ModelAPI.model_config_setting", "param_dict", [{"zzz": {}}, {"glm": {"zzz": 1}}, {"glm": "x"}, "x"],
        lambda v: api_model_api().model_config_setting(v))

    def api_quality(model_item):
        from quib.workflow.hygienedesk import DataQualityAPI
        return DataQualityAPI(fx.data_api(True), model_item)

    add(fam, "DataQualityAPI", "model_item", [{}, {"if": {}}, {"if": "x"}], api_quality)
    add(fam, "DataQualityAPI.model_config_setting", "param_dict", [{"if": {"zzz": 1}}, {"if": "x"}],
        lambda v: fx.quality_api().model_config_setting(v))

    # --- named refusals: values that reached a library's own check (infinite values in the scaled
    # columns, text where model units or a summary's numbers are due, a model that takes no missing
    # values, a name that cannot key a record, a configuration set after construction)
    fam = "named refusals"
    endless = prep_x.copy()
    endless[6, 0] = INF
    endless_numbers = fx.numeric.to_numpy(dtype=float)
    endless_numbers[9, 2] = -INF
    add(fam, "DataPreprocessor.fit_transform", "x(cell)", ["inf in a numerical column", "-inf in a table of numbers"],
        lambda v: prep(x=endless) if v.startswith("inf") else
        importlib.import_module("quib.data.prepkit").DataPreprocessor([0, 1, 2], []).fit_transform(endless_numbers))
    add(fam, "DataPreprocessor.transform", "x(cell)", ["inf in a numerical column"], lambda v: prep_transform(endless))

    def named_split(value):
        """The split checker over the table with ``value`` in one test row of the numerical age."""
        from quib.data.splitaudit.splitaudit import TrainTestValidation
        frame = fx.frame.assign(age=fx.frame["age"].astype(float).where(np.arange(n) != 310, value))
        return TrainTestValidation(frame, np.arange(300), np.arange(300, n), meta)

    for method in ("drift_test", "samples_distance"):
        add(fam, f"TrainTestValidation.{method}", "data(age, row 310)", [INF, -INF],
            lambda v, m=method: getattr(named_split(v), m)())
    add(fam, "DataIntegrityCheck.long_string", "length_difference", [BIG, 2 ** 80, 1e300, INF, -1, NAN, "x"],
        lambda v: importlib.import_module("quib.data.soundnessaudit.soundnessaudit").DataIntegrityCheck(
            fx.frame.copy(), meta).long_string(length_difference=v),
        accept=[BIG, 2 ** 80, 1e300])  # a finite difference beyond any text's length finds no long text
    for feature in ("age", "gender"):
        add(fam, f"DataSet.transform_original[{feature}]", "values", [["a"], "a", [1.0, "b"], [["a"]]],
            lambda v, f=feature: fx.cached("ds", fx.dataset).transform_original(f, v))
    add(fam, "DataDescriber.describe_onetype", "meta_info", ["gender", "region"],
        lambda v: eda.DataDescriber(fx.frame.copy()).describe_onetype({**meta, v: "numerical"}))

    def named_pfi(x):
        from sklearn.linear_model import LogisticRegression
        from quib.data.cullkit import FeatureSelection
        y = fx.frame["approved"].to_numpy()
        model = LogisticRegression(max_iter=500).fit(fx.numeric.to_numpy(), y)
        return FeatureSelection(method="pfi", estimator=model, X=x, y=y, feature_names=list(fx.numeric.columns),
                                target_name="approved", threshold=0.5).cullkit()

    gap = fx.numeric.to_numpy(dtype=float)
    gap[4, 2] = NAN
    add(fam, "FeatureSelection[pfi]", "X", ["NaN in an array", "NaN in a frame"],
        lambda v: named_pfi(gap if v.endswith("array") else pd.DataFrame(gap, columns=fx.numeric.columns)))

    def named_model_api():
        """The training desk over the rows without missing values, so that its models fit."""
        from quib.data.base import DataSet
        from quib.workflow.fitdesk import ModelAPI
        complete = fx.cached("complete ds", lambda: DataSet(fx.frame.dropna().reset_index(drop=True), "approved",
                                                            task_type="classification", random_state=0))
        return ModelAPI(complete, ["glm"])

    for meth in ("singlerun", "register_model"):
        add(fam, f"ModelAPI.{meth}", "name", [["a"], {"a": 1}, 5] + ([None] if meth == "singlerun" else []),
            lambda v, m=meth: (lambda api: getattr(api, m)(api.model_dict["glm"], v))(named_model_api()))

    def named_config(api, value):
        api.model_config = value(api.model_config)
        return api.model_prepare()

    configs = {"without the key": lambda c, key: {k: v for k, v in c.items() if k != key},
               "the key None": lambda c, key: dict(c, **{key: None}),
               "empty": lambda c, key: {}}
    for label, edit in configs.items():
        add(fam, "ModelAPI.model_prepare", "model_config", [label],
            lambda v, e=edit: named_config(named_model_api(), lambda c: e(c, "glm")))
        add(fam, "DataQualityAPI.model_prepare", "model_config", [label],
            lambda v, e=edit: named_config(api_quality(None), lambda c: e(c, "if")))

    # --- models: the package's models given a missing target, missing values (NaN, pandas' NA in a
    # nullable or an object column) or infinities in X, a column too few to predict on, or no rows
    fam = "models"
    # The networks trained briefly where a case needs them fitted: the case is their input.
    quick = {"reludnn": dict(hidden_layer_sizes=(8,), max_epochs=3), "gaminet": dict(max_epochs=(3, 3, 3), interact_num=1)}

    def model_of(key, classifier):
        from quib.models import QBCLASSIFIER, QBREGRESSOR
        return (QBCLASSIFIER if classifier else QBREGRESSOR)[key](**quick.get(key, {}))

    def model_table(classifier, case=None):
        X = fx.numeric[["zz_income", "age"]]
        y = (fx.frame["approved"] if classifier else fx.numeric["score"]).astype(float)
        if case == "NaN":
            y = y.copy()
            y.iloc[5] = NAN
        elif case == "no rows":
            X, y = X.iloc[:0], y.iloc[:0]
        return X, y

    def holed(X, case):
        """X with ``case`` in one of its cells, or a column too few."""
        import pandas as pd

        if case == "a column too few":
            return X.iloc[:, :1].to_numpy()
        X = X.astype({"zz_income": "Float64"} if "Float64" in case else {"age": object} if "object" in case else {})
        X.iloc[3, 0 if "Float64" in case else 1] = {"NaN": NAN, "inf": INF, "-inf": -INF}.get(case, pd.NA)
        return X

    def model_predict(key, classifier, case):
        model = model_of(key, classifier).fit(*model_table(classifier))
        X = holed(model_table(classifier)[0], case)
        return model.predict_proba(X) if classifier else model.predict(X)

    def model_fit(key, classifier, case):
        X, y = model_table(classifier)
        return model_of(key, classifier).fit(holed(X, case), y)

    model_names = {"glm": "GLM", "tree": "Tree", "figs": "FIGS", "xgb1": "XGB1", "xgb2": "XGB2", "gam": "GAM",
                   "ebm": "EBM", "reludnn": "ReLUDNN", "gaminet": "GAMINet"}
    pandas_missing = ["pd.NA in a Float64 column", "pd.NA in an object column"]
    for key, stem in model_names.items():
        for classifier in (False, True):
            name = stem + ("Classifier" if classifier else "Regressor")
            # The tree takes missing values in X (pandas' as NaN), not infinite ones.
            taken = ["NaN"] + pandas_missing if key == "tree" else ()
            add(fam, f"{name}.fit", "y", ["NaN"], lambda v, k=key, c=classifier: model_of(k, c).fit(*model_table(c, v)))
            add(fam, f"{name}.fit", "X", ["no rows"],
                lambda v, k=key, c=classifier: model_of(k, c).fit(*model_table(c, v)))
            add(fam, f"{name}.fit", "X", pandas_missing + ["inf", "-inf"],
                lambda v, k=key, c=classifier: model_fit(k, c, v), accept=taken)
            add(fam, f"{name}.{'predict_proba' if classifier else 'predict'}", "X",
                ["NaN"] + pandas_missing + ["inf", "-inf", "a column too few"],
                lambda v, k=key, c=classifier: model_predict(k, c, v), accept=taken)

    # --- diagnostics sample
    fam = "diagnostics"

    def diagnose(**kw):
        return fx.diagnose_api().model_diagnose(**kw)

    add(fam, "DiagnoseAPI.model_diagnose", "show", ["zzz", 1, None], lambda v: diagnose(show=v))
    add(fam, "DiagnoseAPI.model_diagnose[frailzone]", "a keyword it does not take", ["slice_feature", "metrc"],
        lambda v: diagnose(show="frailzone", **{v: ["age"]}))
    add(fam, "DiagnoseAPI.model_diagnose[robustness_perf]", "perturb_size", [-1, NAN, INF, BIG, "x"],
        lambda v: diagnose(show="robustness_perf", perturb_size=v))
    add(fam, "DiagnoseAPI.model_diagnose[reliability_perf]", "bins", BAD_COUNTS + [BIG - 1],
        lambda v: diagnose(show="reliability_perf", bins=v))
    add(fam, "DiagnoseAPI.model_diagnose[accuracy_residual]", "show_feature", BAD_NAMES[:-1],
        lambda v: diagnose(show="accuracy_residual", show_feature=v), accept=[None])
    add(fam, "DiagnoseAPI.model_diagnose[frailzone]", "slice_method", ["zzz", 1],
        lambda v: diagnose(show="frailzone", slice_method=v))
    add(fam, "DiagnoseAPI.model_diagnose[frailzone]", "slice_features", [["zzz"], "x", 5, ["age", "age", "score"]],
        lambda v: diagnose(show="frailzone", slice_features=v))
    add(fam, "DiagnoseAPI.model_diagnose[frailzone]", "bins", BAD_COUNTS,
        lambda v: diagnose(show="frailzone", bins=v))
    add(fam, "DiagnoseAPI.model_diagnose[frailzone]", "threshold", [-1, NAN, INF, "x"],
        lambda v: diagnose(show="frailzone", threshold=v))
    add(fam, "DiagnoseAPI.model_diagnose[robustness_perf]", "perturb_features", [["zzz"], "x", 5],
        lambda v: diagnose(show="robustness_perf", perturb_features=v))
    add(fam, "DiagnoseAPI.model_diagnose[robustness_perf]", "perturb_method", ["zzz", 1],
        lambda v: diagnose(show="robustness_perf", perturb_method=v))
    add(fam, "DiagnoseAPI.model_diagnose[resilience_perf]", "alpha", [-1, 0, 1.5, NAN, "x"],
        lambda v: diagnose(show="resilience_perf", alpha=v))
    add(fam, "DiagnoseAPI.model_diagnose[resilience_perf]", "n_clusters", BAD_COUNTS,
        lambda v: diagnose(show="resilience_perf", resilience_method="worst-cluster", n_clusters=v))
    add(fam, "DiagnoseAPI.model_diagnose[reliability_perf]", "alpha", [-1, 0, 1.5, NAN, "x"],
        lambda v: diagnose(show="reliability_perf", alpha=v))
    add(fam, "DiagnoseAPI.model_diagnose[accuracy_table]", "figsize", BAD_FIGSIZES,
        lambda v: diagnose(show="accuracy_plot", figsize=v))
    add(fam, "DiagnoseAPI.model_diagnose[resilience_perf]", "resilience_method", ["zzz", 1],
        lambda v: diagnose(show="resilience_perf", resilience_method=v))
    add(fam, "DiagnoseAPI.model_diagnose[overfit]", "metric", ["zzz", 1],
        lambda v: diagnose(show="overfit", metric=v))
    return cases


# ---------------------------------------------------------------------------------------- running

def classify(exc, quib_dir, here):
    """``clear`` or ``raw`` for an exception that refused a case."""
    from quib.exceptions import QuibError
    text = str(exc)
    if isinstance(exc, QuibError):
        return ("raw" if RAW_TEXTS.search(text) else "clear"), text
    frames = traceback.extract_tb(exc.__traceback__)
    inner = frames[-1].filename if frames else here
    ours = inner.startswith(quib_dir) or inner == here
    if not ours or isinstance(exc, INTERNAL_TYPES) or RAW_TEXTS.search(text) or not text.strip():
        return "raw", f"{type(exc).__name__}: {text}"
    return "clear", text


def run_case(case, out):
    import warnings

    warnings.simplefilter("ignore")
    import quib
    import quib.utils as qu

    quib_dir = os.path.dirname(quib.__file__)
    here = os.path.abspath(__file__)
    caught = []
    message_of = qu._message_of

    def remember(exc):
        caught.append(exc)
        return message_of(exc)

    qu._message_of = remember
    try:
        import matplotlib.pyplot as plt

        result = qu.quietly(case.call)
        plt.close("all")
        msg = getattr(result, "msg", None)
        if msg is None:
            outcome, text = ("accepted" if case.accept else "silent"), ""
        elif caught:
            outcome, text = classify(caught[-1], quib_dir, here)
        else:
            outcome, text = ("raw" if RAW_TEXTS.search(str(msg)) else "clear"), str(msg)
    except BaseException as exc:  # noqa: BLE001 - every way a case ends is recorded
        if isinstance(exc, (SystemExit, KeyboardInterrupt)):
            outcome, text = "crash", repr(exc)
        else:
            outcome, text = classify(exc, quib_dir, here)
    out.send((outcome, text[:300]))


def _child(case, conn, cap):
    import resource
    devnull = os.open(os.devnull, os.O_WRONLY)  # what the libraries print is not the case's outcome
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    try:
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    except (ValueError, OSError):
        pass
    try:
        run_case(case, conn)
    finally:
        conn.close()
        os._exit(0)


def _vm_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    return 0


def sweep(cases, jobs, timeout, cap_gb):
    import multiprocessing as mp

    ctx = mp.get_context("fork")
    cap = _vm_bytes() + cap_gb * 2 ** 30
    results = [None] * len(cases)
    pending = list(range(len(cases)))
    running = {}
    while pending or running:
        while pending and len(running) < jobs:
            i = pending.pop(0)
            parent, child = ctx.Pipe(duplex=False)
            proc = ctx.Process(target=_child, args=(cases[i], child, cap))
            proc.start()
            child.close()
            running[i] = (proc, parent, time.monotonic())
        time.sleep(0.01)
        for i, (proc, conn, started) in list(running.items()):
            if conn.poll():
                try:
                    results[i] = conn.recv()
                except EOFError:
                    results[i] = ("crash", f"exit {proc.exitcode}")
                proc.join()
            elif not proc.is_alive():
                results[i] = ("crash", f"exit {proc.exitcode}")
            elif time.monotonic() - started > timeout:
                proc.kill()
                proc.join()
                results[i] = ("hang", f"over {timeout} s")
            else:
                continue
            conn.close()
            del running[i]
    return results


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--family", action="append", help="only these families")
    parser.add_argument("--target", help="only cases whose target contains this text")
    parser.add_argument("--show", default="raw,silent,crash,hang", help="outcomes to list case by case")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--cap-gb", type=int, default=4)
    parser.add_argument("--list", action="store_true", help="list the cases, run none")
    parser.add_argument("--json", help="write every case's outcome here")
    args = parser.parse_args(argv)

    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # one thread in the kernels and their libraries
    import matplotlib
    matplotlib.use("Agg")
    fx = Fixtures()
    cases = sweep_cases(fx)
    if args.family:
        cases = [c for c in cases if c.family in args.family]
    if args.target:
        cases = [c for c in cases if args.target in c.target]
    # Warm the fixtures that the cases share, so that every fork starts from them.
    fx.cached("ds", fx.dataset)
    fx.warm()
    if args.list:
        for case in cases:
            print(case.family, case.name)
        print(len(cases), "cases")
        return
    started = time.monotonic()
    results = sweep(cases, args.jobs, args.timeout, args.cap_gb)
    shown = set(args.show.split(","))
    counts = defaultdict(Counter)
    for case, (outcome, text) in zip(cases, results):
        counts[case.family][outcome] += 1
        if outcome in shown:
            print(f"{outcome:7} {case.family:17} {case.name}: {text}")
    print()
    print(f"{'family':18} {'cases':>6} {'clear':>6} {'accepted':>8} {'raw':>5} {'raw %':>6} {'silent':>6} {'crash':>5} {'hang':>4}")
    for family, c in counts.items():
        total = sum(c.values())
        print(f"{family:18} {total:6} {c['clear']:6} {c['accepted']:8} {c['raw']:5} {100 * c['raw'] / total:6.1f} "
              f"{c['silent']:6} {c['crash']:5} {c['hang']:4}")
    print(f"{len(cases)} cases in {time.monotonic() - started:.0f} s")
    if args.json:
        with open(args.json, "w") as out:
            json.dump([dict(family=c.family, case=c.name, outcome=o, text=t) for c, (o, t) in zip(cases, results)],
                      out, indent=1)


if __name__ == "__main__":
    main()
