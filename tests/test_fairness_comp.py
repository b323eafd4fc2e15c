"""The fairness comparison of several models: one engine per model, the same pairs registered on
every engine or on none, the comparison tables of any number of models with missing values shown
as missing, the segmented comparison and the charts."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier

from quib.diagnoser.fairness import FairnessComp
from quib.exceptions import MULTICLASS, QuibError
from tests.test_fairness import FEATURES, FRAME, TYPES, X, fairlearn_ratios, pandas_air_by_segment

MODELS = {"logit": LogisticRegression().fit(X, FRAME["approved"]),
          "tree": DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, FRAME["approved"]),
          "deep": DecisionTreeClassifier(max_depth=6, random_state=0).fit(X, FRAME["approved"]),
          "stump": DecisionTreeClassifier(max_depth=1, random_state=0).fit(X, FRAME["approved"])}


def comparison(models=MODELS, original_scale=True):
    names = list(models)
    comp = FairnessComp(models, {m: FEATURES for m in names}, {m: "approved" for m in names}, TYPES,
                        original_scale=original_scale)
    comp.fit({m: X for m in names}, {m: FRAME["approved"].to_numpy() for m in names}, ori_x=FRAME)
    return comp


def test_four_models_compared_pair_by_pair():
    comp = comparison()
    result = comp.metrics(["race", "Age"], ["White", (18, 40)], ["Black", (60, 80)], metric="adverse_impact_ratio")
    assert list(result) == list(MODELS) and all(len(v) == 2 for v in result.values())
    for name, engine in comp.fairness_dict.items():
        assert result[name] == engine.metrics_calculation(metric="adverse_impact_ratio")
    table = comp.metrics_table(result, "AIR")
    assert list(table.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group",
                                   "logit_AIR", "tree_AIR", "deep_AIR", "stump_AIR"]
    assert table.values[:, :4].tolist() == [[0, "race", "White", "Black"], [1, "Age", "18<=Age<40", "60<=Age<80"]]
    np.testing.assert_allclose(table["deep_AIR"], result["deep"])
    # Later calls use the pairs held; the same pairs again are kept as they are.
    assert comp.metrics(metric="adverse_impact_ratio") == result
    assert comp.metrics(["race"], ["White"], ["Black"], metric="adverse_impact_ratio") == result


def test_missing_values_stay_missing_in_the_comparison_table():
    comp = comparison({k: MODELS[k] for k in ("logit", "tree")})
    comp.metrics(["race"], ["White"], ["Black"], metric="recall_ratio")
    table = comp.metrics_table({"logit": [np.nan]}, "Recall")
    assert np.isnan(table["logit_Recall"][0]) and np.isnan(table["tree_Recall"][0])
    frame = comp._metric_generate({"logit": [0.5], "tree": [np.nan]}, "Recall")
    assert list(frame.columns) == ["Group Index", "Model Name", "Group Category", "Reference Group",
                                   "Protected Group", "Recall", "x"]


def test_registration_on_every_model_or_none():
    comp = comparison({k: MODELS[k] for k in ("logit", "tree", "deep")})
    comp.fairness_dict["deep"].add_reference(column="race", reference="White")  # only the last one has it
    before = {name: (list(e.reference_groups), list(e.df.columns), dict(e.initial_value_dict))
              for name, e in comp.fairness_dict.items()}
    with pytest.raises(QuibError, match="Overlapped group range."):
        comp.metrics(["race", "Age"], ["White", (18, 40)], ["Black", (30, 80)], metric="adverse_impact_ratio")
    after = {name: (list(e.reference_groups), list(e.df.columns), dict(e.initial_value_dict))
             for name, e in comp.fairness_dict.items()}
    assert after == before
    engine = comp.fairness_dict["logit"]
    assert engine.reused_arguments["protected_groups"] is engine.protected_groups


def test_weighted_positions_and_no_group():
    comp = comparison({k: MODELS[k] for k in ("logit", "tree")})
    with pytest.raises(QuibError, match="No group selected"):
        comp.metrics(metric="adverse_impact_ratio")
    result = comp.segmented(segment_feature="income", metric="adverse_impact_ratio")
    assert result == {"logit": [], "tree": []} and comp.sort_method == "sort"
    comp.metrics(["race", "weights"], ["White", "w_ref"], ["Black", "w_pro"], metric="precision_ratio", weighted=[1])
    engine = comp.fairness_dict["tree"]
    assert engine.protected_groups == ["race:Black", "weights:w_pro"] and engine.weighted_group == ["weights"]


@pytest.mark.parametrize("feature, sort_method, keys", [
    ("race", "natsort", ["Segment", "Value", "Group Index"]),
    ("Age", "sort", ["Segment", "Lower Bound", "Upper Bound", "Group Index"]),
])
def test_segmented_comparison_table_and_chart(feature, sort_method, keys):
    comp = comparison()
    result = comp.segmented(["race", "Age"], ["White", (18, 40)], ["Black", (60, 80)], segment_feature=feature,
                            metric="adverse_impact_ratio", bins=4)
    assert comp.sort_method == sort_method
    table = comp.segmented_metrics_table(result, "AIR", sort_method=comp.sort_method)
    assert list(table.columns) == keys + [f"{m}_AIR" for m in MODELS]
    nseg = 3 if feature == "race" else 4
    assert table["Segment"].tolist() == sorted(list(range(nseg)) * 2)
    assert table["Group Index"].tolist() == [0, 1] * nseg
    first = result["tree"][0]
    np.testing.assert_allclose(table[table["Group Index"] == 0]["tree_AIR"], first[:, 2].astype(float))
    fig = comp.plot_segmented_metrics(result, "AIR", metric_threshold=0.8, sort_method=comp.sort_method)
    ax = fig.axes[0]
    assert ax.get_title() == "Group: 0 (race)" and [t.get_text() for t in ax.get_legend().get_texts()] == list(MODELS)
    assert ax.get_legend().get_title().get_text() == ""
    # One bar per segment and model, the models side by side within each segment's place.
    assert [t.get_text() for t in ax.get_xticklabels()] == [str(s) for s in range(nseg)]
    tree = ax.containers[list(MODELS).index("tree")]
    np.testing.assert_allclose([bar.get_height() for bar in tree], first[:, 2].astype(float))


def test_comparison_chart_groups_bars_by_model():
    comp = comparison({k: MODELS[k] for k in ("logit", "tree")})
    result = comp.metrics(["race"], ["White"], ["Asian"], metric="adverse_impact_ratio")
    ax = comp.plot_metrics(result, "AIR", metric_threshold=0.8).axes[0]
    assert ax.get_title() == "Adverse Impact Ratio" and ax.get_xlabel() == ""
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["logit", "tree"]
    assert ax.get_legend().get_title().get_text() == ""
    assert [[bar.get_height() for bar in bars] for bars in ax.containers] == [[result["logit"][0]], [result["tree"][0]]]


@pytest.mark.parametrize("models", [("logit", "tree"), ("logit", "tree", "deep", "stump")])
@pytest.mark.parametrize("view", ["metrics", "segmented"])
def test_the_models_legend_covers_no_bar(models, view):
    """The legend stands in the chart's upper right corner, above the tallest bar of every model."""
    comp = comparison({k: MODELS[k] for k in models})
    if view == "metrics":
        result = comp.metrics(["race", "Age"], ["White", (18, 40)], ["Black", (60, 80)], metric="adverse_impact_ratio")
        fig = comp.plot_metrics(result, "AIR", metric_threshold=0.8, figsize=(4.4, 6))
    else:
        result = comp.segmented(["race"], ["White"], ["Black"], segment_feature="Age", metric="adverse_impact_ratio",
                                bins=4)
        fig = comp.plot_segmented_metrics(result, "AIR", metric_threshold=0.8, sort_method=comp.sort_method)
    fig.canvas.draw()
    for ax in [a for a in fig.axes if a.get_legend() is not None]:
        legend = ax.get_legend().get_window_extent()
        assert [t.get_text() for t in ax.get_legend().get_texts()] == list(models)
        bars = [bar.get_window_extent() for bar in ax.patches if np.isfinite(bar.get_height())]
        assert bars and not [b for b in bars if b.overlaps(legend)]
        assert ax.get_window_extent().contains(legend.x0 + 1, legend.y0 + 1)


def test_fit_needs_models_and_keeps_engines_only_when_all_fit():
    with pytest.raises(QuibError, match="no model to compare"):
        FairnessComp({}, {}, {}).fit({}, {})
    with pytest.raises(QuibError, match="FairnessComp is not fitted"):
        FairnessComp(MODELS, {}, {}).metrics(metric="adverse_impact_ratio")
    comp = comparison({"logit": MODELS["logit"]}, original_scale=False)
    assert list(comp.fairness_dict["logit"].df.columns) == FEATURES + ["approved", "Prediction"]
    broken = FairnessComp({"logit": MODELS["logit"], "tree": MODELS["tree"]}, {"logit": FEATURES}, {"logit": "approved"})
    with pytest.raises(QuibError, match=r"^No data was given for model 'tree'\.$"):
        broken.fit({"logit": X, "tree": X}, {"logit": FRAME["approved"], "tree": FRAME["approved"]})
    assert broken.fairness_dict is None
    # per-model data lacking a model, or data that is no column of targets, named
    comp = FairnessComp({"logit": MODELS["logit"]}, {"logit": FEATURES}, {"logit": "approved"}, TYPES)
    with pytest.raises(QuibError, match=r"^No data was given for model 'logit'\.$"):
        comp.fit({"logit": X}, {}, ori_x=FRAME)
    with pytest.raises(QuibError, match=r"^y must be a column of target values, one per row of x, not 1\.$"):
        comp.fit(X, 1, ori_x=FRAME)
    with pytest.raises(QuibError, match=r"^ori_x must be a pandas DataFrame, not"):
        comp.fit(X, FRAME["approved"], ori_x=FRAME.to_numpy())
    with pytest.raises(QuibError, match=r"^Invalid segment_feature: \['race'\]\. Choose one of 'zeta', "):
        comparison({"logit": MODELS["logit"]}).segmented(segment_feature=["race"])


def test_regressors_without_target_transformers_compare_smd():
    models = {"a": LinearRegression().fit(X, FRAME["amount"]), "b": LinearRegression().fit(X[:, :2], FRAME["amount"])}
    comp = FairnessComp(models, {"a": FEATURES, "b": FEATURES[:2]}, {"a": "amount", "b": "amount"}, TYPES)
    comp.fit({"a": X, "b": X[:, :2]}, {"a": FRAME["amount"], "b": FRAME["amount"]}, ori_x=FRAME)
    result = comp.metrics(["race"], ["White"], ["Black"], metric="standardized_mean_difference")
    assert list(comp.metrics_table(result, "SMD").columns)[-2:] == ["a_SMD(%)", "b_SMD(%)"]
    assert all(np.isfinite(v[0]) for v in result.values())


def test_a_text_target_compared_as_each_model_reads_it_and_three_classes_refused():
    text = np.where(FRAME["approved"] == 1, "yes", "no")
    models = {"logit": LogisticRegression().fit(X, text), "tree": DecisionTreeClassifier(max_depth=3).fit(X, text)}
    comp = FairnessComp(models, {m: FEATURES for m in models}, {m: "approved" for m in models}, TYPES)
    comp.fit({m: X for m in models}, {m: text for m in models}, ori_x=FRAME.assign(approved=text))
    for metric in ("precision_ratio", "recall_ratio"):
        result = comp.metrics(["race"], ["White"], ["Black"], metric=metric)
        for name, model in models.items():
            want = fairlearn_ratios(text == "yes", model.predict_proba(X)[:, 1] >= 0.5, FRAME["race"], "White", "Black")
            assert result[name] == [pytest.approx(want[metric], rel=1e-12)]
    three = np.array(["low", "mid", "high"])[np.arange(len(X)) % 3]
    comp = FairnessComp({"logit": LogisticRegression().fit(X, three)}, {"logit": FEATURES}, {"logit": "approved"}, TYPES)
    with pytest.raises(QuibError) as refused:
        comp.fit({"logit": X}, {"logit": three}, ori_x=FRAME)
    assert str(refused.value) == MULTICLASS % 3 and comp.fairness_dict is None


def test_segmented_comparison_puts_rows_without_a_category_last_as_missing():
    frame = FRAME.copy()
    frame.loc[::9, "race"] = None
    names = ("logit", "tree")
    comp = FairnessComp({m: MODELS[m] for m in names}, {m: FEATURES for m in names}, {m: "approved" for m in names}, TYPES)
    comp.fit({m: X for m in names}, {m: FRAME["approved"].to_numpy() for m in names}, ori_x=frame)
    result = comp.segmented(["Age"], [(18, 40)], [(60, 80)], segment_feature="race", metric="adverse_impact_ratio")
    table = comp.segmented_metrics_table(result, "AIR", sort_method=comp.sort_method)
    assert table["Value"].tolist() == ["Asian", "Black", "White", "Missing"]
    engine = comp.fairness_dict["tree"]
    want = pandas_air_by_segment(engine.get_outcome(class_result=True), frame["race"], engine.df["18<=Age<40"],
                                 engine.df["60<=Age<80"])
    np.testing.assert_allclose(table["tree_AIR"], [want[v] for v in table["Value"]], rtol=1e-12)
    # numerical segments: the rows without an income last, labelled rather than given NaN bounds
    result = comp.segmented(segment_feature="income", metric="adverse_impact_ratio", bins=3)
    table = comp.segmented_metrics_table(result, "AIR", sort_method=comp.sort_method)
    assert table[["Lower Bound", "Upper Bound"]].values[-1].tolist() == ["Missing", "Missing"]
    ax = comp.plot_segmented_metrics(result, "AIR", sort_method=comp.sort_method).axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0", "1", "2", "Missing"]


NOT_COMPARED = "fairness_result must map model names to the result that {} returned for that model, not {}."


@pytest.mark.parametrize("method, args, kwargs, message", [
    ("metrics_table", (1, "AIR"), {}, NOT_COMPARED.format("metrics", "1")),
    ("metrics_table", ({}, "AIR"), {}, NOT_COMPARED.format("metrics", "{}")),
    ("plot_metrics", ({"logit": []}, "AIR"), {}, NOT_COMPARED.format("metrics", "{'logit': []}")),
    ("plot_metrics", ({"logit": [0.9]}, "AIR"), {"figsize": (8, 6, 1)},
     "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, not (8, 6, 1)."),
    ("metrics_table", ({"logit": [0.9]}, ["AIR"]), {},
     "Invalid metric_name: ['AIR']. Choose one of 'SMD', 'AIR', 'Precision', 'Recall'."),
    ("segmented_metrics_table", ({"logit": 3}, "AIR"), {}, NOT_COMPARED.format("segmented", "{'logit': 3}")),
    ("plot_segmented_metrics", ({"logit": [np.zeros((2, 2))]}, "AIR"), {},
     NOT_COMPARED.format("segmented", "{'logit': [array([[0., 0.],\n       [0., 0.]])]}")),
    ("plot_segmented_metrics", ({"logit": [np.zeros((0, 3))]}, "AIR"), {"metric_threshold": float("inf")},
     "metric_threshold must be a finite real number, not inf."),
])
def test_comparison_tables_and_charts_name_what_they_cannot_read(method, args, kwargs, message):
    comp = comparison({k: MODELS[k] for k in ("logit", "tree")})
    comp.metrics(["race"], ["White"], ["Black"], metric="adverse_impact_ratio")
    with pytest.raises(QuibError) as refused:
        getattr(comp, method)(*args, **kwargs)
    assert str(refused.value) == message
