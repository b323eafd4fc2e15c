"""The segment table of SegmentedDiagnoseAPI against the same table written with a pandas groupby.

Both sides start from the same data dictionary (features of all rows, targets, a model's
predictions, the positions of the test rows): 20 features, each cut into 10 uniform bins over its
test values, every bin scored by the mean squared error of its test rows, the bins ranked worst
first. The pandas side (tests/reference/segments.py, groupby_table) is what a user writes: the
test rows as a data frame, edges from each column's range, np.searchsorted, groupby size and mean
of the squared errors, one sorted frame. Both must give the same features, sizes and scores, row
by row.

"first request" builds the segments and the table on a new API object; "next request" asks the
same object again: the segments are kept and the table is scored and ranked anew, as every
request does. The notebook display of the table is left out on the quib side (patched to do
nothing).

The views of one segment (accuracy_table, accuracy_residual, frailzone, distribution_shift of the
worst segment) against the numpy mask formulation (tests/reference/segments.py,
masked_positions: the segment's rule over the whole column, then the training and test positions
masked) followed by the same diagnoser calls the view makes. Both give the same tables and
residuals.

    python benchmarks/run.py segments [--quick]
"""
import os
import sys
import types

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import compare, rel_diff  # noqa: E402

import quib.workflow.sliceprobedesk as sliceprobedesk  # noqa: E402
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI  # noqa: E402
from quib.diagnoser.accuracy import Accuracy  # noqa: E402
from quib.diagnoser.frailzone import FrailZone  # noqa: E402
from quib.distances import twosample_test  # noqa: E402
from tests.reference.segments import groupby_table, masked_positions  # noqa: E402

FEATURES = 20
BINS = 10


def make_data(n_test, seed=0):
    """n_test test rows and a quarter as many training rows, interleaved; a linear model's
    predictions with a noise that grows along the first feature."""
    rng = np.random.default_rng(seed)
    n = n_test + n_test // 4
    x = rng.uniform(0, 10, size=(n, FEATURES))
    y = x[:, 0] + 0.5 * x[:, 1] + rng.normal(size=n) * (0.5 + x[:, 0] / 5)
    pred = x[:, 0] + 0.5 * x[:, 1]
    order = rng.permutation(n)
    test_idx, train_idx = np.sort(order[:n_test]), np.sort(order[n_test:])
    names = ["x%d" % j for j in range(FEATURES)]
    data = {"x": x, "y": y, "prediction": pred, "train_idx": train_idx, "test_idx": test_idx, "sample_weight": None,
            "feature_names": names, "feature_types": ["numerical"] * FEATURES, "target_name": "y",
            "predict_name": "y_predict"}
    return data


def pipeline_of(data):
    """A pipeline of pre-scored rows: what the API reads of one."""
    names = data["feature_names"]
    ds = types.SimpleNamespace(task_type="regression", random_state=0, feature_names=names, target_name="y")
    return types.SimpleNamespace(dataset=ds, estimator=None, get_data_dict=lambda: data,
                                 get_feature_names=lambda: list(names),
                                 get_feature_types=lambda: list(data["feature_types"]), transform_original=None)


def quib_table(table):
    return [table["Feature"].tolist(), table["Size"].to_numpy(dtype=float), table["MSE"].to_numpy()]


def other_table(data):
    test = data["test_idx"]
    x_test = data["x"][test]
    loss = (data["y"][test] - data["prediction"][test]) ** 2
    table = groupby_table(x_test, data["feature_names"], loss, BINS)
    return [table["Feature"].tolist(), table["Size"].to_numpy(dtype=float), table["mean"].to_numpy()]


def same(a, b):
    if a[0] != b[0]:
        return float("inf")
    return max(rel_diff(a[1], b[1]), rel_diff(a[2], b[2]))


def table_case(n, request):
    data = make_data(n)
    pipe = pipeline_of(data)
    sliceprobedesk.display = lambda *args: None
    kept = SegmentedDiagnoseAPI(pipe)
    kept.segmented_diagnose(show="segment_table", segment_bins=BINS)

    def quib():
        api = SegmentedDiagnoseAPI(pipe) if request == "first" else kept
        result = api.segmented_diagnose(show="segment_table", segment_bins=BINS)
        if result.msg:
            raise RuntimeError(result.msg)
        return quib_table(result.data)

    return {"quib": quib, "other": lambda: other_table(data)}


VIEWS = ("accuracy_table", "accuracy_residual", "frailzone", "distribution_shift")
FIGSIZE = (5, 4)


def masked_data(api, segment_id):
    """The data dictionary narrowed to a segment's rows by numpy masks, and the mask of all rows."""
    data = api.data_dict
    rec = api.result_dict[api.match_id[segment_id]]
    column = data["feature_names"].index(rec["feature"])
    narrowed = dict(data)
    for key in ("train_idx", "test_idx"):
        narrowed[key], inside = masked_positions(data["x"], column, rec["group_range"], rec["upper_bound"], data[key])
    return narrowed, inside


def fitted_accuracy(data):
    diag = Accuracy(None, random_state=0)
    diag.fit(**data)
    diag.get_scoring()
    diag.get_metric()
    return diag


def masked_view(api, view):
    """What the view computes, on the rows that numpy masks select."""
    import matplotlib.pyplot as plt

    data, inside = masked_data(api, 0)
    if view == "accuracy_table":
        diag = fitted_accuracy(data)
        return diag.display_table(diag.get_result()).to_numpy()
    if view == "accuracy_residual":
        diag = fitted_accuracy(data)
        result = diag.get_residual(feature_name="x1", use_test=True)
        diag.plot_residual(result, scaler=None, figsize=FIGSIZE)
        plt.close("all")
        return [result.value["data"]["x"], result.value["data"]["residual"]]
    if view == "frailzone":
        diag = FrailZone(estimator=None, bins=10, threshold=1.0, method="histogram", min_samples=20, metric="MSE",
                         slice_features=["x0"], task_type="regression", use_test=True, random_state=0)
        diag.fit(**data)
        diag.plot_marginal(diag.get_marginal(), scaler=None, figsize=FIGSIZE)
        plt.close("all")
        return diag.get_result().value["data"].to_numpy(dtype=float)
    x = data["x"]
    result = twosample_test(sample1=x[inside], sample2=x[~inside], distance_metric="PSI",
                            feature_names=data["feature_names"], feature_types=data["feature_types"],
                            figsize=FIGSIZE)
    plt.close("all")
    return np.asarray(result.value["PSI"], dtype=float).round(4)


def quib_view(api, view):
    import matplotlib.pyplot as plt

    extra = {"show_feature": "x1"} if view == "accuracy_residual" else {}
    if view == "frailzone":
        extra = {"slice_features": ["x0"], "metric": "MSE", "threshold": 1.0}
    result = api.segmented_diagnose(show=view, segment_id=0, segment_bins=BINS, figsize=FIGSIZE, **extra)
    plt.close("all")
    if result.msg:
        raise RuntimeError(result.msg)
    if view == "accuracy_residual":
        return [result.data["x"].to_numpy(), result.data["Residual"].to_numpy()]
    if view == "distribution_shift":
        return result.data["PSI"].to_numpy(dtype=float)
    return result.data.to_numpy(dtype=float)


def view_case(n, view):
    import matplotlib

    matplotlib.use("Agg")
    data = make_data(n)
    sliceprobedesk.display = lambda *args: None
    api = SegmentedDiagnoseAPI(pipeline_of(data))
    api.segmented_diagnose(show="segment_table", segment_bins=BINS)
    return {"quib": lambda: quib_view(api, view), "other": lambda: masked_view(api, view)}


def same_view(a, b):
    if isinstance(a, list):
        return max(rel_diff(np.asarray(p, dtype=float), np.asarray(q, dtype=float)) for p, q in zip(a, b))
    return rel_diff(np.asarray(a, dtype=float), np.asarray(b, dtype=float))


def run(quick=False):
    sizes = [10_000] if quick else [100_000, 1_000_000]
    rows = []
    for n in sizes:
        for request in ("first", "next"):
            rows.append(compare(table_case, n, "segment_table, %s request (%d features, %d bins)"
                                % (request, FEATURES, BINS), label=f"{n:,} test rows", params={"request": request},
                                check=same))
    for n in sizes:
        for view in VIEWS:
            rows.append(compare(view_case, n, "%s of the worst segment" % view, label=f"{n:,} test rows",
                                params={"view": view}, check=same_view))
    return rows


if __name__ == "__main__":
    from harness import main

    sys.exit(main())
