"""The reliability diagnoser and the reliability comparison."""
import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp
from sklearn.calibration import calibration_curve
from sklearn.ensemble import RandomForestRegressor
from sklearn.isotonic import IsotonicRegression
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from quib.diagnoser import Reliability, ReliabilityComp
from quib.diagnoser.reliability import conformal_quantile
from quib.exceptions import QuibError


@pytest.fixture(scope="module")
def hetero():
    """y = 2 x0 + noise whose size grows with x1; x2 is irrelevant. A linear model on 3000 of 6000 rows."""
    rng = np.random.default_rng(0)
    n = 6000
    x = rng.uniform(0, 1, (n, 3))
    y = 2 * x[:, 0] + rng.normal(size=n) * (0.1 + 2 * x[:, 1])
    train, test = np.arange(3000), np.arange(3000, n)
    model = LinearRegression().fit(x[train], y[train])
    data = dict(x=x, y=y, train_idx=train, test_idx=test, feature_names=["x0", "x1", "x2"])
    return model, data


def coverage_tolerance(level):
    """3.5 standard errors of an empirical coverage: 1500 held-out rows, 1500 calibration rows."""
    level = np.asarray(level)
    return 3.5 * np.sqrt(level * (1 - level) * (1 / 1500 + 1 / 1500))


def fitted(model, data, alpha=0.1, **changes):
    diag = Reliability(estimator=model, alpha=alpha, task_type=changes.pop("task_type", "regression"), random_state=0)
    return diag.fit(**dict(data, **changes))


def from_pipeline(pipeline, alpha=0.1, estimator="own"):
    """Built and fitted the way the diagnostics API does it."""
    params = {"estimator": pipeline.estimator if estimator == "own" else estimator, "alpha": alpha,
              "task_type": pipeline.dataset.task_type, "random_state": pipeline.dataset.random_state}
    diag = Reliability(**params)
    diag.fit(**pipeline.get_data_dict())
    return diag


@pytest.mark.parametrize("scores, alpha, expected", [
    (np.arange(1.0, 10.0), 0.1, 9.0),      # ceil(10 * 0.9) = 9: the largest of nine
    (np.arange(1.0, 9.0), 0.1, np.inf),    # ceil(9 * 0.9) = 9 > 8 scores: no finite bound
    (np.arange(1.0, 20.0), 0.5, 10.0),     # ceil(20 * 0.5) = 10, exactly, not 11
    (np.array([3.0, 1.0, 2.0, 2.0]), 0.2, 3.0),
])
def test_conformal_quantile_uses_the_finite_sample_rank(scores, alpha, expected):
    assert conformal_quantile(scores, alpha) == expected


@pytest.mark.parametrize("alpha", [0.1, 0.2, 0.3])
def test_coverage_is_near_the_level_and_widths_follow_the_noise(hetero, alpha):
    model, data = hetero
    diag = fitted(model, data, alpha)
    value = diag.get_result().value
    assert value["coverage"] == pytest.approx(1 - alpha, abs=coverage_tolerance(1 - alpha))
    assert value["bandwidth"] == pytest.approx(diag.width_.mean())
    x_eval = data["x"][diag.eval_idx_]
    # adaptive: the noisiest fifth of the rows gets intervals much wider than the quietest
    assert diag.width_[x_eval[:, 1] > 0.8].mean() > 3 * diag.width_[x_eval[:, 1] < 0.2].mean()
    residual = np.abs(data["y"] - model.predict(data["x"]))[diag.eval_idx_]
    np.testing.assert_array_equal(diag.covered_, residual <= diag.width_ / 2)
    table = Reliability.display_table(diag.get_result())
    assert list(table.columns) == ["Empirical Coverage", "Average Bandwidth"]
    assert table.iloc[0].tolist() == [value["coverage"], value["bandwidth"]]


@pytest.mark.parametrize("overfit", [
    DecisionTreeRegressor(random_state=0),  # fits its training rows exactly: no training residual at all
    RandomForestRegressor(n_estimators=30, random_state=0, n_jobs=1),  # training residuals far below the test ones
], ids=["deep tree", "forest"])
def test_an_overfit_model_keeps_its_coverage(hetero, overfit):
    # Intervals calibrated on residuals the model was fitted on shrink to nothing for such models
    # (a deep tree had coverage 0 and width 0); calibrated on unseen rows they hold their level.
    _, data = hetero
    model = overfit.fit(data["x"][data["train_idx"]], data["y"][data["train_idx"]])
    diag = fitted(model, data, 0.1)
    assert diag.get_result().value["coverage"] == pytest.approx(0.9, abs=coverage_tolerance(0.9))
    assert np.all(diag.width_ > 0)


def test_same_seed_same_intervals_and_the_api_data_dictionary_is_accepted(reg_pipeline):
    first, second = from_pipeline(reg_pipeline), from_pipeline(reg_pipeline)
    np.testing.assert_array_equal(first.width_, second.width_)
    # the test rows split into a calibration half and a held-out half, each kept in test order
    test = reg_pipeline.dataset.test_idx
    calib, held_out = first.calib_idx_, first.eval_idx_
    assert (calib.size, held_out.size) == (test.size // 2, test.size - test.size // 2)
    np.testing.assert_array_equal(np.sort(np.r_[calib, held_out]), np.sort(test))
    for rows in (calib, held_out):
        np.testing.assert_array_equal(rows, test[np.isin(test, rows)])
    assert first.width_.shape == first.covered_.shape == held_out.shape
    # pre-scored data: no estimator, the dictionary's predictions are used
    prescored = from_pipeline(reg_pipeline, estimator=None)
    np.testing.assert_array_equal(prescored.width_, first.width_)
    assert prescored.get_distance(1.1, "PSI").value["x"]


def test_distance_between_reliable_and_unreliable_rows(hetero):
    model, data = hetero
    diag = fitted(model, data)
    result = diag.get_distance(1.1, "KS")
    value = result.value
    unreliable = diag.width_ > 1.1 * np.median(diag.width_)
    assert (value["n_unreliable"], value["n_reliable"]) == (unreliable.sum(), (~unreliable).sum())
    # the feature that drives the noise separates the groups; names and distances stay aligned
    assert value["x"][0] == "x1"
    x_test = data["x"][diag.eval_idx_]
    for name, dist in zip(value["x"], value["y"]):
        j = data["feature_names"].index(name)
        assert dist == pytest.approx(ks_2samp(x_test[~unreliable, j], x_test[unreliable, j]).statistic)
    assert list(value["y"]) == sorted(value["y"], reverse=True)
    ax = diag.plot_distance(result, figsize=(6, 4)).axes[0]
    assert ax.get_xlabel() == "KS"
    assert [t.get_text() for t in ax.get_yticklabels()] == value["x"]


def test_marginal_width_by_bin(hetero):
    model, data = hetero
    diag = fitted(model, data)
    value = diag.get_marginal(slice_features=["x1"], bins=7, threshold=1.1).value
    values = data["x"][diag.eval_idx_, 1]
    counts, edges = np.histogram(values, bins=7)
    sums_x = np.histogram(values, bins=edges, weights=values)[0]
    sums_w = np.histogram(values, bins=edges, weights=diag.width_)[0]
    np.testing.assert_allclose(value["avg_x"], sums_x[counts > 0] / counts[counts > 0])
    np.testing.assert_allclose(value["avg_width"], sums_w[counts > 0] / counts[counts > 0])
    assert np.all(np.diff(value["avg_width"]) > 0)  # wider as the noise grows
    result = diag.get_marginal(slice_features=["x1"], bins=7, threshold=1.1)
    ax = diag.plot_marginal(result, scaler=None, figsize=(6, 4)).axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Interval Width by x1", "x1", "Width")
    # the points above the cut are the unreliable bins
    red = ax.collections[0].get_offsets()
    assert len(red) == (value["avg_width"] > value["width_cut"]).sum() > 0


def test_marginal_of_a_categorical_feature_groups_by_category(cls_pipeline):
    diag = from_pipeline(cls_pipeline)
    ds = cls_pipeline.dataset
    result = diag.get_marginal(slice_features=["c"], bins=10, threshold=1.1)
    codes = ds.x[diag.eval_idx_, 2]
    np.testing.assert_array_equal(result.value["avg_x"], np.unique(codes))
    for code, width in zip(result.value["avg_x"], result.value["avg_width"]):
        assert width == pytest.approx(diag.width_[codes == code].mean())
    ax = diag.plot_marginal(result, scaler=ds.transform_original, figsize=(6, 4)).axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["high", "low", "mid"]


def test_classifier_table_diagram_and_calibration(cls_pipeline):
    diag = from_pipeline(cls_pipeline)
    ds = cls_pipeline.dataset
    X, y, _ = cls_pipeline.get_data(test=True)
    proba = cls_pipeline.estimator.predict_proba(X)[:, 1]

    table = Reliability.display_table(diag.get_result())
    assert list(table.columns) == ["Brier Loss"]
    assert table.iloc[0, 0] == pytest.approx(np.mean((proba - y) ** 2))

    perf = diag.get_perf(X, y, 10).value
    observed, mean_predicted = calibration_curve(y, proba, n_bins=10)
    np.testing.assert_allclose(perf["base_curve_x"], mean_predicted)
    np.testing.assert_allclose(perf["base_curve_y"], observed)

    calib = diag.get_calibration(X).value
    # the isotonic map is learnt on the calibration half of the test rows, which the model has not seen
    calib_proba = cls_pipeline.estimator.predict_proba(ds.x[diag.calib_idx_])[:, 1]
    iso = IsotonicRegression(y_min=0, y_max=1, out_of_bounds="clip").fit(calib_proba, ds.y[diag.calib_idx_])
    np.testing.assert_allclose(calib["pred_initial"], proba)
    np.testing.assert_allclose(calib["pred_calibrated"], iso.predict(proba))

    # pre-scored data: the same results from the probabilities alone
    prescored = from_pipeline(cls_pipeline, estimator=None)
    again = prescored.get_perf(X, y, 10, prediction_proba=proba).value
    np.testing.assert_array_equal(again["base_curve_y"], perf["base_curve_y"])
    np.testing.assert_array_equal(prescored.get_calibration(X, prediction_proba=proba).value["pred_calibrated"],
                                  calib["pred_calibrated"])
    with pytest.raises(QuibError, match="needs its predicted probabilities"):
        prescored.get_perf(X, y, 10)

    ax = diag.plot_perf(diag.get_perf(X, y, 10), figsize=(6, 4)).axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (
        "Reliability Diagram", "Mean Predicted Probability", "Observed Frequency")
    ax = diag.plot_calibration(diag.get_calibration(X), figsize=(6, 4)).axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Original Predicted Probability", "Calibrated Predicted Probability")


def test_interval_curve_of_a_regressor_follows_the_diagonal(hetero):
    model, data = hetero
    diag = fitted(model, data)
    test = data["test_idx"]
    value = diag.get_perf(data["x"][test], data["y"][test], 5).value
    np.testing.assert_allclose(value["base_curve_x"], [0.1, 0.3, 0.5, 0.7, 0.9])
    assert np.all(np.abs(value["base_curve_y"] - value["base_curve_x"]) <= coverage_tolerance(value["base_curve_x"]))
    with pytest.raises(QuibError, match="get_calibration is only available for classifiers."):
        diag.get_calibration(data["x"][test])


@pytest.mark.parametrize("changes, message", [
    ({"alpha": 0}, "alpha must be a number strictly between 0 and 1"),
    ({"alpha": 1.0}, "alpha must be a number strictly between 0 and 1"),
    ({"alpha": True}, "alpha must be a number strictly between 0 and 1"),
    ({"test_idx": None}, "needs both training rows"),
    ({"test_idx": np.arange(5990, 6000)},
     "Too few test rows to calibrate intervals at alpha=0.1: 10 test rows give 5 for calibration, and at least 9"),
    ({"y": np.r_[np.nan, np.ones(5999)]}, "must be finite numbers"),
    ({"y": np.array(["a"] * 6000)}, "must be finite numbers"),
    ({"task_type": "classification", "prediction_proba": np.full(6000, 0.5)}, "must be coded 0 and 1"),
    ({"task_type": "classification", "prediction_proba": np.full(6000, 1.5)}, "between 0 and 1"),
    ({"task_type": "classification", "prediction_proba": np.full(6000, -0.1)}, "between 0 and 1"),
])
def test_fit_refuses_bad_input(hetero, changes, message):
    model, data = hetero
    alpha = changes.pop("alpha", 0.1)
    with pytest.raises(QuibError, match=message):
        fitted(model, data, alpha, **changes)


@pytest.mark.parametrize("call, message", [
    (lambda d: d.get_distance(1.1, "L2"), "Invalid distance_metric: .L2.. Choose one of .PSI., .WD1., .KS.."),
    (lambda d: d.get_distance(100.0, "PSI"), "no unreliable rows to compare: lower the threshold"),
    (lambda d: d.get_distance(0.0, "PSI"), "no reliable rows to compare: raise the threshold"),
    (lambda d: d.get_distance(None, "PSI"), "threshold is required."),
    (lambda d: d.get_marginal(slice_features=["x0", "x1"], bins=10, threshold=1.1), "exactly one feature"),
    (lambda d: d.get_marginal(slice_features=["nope"], bins=10, threshold=1.1), "'nope' is not among"),
    (lambda d: d.get_marginal(slice_features=["x0"], bins=0, threshold=1.1), "bins must be a positive integer"),
    (lambda d: d.get_perf(np.zeros((3, 3)), np.zeros(2), 10), "X and y differ in length"),
])
def test_views_refuse_bad_arguments(hetero, call, message):
    model, data = hetero
    with pytest.raises(QuibError, match=message):
        call(fitted(model, data))


def test_views_need_a_fitted_diagnoser():
    with pytest.raises(QuibError, match="not fitted yet"):
        Reliability(estimator=None).get_result()
    with pytest.raises(QuibError, match="not fitted yet"):
        ReliabilityComp({"A": None}).compare_coverage()


def comparison(pipeline, second, per_model=True):
    ds = pipeline.dataset
    estimators = {pipeline.name: pipeline.estimator, "tree": second.fit(ds.x[ds.train_idx], ds.y[ds.train_idx])}
    comp = ReliabilityComp(estimators=estimators, task_type=ds.task_type, alpha=0.1, random_state=0)
    shared = {"x": ds.x, "y": ds.y, "sample_weight": None, "train_idx": ds.train_idx, "test_idx": ds.test_idx}
    if per_model:
        shared = {key: {name: value for name in estimators} for key, value in shared.items()}
    comp.fit(**shared, feature_names=pipeline.get_feature_names(), feature_types=pipeline.get_feature_types(),
             target_name=pipeline.get_target_name())
    return comp


def test_comparison_of_two_regressors(reg_pipeline):
    comp = comparison(reg_pipeline, DecisionTreeRegressor(max_depth=4, random_state=0))
    single = from_pipeline(reg_pipeline)

    coverage = comp.compare_coverage()
    assert list(coverage.value["x"]) == ["linear", "tree"]
    assert coverage.value["coverage"][0] == single.get_result().value["coverage"]
    ax = comp.plot_coverage(coverage, figsize=(6, 4)).axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["linear", "tree"]
    assert ax.get_lines()[0].get_ydata()[0] == pytest.approx(0.9)

    bandwidth = comp.compare_bandwidth()
    table = bandwidth.value["data"]
    assert list(table.columns) == ["Model", "Average Bandwidth"]
    assert table["Model"].tolist() == ["linear", "tree"]
    assert table["Average Bandwidth"].iloc[0] == pytest.approx(single.width_.mean())
    assert comp.plot_bandwidth(bandwidth, figsize=(6, 4)).axes[0].get_title() == "Interval Bandwidth"

    X, y, _ = reg_pipeline.get_data(test=True)
    perf = comp.compare_perf(X, y, bins=20, target="original")
    output = perf.value["output"]
    assert list(output) == ["linear", "tree"]
    for item in output.values():
        assert item.value["base_curve_x"].shape == item.value["base_curve_y"].shape == (20,)
    ax = comp.plot_perf(perf, figsize=(6, 4)).axes[0]
    assert ax.get_xlabel() == "Nominal Coverage"
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Perfectly calibrated", "linear", "tree"]
    with pytest.raises(QuibError, match='target must be "original".'):
        comp.compare_perf(X, y, bins=20, target="other")


def test_comparison_of_two_classifiers_with_shared_data(cls_pipeline):
    comp = comparison(cls_pipeline, DecisionTreeClassifier(max_depth=3, random_state=0), per_model=False)
    X, y, _ = cls_pipeline.get_data(test=True)
    output = comp.compare_perf(X, y, bins=10, target="original").value["output"]
    expected = calibration_curve(y, cls_pipeline.estimator.predict_proba(X)[:, 1], n_bins=10)[1]
    np.testing.assert_allclose(output["logistic"].value["base_curve_x"], expected)
    # a depth-3 tree has at most eight distinct probabilities, hence at most eight points
    assert 1 <= output["tree"].value["base_curve_x"].size <= 8
    assert isinstance(comp.compare_bandwidth().value["data"], pd.DataFrame)


def test_comparison_refuses_missing_models_and_data(reg_pipeline):
    ds = reg_pipeline.dataset
    with pytest.raises(QuibError, match="at least one model"):
        ReliabilityComp({}, task_type="regression").fit(ds.x, ds.y, train_idx=ds.train_idx, test_idx=ds.test_idx)
    comp = ReliabilityComp({"A": reg_pipeline.estimator, "B": reg_pipeline.estimator}, task_type="regression")
    with pytest.raises(QuibError, match="No data was given for model 'B'."):
        comp.fit({"A": ds.x}, {"A": ds.y}, train_idx={"A": ds.train_idx}, test_idx={"A": ds.test_idx})


def test_intervals_read_a_category_by_its_residuals_not_its_code():
    """The noise is large in two of eight categories, coded 2 and 5 (far apart as numbers); the
    twin numbers the categories the other way round. Widths must follow the category and not move."""
    rng = np.random.default_rng(4)
    n = 4000
    city = rng.integers(0, 8, n).astype(float)
    city[::97] = np.nan
    z = rng.normal(size=n)
    noisy = np.isin(city, [2, 5])
    y = z + rng.normal(size=n) * np.where(noisy, 2.0, 0.2)
    renumbered = np.array([3, 6, 0, 7, 1, 4, 2, 5], dtype=float)[np.nan_to_num(city, nan=0).astype(int)]
    renumbered[np.isnan(city)] = np.nan
    widths = []
    for codes in (city, renumbered):
        x = np.column_stack([z, codes])
        data = dict(x=x, y=y, train_idx=np.arange(2000), test_idx=np.arange(2000, n), feature_names=["z", "city"],
                    feature_types=["numerical", "categorical"])
        diag = fitted(LinearRegression().fit(x[:2000, :1], y[:2000]), dict(data, prediction=z * 1.0))
        widths.append(diag.width_)
        wide = noisy[diag.eval_idx_]
        assert diag.width_[wide].min() > 4 * diag.width_[~wide & ~np.isnan(city[diag.eval_idx_])].max()
        # a category the training rows never held reads as the mean of them all; a missing one stays missing
        read = diag._encoded(np.array([[0.0, 99.0], [0.0, np.nan], [0.0, codes[noisy][0]]]))
        residual = np.abs(y - z)[:2000]
        assert read[0, 1] == pytest.approx(residual.mean(), rel=1e-12) and np.isnan(read[1, 1])
        known = ~np.isnan(codes[:2000]) & (codes[:2000] == codes[noisy][0])
        assert read[2, 1] == pytest.approx(residual[known].mean(), rel=1e-12)
    np.testing.assert_array_equal(widths[0], widths[1])
