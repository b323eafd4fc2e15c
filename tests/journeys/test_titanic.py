"""A passenger list: who survived (text target "no"/"yes"), the passenger's class and sex as text,
the age with a fifth of it missing. A boosted classifier on it, read through the diagnostics,
segment, fairness and explanation views and their panels."""
import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame, selection_rate
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.metrics import accuracy_score, brier_score_loss, f1_score, log_loss, precision_score, recall_score, \
    roc_auc_score

from quib.data.base import DataSet
from quib.workflow.pipeline import ModelPipeline
from tests.journeys.conftest import close, table


@pytest.fixture(scope="module")
def passengers():
    # columns in an order that does not sort: class, age, sex, then the target
    return table("carData", "TitanicSurvival")[["passengerClass", "age", "sex", "survived"]]


@pytest.fixture(scope="module")
def model(passengers):
    with pytest.warns(Warning, match="age"):  # the missing ages are told once
        data = DataSet(passengers, "survived", task_type="classification", random_state=0)
    return ModelPipeline(data, HistGradientBoostingClassifier(max_iter=50, random_state=0), name="HGB").fit()


def predictions(model, rows):
    x = model.dataset.x[rows]
    return model.estimator.predict(x), model.estimator.predict_proba(x)[:, 1]


def test_the_text_target_and_categories_are_coded_as_the_table_reads(passengers, model):
    data = model.dataset
    assert list(data.classes_) == ["no", "yes"]  # "yes" is the positive class 1
    assert (data.y == (passengers["survived"] == "yes")).all()
    sexes = data.transform_original("sex", data.x[:, data.feature_names.index("sex")])[0]
    assert (sexes == passengers["sex"].to_numpy()).all()


def test_accuracy_table_against_scikit_learn(model):
    from quib.workflow.probedesk import DiagnoseAPI

    table_ = DiagnoseAPI(model).model_diagnose(show="accuracy_table").data.astype(float)
    y = model.dataset.y
    for row, rows in (("Train", model.dataset.train_idx), ("Test", model.dataset.test_idx)):
        label, proba = predictions(model, rows)
        expected = [accuracy_score(y[rows], label), roc_auc_score(y[rows], proba), f1_score(y[rows], label),
                    log_loss(y[rows], proba), brier_score_loss(y[rows], proba)]
        assert close(table_.loc[row, ["ACC", "AUC", "F1", "LogLoss", "Brier"]], expected, 1e-4)
    assert close(table_.loc["Gap"], table_.loc["Test"] - table_.loc["Train"], 2e-4)


def test_segment_table_counts_and_accuracy_per_age_band(passengers, model):
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

    api = SegmentedDiagnoseAPI(model)
    result = api.segmented_diagnose(show="segment_table", segment_feature="age", segment_method="quantile",
                                    segment_bins=4)
    assert result.msg is None, result.msg
    segments = result.data
    rows = model.dataset.test_idx
    test = passengers.iloc[rows].reset_index(drop=True)
    test["hit"] = predictions(model, rows)[0] == model.dataset.y[rows]
    # quantile edges of the test ages that hold a value; the rows without one are a segment of their own
    edges = np.quantile(test["age"].dropna(), np.linspace(0, 1, 5))
    band = np.clip(np.searchsorted(edges[1:-1], test["age"], side="right"), 0, 3).astype(object)
    band[test["age"].isna().to_numpy()] = "Missing"
    expected = test.groupby(band)["hit"].agg(["size", "mean"])
    assert segments["Size"].sum() == len(test)
    got = segments.set_index("Segment")
    missing = got.loc["Missing"]
    assert missing["Size"] == expected.loc["Missing", "size"]
    assert close(missing["ACC"], expected.loc["Missing", "mean"])
    for k in range(4):
        text = "[%s, %s%s" % (round(edges[k], 4), round(edges[k + 1], 4), "]" if k == 3 else ")")
        assert got.loc[text, "Size"] == expected.loc[k, "size"], text
        assert close(got.loc[text, "ACC"], expected.loc[k, "mean"])
    # the views of the segment read its rows, the passengers without an age
    accuracy = api.segmented_diagnose(show="accuracy_table", segment_id=int(missing["Segment ID"]),
                                      segment_feature="age", segment_method="quantile", segment_bins=4)
    accuracy = accuracy.data.astype(float)
    assert close(accuracy.loc["Test", "ACC"], expected.loc["Missing", "mean"], 1e-4)


def group_metrics(passengers, model, column):
    """Selection rate, precision and recall of every group of one column, on all rows (as the
    fairness API measures them), from fairlearn."""
    label, _ = predictions(model, slice(None))
    return MetricFrame(metrics={"AIR": selection_rate, "Precision": precision_score, "Recall": recall_score},
                       y_true=model.dataset.y, y_pred=label, sensitive_features=passengers[column]).by_group


@pytest.mark.parametrize("original_scale", [False, True])
def test_fairness_ratios_of_text_groups_in_either_scale(passengers, model, original_scale):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(model, original_scale=original_scale)
    code = {"sex": {"female": 0, "male": 1}, "passengerClass": {"1st": 0, "2nd": 1, "3rd": 2}}
    pairs = [("sex", "male", "female"), ("passengerClass", "1st", "3rd")]
    groups = {"group_category": [c for c, _, _ in pairs],
              "reference_group": [r if original_scale else code[c][r] for c, r, _ in pairs],
              "protected_group": [p if original_scale else code[c][p] for c, _, p in pairs]}
    for metric in ("AIR", "Precision", "Recall"):
        result = api.model_fairness(show="metrics", metric=metric, **groups)
        assert result.msg is None, result.msg
        got = result.data.set_index("Group Category")[metric]
        for column, reference, protected in pairs:
            by_group = group_metrics(passengers, model, column)[metric]
            assert close(got[column], by_group[protected] / by_group[reference]), (metric, column)


def test_a_text_group_that_matches_no_row_is_refused(model):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    result = FairnessAPI(model, original_scale=True).model_fairness(
        show="metrics", group_category=["sex"], reference_group=["male"], protected_group=["Female"])
    assert result.msg is not None and "Female" in result.msg


def test_fairness_by_age_segment_keeps_the_missing_ages_apart(passengers, model):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(model, original_scale=True)
    result = api.model_fairness(show="segmented", metric="AIR", segment_feature="age", segment_bins=3,
                                group_category=["sex"], reference_group=["male"], protected_group=["female"])
    assert result.msg is None, result.msg
    segments = result.data
    frame = passengers.assign(pred=predictions(model, slice(None))[0])
    # a ratio whose men have no predicted survivor is undefined
    ratio = lambda rates: rates["female"] / rates["male"] if rates["male"] > 0 else np.nan  # noqa: E731
    last = segments.iloc[-1]
    assert last["Lower Bound"] == "Missing" and last["Upper Bound"] == "Missing"  # rows without an age
    assert close(last["0-sex | AIR"], ratio(frame[frame["age"].isna()].groupby("sex")["pred"].mean()))
    # equal ages stay together: a segment ends at its largest age (the bounds are shown rounded)
    uppers = segments["Upper Bound"].iloc[:-2].tolist()
    band = pd.cut(frame["age"], [-np.inf] + uppers + [np.inf], labels=False)
    for k in range(3):
        assert close(segments["0-sex | AIR"].iloc[k], ratio(frame[band == k].groupby("sex")["pred"].mean()))
    assert segments.shape[0] == 4


def test_partial_dependence_of_the_age_with_missing_values(model):
    from quib.workflow.reasondesk import ExplainAPI

    api = ExplainAPI(model)
    x = model.dataset.x[model.dataset.train_idx]
    column = model.dataset.feature_names.index("age")
    for original_scale in (False, True):
        curve = api.model_explain(show="pdp", uni_feature="age", original_scale=original_scale).data
        assert not curve.isna().any().any()
        grid = curve["age"].to_numpy()
        assert set(grid) <= set(x[:, column][~np.isnan(x[:, column])])
        expected = []
        for value in grid:
            moved = x.copy()
            moved[:, column] = value
            expected.append(model.estimator.predict_proba(moved)[:, 1].mean())
        assert close(curve["values"], expected, 1e-6)
    # a text feature: one point per class, its names on the axis
    result = api.model_explain(show="pdp", uni_feature="passengerClass", original_scale=True)
    column = model.dataset.feature_names.index("passengerClass")
    expected = [model.estimator.predict_proba(np.where(np.arange(x.shape[1]) == column, code, x))[:, 1].mean()
                for code in (0, 1, 2)]
    assert close(result.data["values"], expected, 1e-6)
    axes = result.figure.axes[0]
    assert axes.get_xlabel() == "passengerClass"
    assert [t.get_text() for t in axes.get_xticklabels()] == ["1st", "2nd", "3rd"]


def test_panels_first_pages_show_the_same_figures(screen, pages, passengers, model):
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline

    from quib.dashboard.parityview import FairnessComparePanel, FairnessPanel
    from quib.dashboard.reasonview import ExplainPanel
    from quib.dashboard.sliceview import SegmentedPanel
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
    from quib.workflow.reasondesk import ExplainAPI
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
    from tests.journeys.conftest import html_table

    # segments: five even age bands of the test rows and the passengers without an age
    SegmentedPanel("jupyter", SegmentedDiagnoseAPI(model)).whole_sliceview()
    segments = html_table(pages[0])
    ages = segments[segments["Feature"] == "age"].set_index("Segment")
    rows = model.dataset.test_idx
    test = passengers.iloc[rows].assign(hit=predictions(model, rows)[0] == model.dataset.y[rows])
    edges = np.linspace(test["age"].min(), test["age"].max(), 6)
    band = pd.cut(test["age"], edges, right=False, labels=False, include_lowest=True)
    band = band.where(test["age"] < edges[-1], 4).astype(object).where(test["age"].notna(), "Missing")
    expected = test.groupby(band)["hit"].agg(["size", "mean"])
    texts = ["[%s, %s%s" % (np.round(edges[k], 4), np.round(edges[k + 1], 4), "]" if k == 4 else ")") for k in range(5)]
    keys = dict(zip(texts, range(5)), Missing="Missing")
    assert len(ages) >= 4  # the page shows the ten worst segments
    for text, row in ages.iterrows():
        assert int(row["Size"]) == expected.loc[keys[text], "size"], text
        assert close(float(row["ACC"]), expected.loc[keys[text], "mean"], 1e-4)

    # fairness: women against men, overall and by class
    del pages[:]
    api = FairnessAPI(model, original_scale=True)
    api.add_reference(column="sex", reference="male")
    api.add_protected(column="sex", protected="female")
    FairnessPanel(api).parityview()
    rates = passengers.assign(pred=predictions(model, slice(None))[0]).groupby(["passengerClass", "sex"])["pred"]
    by_class = rates.mean().unstack()
    overall = group_metrics(passengers, model, "sex")["AIR"]
    metrics, by_segment = html_table(pages[1]), html_table(pages[2]).set_index("Value")
    assert (metrics.loc[0, "Reference Group"], metrics.loc[0, "Protected Group"]) == ("male", "female")
    assert close(float(metrics.loc[0, "AIR"]), overall["female"] / overall["male"])
    assert close(by_segment["0-sex | AIR"].astype(float), (by_class["female"] / by_class["male"]).loc[by_segment.index])

    # the same pair for a second model, side by side
    del pages[:]
    other = ModelPipeline(model.dataset, make_pipeline(SimpleImputer(), HistGradientBoostingClassifier(
        max_iter=20, max_depth=2, random_state=0)), name="Shallow").fit()
    compare = FairnessCompareAPI({"HGB": model, "Shallow": other})
    compare.add_reference("sex", "male")
    compare.add_protected("sex", "female")
    FairnessComparePanel(compare).compare_all_panel()
    setting = html_table(pages[0])
    assert (setting.loc[0, "Reference Group"], setting.loc[0, "Protected Group"]) == ("male", "female")
    side = compare.compare_fairness(show="metrics").data.iloc[0]
    for name, pipeline in (("HGB", model), ("Shallow", other)):
        rate = pd.Series(pipeline.estimator.predict(model.dataset.x)).groupby(passengers["sex"]).mean()
        assert close(side[name + "_AIR"], rate["female"] / rate["male"]), name

    # explanations: every figure of the first page drawn, no refusal shown
    del pages[:]
    root = ExplainPanel(ExplainAPI(model)).explain_all_panel()
    from tests.journeys.conftest import shown
    items = shown(screen, root)
    assert sum(isinstance(i, str) and i.startswith("<Figure") for i in items) >= 4
    assert not [w for w in items if "error" in str(getattr(w, "value", "")).lower()]

