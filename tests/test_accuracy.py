"""The accuracy diagnoser and the accuracy comparison."""
import io
import contextlib
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score, roc_auc_score
from statsmodels.nonparametric.smoothers_lowess import lowess

from quib.diagnoser import Accuracy, AccuracyComp
from quib.exceptions import QuibError
from quib.utils import TestDataResult


def fitted(pipeline, **fit_changes):
    data = dict(pipeline.get_data_dict(), **fit_changes)
    diag = Accuracy(estimator=pipeline.estimator, task_type=pipeline.dataset.task_type)
    diag.fit(**data)
    return diag


def test_score_matrix_matches_the_metrics_per_split(reg_pipeline):
    diag = fitted(reg_pipeline)
    ds = reg_pipeline.dataset
    pred = reg_pipeline.estimator.predict(ds.x)
    assert diag.score_names == ["MSE", "MAE", "R2"]
    assert diag.scoring.shape == (3, 3)
    for row, idx in ((0, ds.train_idx), (1, ds.test_idx)):
        expected = [f(ds.y[idx], pred[idx]) for f in (mean_squared_error, mean_absolute_error, r2_score)]
        np.testing.assert_array_equal(diag.scoring[row], expected)  # scikit-learn's, to the last bit
    np.testing.assert_allclose(diag.scoring[2], diag.scoring[1] - diag.scoring[0])
    # scoring again gives the same matrix and does not double the names
    again = diag.get_scoring()
    np.testing.assert_array_equal(again, diag.scoring)
    assert diag.score_names == ["MSE", "MAE", "R2"]


def test_weights_of_each_split_and_probability_metrics(cls_pipeline):
    ds = cls_pipeline.dataset
    weights = np.linspace(0.5, 2.0, ds.x.shape[0])
    diag = fitted(cls_pipeline, sample_weight=weights)
    proba = cls_pipeline.estimator.predict_proba(ds.x)[:, 1]
    auc = diag.scoring[:, diag.score_names.index("AUC")]
    assert auc[0] == pytest.approx(roc_auc_score(ds.y[ds.train_idx], proba[ds.train_idx],
                                                 sample_weight=weights[ds.train_idx]))
    assert auc[1] == pytest.approx(roc_auc_score(ds.y[ds.test_idx], proba[ds.test_idx],
                                                 sample_weight=weights[ds.test_idx]))
    # 0/1 labels: a correct row has error 0, a wrong one 1
    train_se, test_se = diag.get_squared_error()
    train_ae, _ = diag.get_absolute_error()
    assert set(np.unique(np.concatenate([train_se, test_se]))) <= {0.0, 1.0}
    np.testing.assert_array_equal(train_se, train_ae)
    assert train_se.shape == ds.train_idx.shape


def test_without_training_rows_the_table_has_one_row(reg_pipeline):
    diag = fitted(reg_pipeline, train_idx=None)
    assert diag.scoring.shape == (1, 3)
    table = Accuracy.display_table(diag.get_result())
    assert list(table.index) == ["All"]
    assert list(table.columns) == ["MSE", "MAE", "R2"]


def test_display_table_formats_four_decimals():
    matrix = np.array([[1.0, 0.123456, 123456.0], [1.00001, np.nan, 2.0], [0.00001 - 0.00002, np.nan, -123454.0]])
    result = TestDataResult(key="accuracy_result", value={"data": matrix, "col": ["A", "B", "C"]})
    table = Accuracy.display_table(result)
    assert list(table.index) == ["Train", "Test", "Gap"]
    assert table.index.name == " "
    assert table.loc["Train"].tolist() == ["1.0000", "0.1235", "123456.0000"]
    assert table.loc["Gap", "A"] == "-0.0000"
    assert table.loc["Test", "B"] == "nan"
    assert table.equals(Accuracy.display_table(result))
    assert result.value["data"] is matrix


def test_result_holds_the_stored_objects(reg_pipeline):
    diag = fitted(reg_pipeline)
    result = diag.get_result()
    assert result.key == "accuracy_result"
    assert list(result.value) == ["data", "col"]
    assert result.value["data"] is diag.scoring and result.value["col"] is diag.score_names
    assert Accuracy(estimator=None).get_result().value == {"data": None, "col": None}


def test_residuals_of_a_classifier(cls_pipeline):
    diag = fitted(cls_pipeline)
    ds = cls_pipeline.dataset
    res = diag.get_residual("a", use_test=1)
    value = res.value
    assert res.key == "accuracy_residual"
    assert list(value) == ["task_type", "feature", "type", "plot_type", "data"]
    assert (value["type"], value["plot_type"]) == ("numerical", "with_class")
    proba = cls_pipeline.estimator.predict_proba(ds.x)[ds.test_idx, 1]
    np.testing.assert_allclose(value["data"]["residual"], ds.y[ds.test_idx] - proba)
    np.testing.assert_array_equal(value["data"]["x"], ds.x[ds.test_idx, 0])
    for name in ("target_predict", "target"):
        other = diag.get_residual(name).value
        assert (other["type"], other["plot_type"]) == ("categorical", "no_class")
        assert other["data"]["x"].shape == ds.train_idx.shape
    assert diag.get_residual("c").value["type"] == "categorical"
    with pytest.raises(ValueError):
        diag.get_residual("not a feature")


def test_residual_of_a_regressor_is_observed_minus_predicted(reg_pipeline):
    diag = fitted(reg_pipeline)
    ds = reg_pipeline.dataset
    value = diag.get_residual("y_predict").value
    pred = reg_pipeline.estimator.predict(ds.x[ds.train_idx])
    np.testing.assert_allclose(value["data"]["x"], pred)
    np.testing.assert_allclose(value["data"]["residual"], ds.y[ds.train_idx] - pred)
    assert value["type"] == "numerical"


def test_classifier_residual_plot_keeps_feature_values(cls_pipeline):
    diag = fitted(cls_pipeline)
    result = diag.get_residual("b")  # a feature whose values are all negative
    fig = Accuracy.plot_residual(result, sample_size=50)
    ax = fig.axes[0]
    assert ax.get_title() == "Residual Plot"
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("b", "Residual")
    scatters = ax.collections[:2]
    x = result.value["data"]["x"]
    r = result.value["data"]["residual"]
    class0 = scatters[0].get_offsets()
    np.testing.assert_allclose(np.asarray(class0)[:, 0], x[r < 0])
    np.testing.assert_allclose(np.asarray(class0)[:, 1], -r[r < 0])
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Class 0", "Class 1"]
    assert ax.get_legend().get_title().get_text() == "True Label"
    curves = [line.get_xydata() for line in ax.get_lines()]
    again = Accuracy.plot_residual(result, sample_size=50).axes[0]
    for first, second in zip(curves, [line.get_xydata() for line in again.get_lines()]):
        np.testing.assert_array_equal(first, second)


def residual_result(x, residual, feature="flag"):
    """A classifier's residual result on a numerical feature, as get_residual returns it."""
    value = {"task_type": "classification", "feature": feature, "type": "numerical", "plot_type": "with_class",
             "data": {"x": np.asarray(x, dtype=float), "residual": np.asarray(residual, dtype=float)}}
    return TestDataResult(key="accuracy_residual", value=value)


def drawn_trends(result):
    """The trend curves drawn over the residuals, by class, with every warning an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ax = Accuracy.plot_residual(result).axes[0]
    return {line.get_label(): line.get_xydata() for line in ax.get_lines()}


def sizes_by_class(x, residual):
    """Residual sizes with their class (0 where the residual is negative), rows without a value left out."""
    table = pd.DataFrame({"x": x, "size": np.abs(residual), "class": np.where(residual < 0, "Class 0", "Class 1")})
    return table.dropna()


def few_values(kind):
    """Residuals on a feature of few values, with each value's rows at two sizes symmetric about a
    centre (so that the centre is both the mean and the smoother's robust mean): by design the
    first row of a value in sorted order is not the value's centre."""
    rng = np.random.default_rng(7)
    if kind == "flag":
        x = np.repeat([0.0, 1.0], 200)
    elif kind == "count 0-5":
        x = np.repeat(np.arange(6.0), 60)
    else:  # zero-inflated, with missing values: most rows 0, the rest spread
        x = np.concatenate([np.zeros(240), rng.lognormal(1, 0.5, 80), np.full(20, np.nan)])
    n = x.size
    side = np.tile([-1.0, -1.0, 1.0, 1.0], n // 4)  # class 0 and 1 at every value
    spread = np.tile([0.1, -0.1], n // 2)  # the two sizes about the centre
    centre = np.where(side < 0, 0.3 + 0.05 * np.nan_to_num(x), 0.5 - 0.02 * np.nan_to_num(x))
    order = rng.permutation(n)
    return x[order], (side * (centre + spread))[order]


@pytest.mark.parametrize("kind", ["flag", "count 0-5", "zero-inflated"])
def test_residual_trend_on_a_feature_of_few_values_is_each_values_mean(kind):
    x, residual = few_values(kind)
    trends = drawn_trends(residual_result(x, residual))
    table = sizes_by_class(x, residual)
    for label, rows in table.groupby("class"):
        curve = trends[label]
        assert np.isfinite(curve).all()
        means = rows.groupby("x")["size"].mean()
        repeated = means[rows.groupby("x").size() > 1]  # the values a local fit can centre on
        drawn = dict(zip(curve[:, 0], curve[:, 1]))
        assert set(repeated.index) <= set(drawn)
        np.testing.assert_allclose([drawn[v] for v in repeated.index], repeated.to_numpy(), rtol=1e-9)


def test_residual_trend_on_a_continuous_feature_is_the_smoothers_own():
    rng = np.random.default_rng(2)
    x = rng.normal(50, 20, 500)
    residual = np.clip(rng.normal(0.2 * np.sin(x / 10), 0.3), -1, 1)
    trends = drawn_trends(residual_result(x, residual, feature="age"))
    for label, rows in sizes_by_class(x, residual).groupby("class"):
        own = np.unique(lowess(rows["size"].to_numpy(), rows["x"].to_numpy(), frac=0.1), axis=0)
        np.testing.assert_allclose(trends[label], own, rtol=1e-12)


@pytest.mark.parametrize("x, drawn", [(np.zeros(40), False), (np.r_[np.full(39, np.nan), 1.0], False),
                                      (np.r_[1.0, np.zeros(38), 1.0], True)])
def test_residual_trend_needs_two_values(x, drawn):
    residual = np.tile([-0.4, -0.2, 0.3, 0.5], 10)
    trends = drawn_trends(residual_result(x, residual))
    assert (set(trends) == {"Class 0", "Class 1"}) is drawn and (not trends) is not drawn


def test_residual_view_of_a_classifier_on_a_flag_and_a_count_shows_no_library_text():
    from sklearn.linear_model import LogisticRegression

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.probedesk import DiagnoseAPI

    rng = np.random.default_rng(4)
    n = 600
    frame = pd.DataFrame({"has_partner": rng.integers(0, 2, n), "support_calls": rng.integers(0, 6, n),
                          "monthly_charges": rng.uniform(20, 120, n)})
    logit = frame["has_partner"] - 0.5 * frame["support_calls"] + (frame["monthly_charges"] - 70) / 30
    frame["churned"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    pipeline = ModelPipeline(DataSet(frame, "churned", random_state=0), LogisticRegression(), name="lr").fit()
    api = DiagnoseAPI(pipeline)
    for feature in ("has_partner", "support_calls"):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            result = api.model_diagnose(show="accuracy_residual", show_feature=feature)
        curves = [line.get_xydata() for line in result.figure.axes[0].get_lines()]
        assert len(curves) == 2 and all(np.isfinite(c).all() for c in curves)


def test_regression_residual_plot_views(reg_pipeline):
    diag = fitted(reg_pipeline)
    ax = Accuracy.plot_residual(diag.get_residual("X0")).axes[0]
    assert len(ax.collections) == 1 and ax.get_legend() is None
    assert ax.get_lines()[0].get_ydata()[0] == 0  # the zero line
    scaled = Accuracy.plot_residual(diag.get_residual("X0"), scaler=lambda f, v: (np.asarray(v) * 10, "numerical"))
    labels = [t.get_text() for t in scaled.axes[0].get_xticklabels()]
    ticks = scaled.axes[0].get_xticks()
    assert labels == ["%.4g" % (t * 10) for t in ticks]


def test_categorical_classification_boxes(cls_pipeline):
    diag = fitted(cls_pipeline)
    ax = Accuracy.plot_residual(diag.get_residual("c")).axes[0]
    assert ax.get_legend().get_title().get_text() == "True Label"
    ax = Accuracy.plot_residual(diag.get_residual("target_predict")).axes[0]
    assert ax.get_legend() is None


def test_classification_curves(cls_pipeline):
    ds = cls_pipeline.dataset
    weights = np.where(np.arange(ds.x.shape[0]) % 2 == 0, 2.0, 0.5)
    diag = fitted(cls_pipeline, sample_weight=weights)
    result = diag.get_classification_plot()
    assert result.key == "accuracy_plot"
    assert list(result.value) == ["precision", "recall", "fpr", "tpr", "confusion_matrix"]
    cm = result.value["confusion_matrix"]
    assert cm.shape == (2, 2)
    assert cm.sum() == pytest.approx(weights[ds.test_idx].sum())
    fig = Accuracy.plot_classification_metrics(result)
    titles = [ax.get_title() for ax in fig.axes]
    assert titles == ["Recall-Precision Curve", "ROC Curve", ""]
    left = fig.axes[2]
    assert (left.get_xlabel(), left.get_ylabel()) == ("Predicted label", "True label")
    assert sorted(t.get_text() for t in left.texts) == sorted(str(v) for v in cm.ravel())
    assert fig.axes[0].get_xlim() == (0.0, 1.0)
    assert tuple(fig.get_size_inches()) == (18.0, 6.0)


@pytest.fixture
def comparison(reg_pipeline):
    from sklearn.tree import DecisionTreeRegressor

    ds = reg_pipeline.dataset
    tree = DecisionTreeRegressor(max_depth=3, random_state=0).fit(ds.x[ds.train_idx], ds.y[ds.train_idx])
    comp = AccuracyComp({"A": reg_pipeline.estimator, "B": tree}, task_type="regression")
    comp.fit(x=ds.x, y=ds.y, train_idx=ds.train_idx, test_idx=ds.test_idx)
    return comp, ds


def test_comparison_tables(comparison):
    comp, ds = comparison
    table = comp.scoring
    assert list(table.columns) == ["Model", " ", "MSE", "MAE", "R2"]
    assert list(zip(table["Model"], table[" "])) == [("A", "train"), ("A", "test"), ("B", "train"), ("B", "test")]
    n_train, n_test = ds.train_idx.size, ds.test_idx.size
    se = comp.squared_error
    assert list(se.columns) == ["Model", "type_", "Squared Error"]
    assert se["Squared Error"].dtype == np.float64
    assert se["Model"].tolist() == ["A"] * (n_train + n_test) + ["B"] * (n_train + n_test)
    assert se["type_"].tolist()[: n_train + 1] == ["train"] * n_train + ["test"]
    assert list(comp.absolute_error.columns) == ["Model", "type_", "Absolute Error"]
    assert comp.diagnose_metric(None).value["metric"] == "MSE"
    result = comp.diagnose_metric("AUC")
    assert (result.key, result.value) == ("accuracy_plot", {})


def test_comparison_with_per_model_data(reg_pipeline):
    ds = reg_pipeline.dataset
    est = reg_pipeline.estimator
    comp = AccuracyComp({"A": est, "B": est}, task_type="regression")
    half = ds.test_idx[: ds.test_idx.size // 2]
    comp.fit(x={"A": ds.x, "B": ds.x}, y={"A": ds.y, "B": ds.y}, train_idx={"A": ds.train_idx, "B": ds.train_idx},
             test_idx={"A": ds.test_idx, "B": half})
    assert (comp.squared_error["Model"] == "B").sum() == ds.train_idx.size + half.size


def test_comparison_refuses_unknown_task_and_empty_models(reg_pipeline):
    ds = reg_pipeline.dataset
    with pytest.raises(QuibError, match="Non-supported task type."):
        AccuracyComp({"A": reg_pipeline.estimator}, task_type="ranking").fit(ds.x, ds.y, train_idx=ds.train_idx,
                                                                              test_idx=ds.test_idx)
    with pytest.raises(QuibError, match="^There is no model to compare"):
        AccuracyComp({}, task_type="regression").fit(ds.x, ds.y, train_idx=ds.train_idx, test_idx=ds.test_idx)


def test_plot_metric_views(comparison):
    comp, _ = comparison
    ax = AccuracyComp.plot_metric(comp.diagnose_metric("MSE")).axes[0]
    assert ax.get_title() == "Predictive Performance"
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["train", "test", "MSE"]
    assert ax.get_ylabel() == "Squared Error"
    ax = AccuracyComp.plot_metric(comp.diagnose_metric("MAE")).axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["train", "test", "MAE"]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert AccuracyComp.plot_metric(comp.diagnose_metric("ACC")) is None
    assert out.getvalue() == "Metric is not compatible with this task type.\n"


@pytest.mark.parametrize("low, high, limits", [(0.62, 0.97, (0.5, 1.0)), (-0.34, 0.41, (-0.4, 0.5))])
def test_r2_limits(low, high, limits):
    table = pd.DataFrame({"Model": ["A", "A"], " ": ["train", "test"], "R2": [low, high]})
    result = TestDataResult(key="accuracy_plot", value={"metric": "R2", "data": table, "se": None, "ae": None})
    ax = AccuracyComp.plot_metric(result).axes[0]
    assert ax.get_ylim() == pytest.approx(limits)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["train", "test"]
    assert ax.get_legend().get_title().get_text() == ""
    # beside the bars, not over the last model's
    renderer = ax.figure.canvas.get_renderer()
    assert ax.get_legend().get_window_extent(renderer).x0 >= ax.get_window_extent(renderer).x1



# Every comparator takes its models through the one comparator kit (quib.diagnoser.base).
COMPARATORS = {"AccuracyComp": {"task_type": "regression"}, "ReliabilityComp": {"task_type": "regression"},
               "ResilienceComp": {}, "RobustnessComp": {"task_type": "regression"},
               "OverFitComp": {"slice_feature": "X0", "task_type": "regression"}}
# An operation that reads the models, called before any fit.
READS_MODELS = {"AccuracyComp": lambda c: c.diagnose_metric("MSE"), "ReliabilityComp": lambda c: c.compare_coverage(),
                "ResilienceComp": lambda c: c.compare_perf(), "RobustnessComp": lambda c: c.compare_perf(),
                "OverFitComp": lambda c: c.compare()}


def comparator_of(name, estimators):
    import quib.diagnoser as diagnoser

    return getattr(diagnoser, name)(estimators=estimators, **COMPARATORS[name])


@pytest.mark.parametrize("name", sorted(COMPARATORS))
@pytest.mark.parametrize("estimators", [{}, None])
def test_every_comparator_refuses_a_missing_or_empty_model_dictionary_alike(reg_pipeline, name, estimators):
    from quib.diagnoser.base import MSG_NO_MODELS

    ds = reg_pipeline.dataset
    with pytest.raises(QuibError) as error:
        comparator_of(name, estimators).fit(ds.x, ds.y, train_idx=ds.train_idx, test_idx=ds.test_idx,
                                            feature_names=ds.feature_names)
    assert str(error.value) == MSG_NO_MODELS
    with pytest.raises(QuibError) as error:
        READS_MODELS[name](comparator_of(name, estimators))
    assert str(error.value) == MSG_NO_MODELS


@pytest.mark.parametrize("name", sorted(COMPARATORS))
def test_every_comparator_names_a_model_without_data(reg_pipeline, name):
    ds = reg_pipeline.dataset
    comp = comparator_of(name, {"A": reg_pipeline.estimator, "B": reg_pipeline.estimator})
    with pytest.raises(QuibError, match="^No data was given for model 'B'.$"):
        comp.fit({"A": ds.x}, {"A": ds.y}, train_idx={"A": ds.train_idx}, test_idx={"A": ds.test_idx},
                 feature_names=ds.feature_names)
