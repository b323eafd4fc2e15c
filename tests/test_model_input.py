"""What the package's models read from X: pandas' own missing values (pd.NA, pd.NaT, None, in a
column of any kind) are missing values as NaN is, refused by the model, the feature and the row by
every model but the tree, which takes them as it takes NaN; an infinite value is refused by every
model, the tree included; a finite value beyond the 32-bit floats by the models that read X as
such; and the GLM fits features of any range, up to the largest float."""
import tracemalloc
import warnings
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from quib import checks
from quib.exceptions import (MODEL_BEYOND_FLOAT32, MODEL_FEATURE_COUNT, MODEL_INFINITE_X, MODEL_MISSING_X,
                             PREDICT_FEATURE_COUNT)
from quib.models import QBCLASSIFIER, QBREGRESSOR, glm
from quib.models.glm import (ALONE, COEFFICIENT_OVERFLOW, COMBINED, FURTHER, MARGIN_OVERFLOW, PENALTY_OVERFLOW,
                             SEPARATED, STOPPED)

EVERY_MODEL = list(QBREGRESSOR.values()) + list(QBCLASSIFIER.values())
TREES = [QBREGRESSOR["tree"], QBCLASSIFIER["tree"]]
# The networks trained briefly: what is checked here is their input, not what they learn.
QUICK = {"ReLUDNN": dict(hidden_layer_sizes=(8,), max_epochs=3), "GAMINet": dict(max_epochs=(3, 3, 3), interact_num=1)}


def name(model):
    return model.__name__


def classifier(model):
    return model.__name__.endswith("Classifier")


def build(model):
    return model(**next((v for k, v in QUICK.items() if model.__name__.startswith(k)), {}))


@pytest.fixture(scope="module")
def table(ranged_frame):
    """z in [0, 1], b in [100, 200], m integer codes: the target as numbers and as text classes."""
    X, y = ranged_frame
    return X, y, np.where(y > np.median(y), "high", "low")


def target(model, table):
    return table[2] if classifier(model) else table[1]


@pytest.fixture(scope="module")
def fitted(table):
    cache = {}

    def get(model):
        if model not in cache:
            cache[model] = build(model).fit(table[0], target(model, table))
        return cache[model]

    return get


def predicted(model, X):
    return model.predict_proba(X) if hasattr(model, "predict_proba") else model.predict(X)


# Where pandas' missing value stands: a nullable float column, or an object column of numbers.
HOLES = {"Float64": ("b", 7), "object": ("m", 12)}


def holed(X, kind, value=pd.NA):
    feature, row = HOLES[kind]
    X = X.astype({feature: kind})
    X.iloc[row, X.columns.get_loc(feature)] = value
    return X


def nan_holed(X, kind):
    feature, row = HOLES[kind]
    X = X.copy()
    X.iloc[row, X.columns.get_loc(feature)] = np.nan
    return X


@pytest.mark.parametrize("kind", list(HOLES))
@pytest.mark.parametrize("step", ["fit", "predict"])
@pytest.mark.parametrize("model", EVERY_MODEL, ids=name)
def test_every_model_names_pandas_missing_value_by_model_feature_and_row(table, fitted, model, step, kind):
    """scikit-learn's "Input X contains NaN." (a nullable column) and "float() argument must be a
    string or a real number, not 'NAType'" (an object column) named neither the model, the feature
    nor the row. At predict the frame comes in another column order, read by the model's names."""
    X = table[0]
    feature, row = HOLES[kind]
    if step == "fit":
        call = lambda: build(model).fit(holed(X, kind), target(model, table))  # noqa: E731
    else:
        model_ = fitted(model)
        before = predicted(model_, X)
        order = ["z", "b", "m"] if model in TREES else ["m", "z", "b"]  # the tree reads columns by position
        call = lambda: predicted(model_, holed(X, kind)[order])  # noqa: E731
    if model in TREES:  # the tree takes pandas' missing value as NaN
        taken = call()
        if step == "fit":
            taken = predicted(taken, X)
            expected = predicted(build(model).fit(nan_holed(X, kind), target(model, table)), X)
        else:
            expected = predicted(model_, nan_holed(X, kind))
        np.testing.assert_array_equal(taken, expected)
        return
    with pytest.raises(ValueError) as err:
        call()
    word = "learn from" if step == "fit" else "predict on"
    assert str(err.value) == MODEL_MISSING_X % (name(model), word, "a missing value (<NA>)", feature, row)
    if step == "predict":  # a refused prediction changes nothing
        np.testing.assert_array_equal(predicted(model_, X), before)


COLUMN_KINDS = {
    # kind: the column, how it is made from the float column, what its missing value is, as shown
    "Int64": ("m", lambda c: c.astype("Int64"), pd.NA, "<NA>"),
    "boolean": ("m", lambda c: (c > 2).astype("boolean"), pd.NA, "<NA>"),
    "string": ("b", lambda c: c.astype(str).astype("string"), pd.NA, "<NA>"),
    "category": ("m", lambda c: c.astype("category"), np.nan, "NaN"),
    "object None": ("b", lambda c: c.astype(object), None, "None"),
    "object NaT": ("b", lambda c: c.astype(object), pd.NaT, "NaT"),
    "object NaN": ("z", lambda c: c.astype(object), np.nan, "NaN"),
}


@pytest.mark.parametrize("kind", list(COLUMN_KINDS))
@pytest.mark.parametrize("model", [QBREGRESSOR["glm"], QBCLASSIFIER["xgb2"]] + TREES, ids=name)
def test_a_missing_value_of_any_column_kind_is_a_missing_value(table, model, kind):
    """Each kind of column pandas offers, with the value that stands for missing in it: refused by
    a model that takes no missing values, with the value as the frame shows it; taken by the tree
    as NaN (the same tree and predictions as the float column holding NaN)."""
    X, row = table[0], 30
    feature, make, value, shown = COLUMN_KINDS[kind]
    made = X.assign(**{feature: make(X[feature])})
    made.iloc[row, made.columns.get_loc(feature)] = value
    as_floats = made.copy()
    as_floats[feature] = pd.to_numeric(made[feature].astype(object).where(made[feature].notna(), np.nan))
    assert as_floats[feature].dtype == float and as_floats[feature].isna().sum() == 1
    y = target(model, table)
    if model not in TREES:
        with pytest.raises(ValueError) as err:
            build(model).fit(made, y)
        assert str(err.value) == MODEL_MISSING_X % (name(model), "learn from", "a missing value (%s)" % shown, feature, row)
        return
    tree = build(model).fit(made, y)
    np.testing.assert_array_equal(predicted(tree, made), predicted(build(model).fit(as_floats, y), as_floats))
    assert list(tree.feature_names_) == ["z", "b", "m"]


def test_the_first_feature_in_the_models_order_is_named_and_its_first_row(table):
    """Two features hold pandas' missing values: the refusal names the one the model reads first
    (its feature_names, not the frame's order) and, in it, the first row by position (the frame's
    own row labels run backwards in tens)."""
    X, y, _ = table
    both = holed(holed(X, "object"), "Float64")
    both.iloc[3, both.columns.get_loc("m")] = None
    both.iloc[40, both.columns.get_loc("b")] = pd.NA
    both.index = np.arange(len(both))[::-1] * 10
    model = QBREGRESSOR["glm"]
    for names, feature, row in ((None, "b", 7), (["m", "z", "b"], "m", 3)):
        with pytest.raises(ValueError) as err:
            model(feature_names=names).fit(both, y)
        word = "a missing value (None)" if feature == "m" else "a missing value (<NA>)"
        assert str(err.value) == MODEL_MISSING_X % ("GLMRegressor", "learn from", word, feature, row)


@pytest.mark.parametrize("value, shown", [(pd.NA, "<NA>"), (pd.NaT, "NaT"), (None, "None")])
@pytest.mark.parametrize("model", [QBREGRESSOR["glm"], QBREGRESSOR["tree"]], ids=name)
def test_rows_without_labels_holding_pandas_missing_value_are_read_as_a_frame_is(table, fitted, model, value, shown):
    """An object array (a frame's to_numpy()) holding pandas' missing value: named by the model's
    feature names, or, for the tree, predicted as the row holding NaN."""
    rows = holed(table[0], "object", value).to_numpy()
    assert rows.dtype == object
    if model in TREES:
        np.testing.assert_array_equal(fitted(model).predict(rows), fitted(model).predict(nan_holed(table[0], "object")))
        return
    with pytest.raises(ValueError) as err:
        fitted(model).predict(rows)
    assert str(err.value) == MODEL_MISSING_X % (name(model), "predict on", "a missing value (%s)" % shown, "m", 12)


@pytest.mark.parametrize("bad", [np.inf, -np.inf])
@pytest.mark.parametrize("model", TREES, ids=name)
def test_the_tree_refuses_an_infinite_value_by_model_feature_and_row(table, fitted, model, bad):
    """scikit-learn's "Input X contains infinity or a value too large for dtype('float32')." named
    nothing; a missing value next to it is taken. A refused fit leaves the fitted tree as it was."""
    X = table[0].copy()
    X.iloc[5, X.columns.get_loc("z")] = np.nan  # taken: it is no infinity
    X.iloc[9, X.columns.get_loc("b")] = bad
    word = "an infinite value (%r)" % bad
    tree = fitted(model)
    before = predicted(tree, table[0])
    calls = {"learn from": lambda: tree.fit(X, target(model, table)),
             "predict on": lambda: tree.predict(X)}
    if classifier(model):
        calls["predict on "] = lambda: tree.predict_proba(X)
    for step, call in calls.items():
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == MODEL_INFINITE_X % (name(model), step.strip(), word, "b", 9)
    # Rows without column labels are named by the tree's feature names.
    with pytest.raises(ValueError) as err:
        tree.predict(X.to_numpy())
    assert str(err.value) == MODEL_INFINITE_X % (name(model), "predict on", word, "b", 9)
    clean = table[0].to_numpy()
    for columns in (clean[:, :2], np.hstack([clean, clean[:, :1]])):  # counted as the package's other models count
        with pytest.raises(ValueError) as err:
            tree.predict(columns)
        assert str(err.value) == MODEL_FEATURE_COUNT % (columns.shape[1], name(model), 3)
    np.testing.assert_array_equal(predicted(tree, table[0]), before)


@pytest.mark.parametrize("model", EVERY_MODEL, ids=name)
def test_a_wrong_column_count_is_refused_with_both_counts(table, fitted, model):
    """GAM and XGB2 say it in their own two lines first; every model then gives both counts in
    scikit-learn's words, and keeps its predictions."""
    est = fitted(model)
    before = predicted(est, table[0])
    clean = table[0].to_numpy()
    own = PREDICT_FEATURE_COUNT + " " if name(model).startswith(("GAMR", "GAMC", "XGB2")) else ""
    for columns in (clean[:, :2], np.hstack([clean, clean[:, :1]])):
        with pytest.raises(ValueError) as err:
            predicted(est, columns)
        assert str(err.value) == own + MODEL_FEATURE_COUNT % (columns.shape[1], name(model), 3)
    np.testing.assert_array_equal(predicted(est, table[0]), before)


@pytest.mark.parametrize("missing, takes_missing, float32", [
    (False, False, False),
    (False, True, True),  # the tree's check reads the extremes alone too
    (True, True, True),  # and the extremes of the values present when a NaN is among them
    (True, True, False),
])
def test_a_table_of_floats_is_read_in_place(missing, takes_missing, float32):
    """The common input, finite floats (with NaN, for a model that takes missing values), is
    checked without a copy of the table (or a mask of it) and handed on as it came."""
    X = np.random.default_rng(0).normal(size=(250_000, 4))  # 8 MB
    if missing:
        X[123_456, 2] = np.nan
    model = QBREGRESSOR["tree"]() if takes_missing else QBREGRESSOR["glm"]()
    tracemalloc.start()
    out = checks.model_input(model, "predict", X, takes_missing=takes_missing, float32=float32)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert out is X and peak < 100_000
    frame = pd.DataFrame(X, columns=["z", "b", "m", "a"])
    assert checks.model_input(model, "predict", frame, takes_missing=True) is frame


FLOAT32 = TREES + [QBREGRESSOR["figs"], QBCLASSIFIER["figs"]]


def calls_of(model, X):
    """Every method of a fitted model that reads rows, by the word its refusal uses."""
    calls = {"predict": lambda: model.predict(X)}
    for method in ("predict_proba", "apply", "decision_path"):
        if hasattr(model, method):
            calls[method] = lambda method=method: getattr(model, method)(X)
    return calls


@pytest.mark.parametrize("bad", [3.5e38, 1e39, -1e39, 1.7e308])
@pytest.mark.parametrize("model", FLOAT32, ids=name)
def test_a_finite_value_beyond_32_bit_floats_is_refused_by_model_feature_and_row(table, fitted, model, bad):
    """scikit-learn reads the tree's X as 32-bit floats and answered "Input X contains infinity or a
    value too large for dtype('float32')", naming nothing. The fit and each method that reads rows
    refuse it in the models' words (a NaN before it in another column is no reason: the tree takes
    it), rows without labels are named by the model's names, and a refused call changes nothing."""
    X = table[0].copy()
    X.iloc[5, X.columns.get_loc("z")] = np.nan if model in TREES else 0.5
    X.iloc[9, X.columns.get_loc("b")] = bad
    est = fitted(model)
    before = {k: call() for k, call in calls_of(est, table[0]).items()}
    thresholds = est.tree_.threshold.copy() if model in TREES else None

    def refused(call, step):
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == MODEL_BEYOND_FLOAT32 % (name(model), step, bad, "b", 9)

    refused(lambda: est.fit(X, target(model, table)), "learn from")
    for call in calls_of(est, X).values():
        refused(call, "predict on")
    refused(lambda: est.predict(X.to_numpy()), "predict on")
    after = calls_of(est, table[0])
    for method, value in before.items():
        got = after[method]()
        if hasattr(got, "toarray"):  # decision_path: a sparse matrix
            got, value = got.toarray(), value.toarray()
        np.testing.assert_array_equal(got, value)
    if thresholds is not None:
        np.testing.assert_array_equal(est.tree_.threshold, thresholds)


@pytest.mark.parametrize("edge", [3.4e38, float(np.finfo(np.float32).max), 3.4028235e38])
@pytest.mark.parametrize("model", FLOAT32, ids=name)
def test_values_that_32_bit_floats_hold_are_taken(table, model, edge):
    """3.4e38, the largest 32-bit float, and a double that rounds to it: as scikit-learn's own
    reading takes them, in either sign, at fit and at every method."""
    X = table[0].copy()
    X.iloc[9, X.columns.get_loc("b")] = edge
    X.iloc[11, X.columns.get_loc("b")] = -edge
    est = build(model).fit(X, target(model, table))
    for call in calls_of(est, X).values():
        call()
    assert np.isfinite(predicted(est, X)).all()


def test_a_python_integer_beyond_32_bit_floats_is_named_as_a_number(table):
    """An object column holding 10**39 (a Python integer, no float): refused as the number it is."""
    X = table[0].astype({"m": object})
    X.iloc[4, X.columns.get_loc("m")] = 10**39
    with pytest.raises(ValueError) as err:
        QBREGRESSOR["tree"]().fit(X, table[1])
    assert str(err.value) == MODEL_BEYOND_FLOAT32 % ("TreeRegressor", "learn from", 1e39, "m", 4)


@pytest.mark.parametrize("model", [m for m in EVERY_MODEL if m not in FLOAT32], ids=name)
def test_models_reading_64_bit_floats_take_values_beyond_32_bit_ones(table, model):
    """The refusal is the 32-bit readers' alone: the boosters keep their own words, every other
    model fits and predicts on a feature reaching 1e39 (predictions finite)."""
    X = table[0].copy()
    X.iloc[9, X.columns.get_loc("b")] = 1e39
    if name(model).startswith("XGB"):
        with pytest.raises(ValueError, match="beyond the 32-bit floats .* that the booster stores numbers in"):
            build(model).fit(X, target(model, table))
        return
    est = build(model).fit(X, target(model, table))
    assert np.isfinite(predicted(est, X)).all()


def statsmodels_fit(model, X, y):
    """Intercept and coefficients of the same model fitted by statsmodels (least squares, or the
    logistic likelihood of y == the classifier's second class)."""
    import statsmodels.api as sm

    design = sm.add_constant(X.to_numpy(), has_constant="add")
    if classifier(model):
        return sm.Logit((np.asarray(y) == np.unique(y)[1]).astype(float), design).fit(disp=0, tol=1e-12).params
    return sm.OLS(np.asarray(y), design).fit().params


# A factor on the feature b (100 to 200): its range beside z's (0 to 1), from tiny (about 1e-299,
# its coefficient near 1e299) up to the largest float.
SCALES = [2.0**-1000, 1.0, 1e7, 1e100, 8e305]
# b as it is, and moved to end at 0 (-100 to 0): a column whose largest value is 0 is scaled by its
# largest magnitude all the same.
COLUMNS = {"b": lambda b: b, "b ending at 0": lambda b: b - b.max()}
GLMS = [QBREGRESSOR["glm"], QBCLASSIFIER["glm"]]


@pytest.mark.parametrize("column", list(COLUMNS))
@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("model", GLMS, ids=name)
def test_the_glm_fits_features_of_any_range_as_statsmodels_does(table, model, scale, column):
    """The same table with b multiplied: at 1e7, b reaching 2e9 beside z in [0, 1], scikit-learn's
    least squares dropped z's direction (a coefficient of 0) and the logistic solver stalled, with
    no word; near the largest float scipy answered "array must not contain infs or NaNs". Each
    coefficient in b's own unit is statsmodels' on the table as it was, over the factor; the
    predictions are statsmodels' too."""
    X, y = table[0].assign(b=COLUMNS[column](table[0]["b"])), target(model, table)
    want = np.asarray(statsmodels_fit(model, X, y))
    wide = X.assign(b=X["b"] * scale)
    est = build(model).fit(wide, y)
    got = np.r_[est.intercept_, est.coef_ * np.array([1.0, scale, 1.0])]
    # The logistic solver stops at a gradient tolerance: with b ending at 0 the intercept leans on
    # b's coefficient, and stops a little further from statsmodels' optimum.
    np.testing.assert_allclose(got, want, rtol=1e-5 if classifier(model) else 1e-6, atol=1e-9)
    margin = np.c_[np.ones(len(X)), X.to_numpy()] @ want
    if classifier(model):
        np.testing.assert_allclose(est.predict_proba(wide)[:, 1], 1 / (1 + np.exp(-margin)), rtol=1e-6)
    else:
        np.testing.assert_allclose(est.predict(wide), margin, rtol=1e-9)
    assert est.effects_["1D"]["b"]["coefs"][0] == est.coef_[1]


@pytest.mark.parametrize("sign", [1, -1])
@pytest.mark.parametrize("penalty", [{"l2_regularization": 0.1}, {"l1_regularization": 0.1}])
@pytest.mark.parametrize("model", [QBREGRESSOR["glm"], QBCLASSIFIER["glm"]], ids=name)
def test_a_penalised_glm_refuses_a_feature_whose_squares_overflow(table, model, penalty, sign):
    """A penalty weighs coefficients in the features' units, so the fit cannot change them: a
    feature whose squares summed over the rows overflow is refused by name, value and row (the
    largest magnitude, negative too), and a fitted model (m read as categories) stays as it was.
    At the bound itself the solver is left to fit (and to warn, as it does on such scales)."""
    X, y = table[0], target(model, table)
    rows = len(X)
    most = np.sqrt(np.finfo(float).max / rows)
    settings = dict(penalty, feature_types=["numerical", "numerical", "categorical"])
    est = build(model).set_params(**settings).fit(X, y)
    before = {k: v for k, v in vars(est).items() if k.endswith("_")}
    shown = predicted(est, X)
    wide = X.assign(b=X["b"] * (sign * most / 200.0))
    at = int(np.argmax(np.abs(wide["b"])))
    wide.iloc[at, wide.columns.get_loc("b")] = sign * np.nextafter(most, np.inf)
    with pytest.raises(ValueError) as err:
        est.fit(wide, y)
    assert str(err.value) == PENALTY_OVERFLOW % (name(model), "b", float(wide["b"].iloc[at]), at, rows, most)
    assert {k: v for k, v in vars(est).items() if k.endswith("_")}.keys() == before.keys()
    np.testing.assert_array_equal(est.coef_, before["coef_"])
    np.testing.assert_array_equal(est.categories_[2], before["categories_"][2])
    np.testing.assert_array_equal(predicted(est, X), shown)
    wide.iloc[at, wide.columns.get_loc("b")] = sign * most
    assert np.isfinite(build(model).set_params(**settings).fit(wide, y).coef_).all()


def solver_twin(model, penalty):
    """The scikit-learn solver that a penalised GLM of these settings wraps, made here from them."""
    from sklearn.linear_model import ElasticNet, LogisticRegression, Ridge

    l1, l2 = penalty.get("l1_regularization", 0.0), penalty.get("l2_regularization", 0.0)
    if classifier(model):
        if l1 == 0:
            return LogisticRegression(C=1.0 / l2, max_iter=1000)
        return LogisticRegression(C=1.0 / (l1 + l2), l1_ratio=l1 / (l1 + l2), solver="saga", max_iter=5000)
    return Ridge(alpha=l2) if l1 == 0 else ElasticNet(alpha=l1 + l2, l1_ratio=l1 / (l1 + l2), max_iter=10000)


@pytest.mark.parametrize("penalty", [{"l2_regularization": 1.0}, {"l1_regularization": 0.1},
                                     {"l1_regularization": 0.05, "l2_regularization": 0.05}], ids=str)
@pytest.mark.parametrize("model", GLMS, ids=name)
def test_a_penalised_glm_is_its_solver_on_the_features_in_their_own_units(table, model, penalty):
    """A penalty weighs each coefficient in its feature's unit: the penalised GLM's coefficients are
    those of the scikit-learn solver fitted directly on the same rows, the numbers as they are and
    the category m as one 0/1 column per value (b in [100, 200] beside z in [0, 1], so a column read
    in a unit of its own would be penalised otherwise). The saga solver draws from numpy's generator:
    both fits start from the same seed."""
    X, y = table[0], target(model, table)
    design = np.column_stack([X[["z", "b"]].to_numpy(), pd.get_dummies(X["m"], dtype=float).to_numpy()])
    np.random.seed(0)
    est = build(model).set_params(feature_types=["numerical", "numerical", "categorical"], **penalty).fit(X, y)
    np.random.seed(0)
    twin = solver_twin(model, penalty).fit(design, y)
    np.testing.assert_allclose(est.coef_, np.ravel(twin.coef_), rtol=1e-9, atol=1e-12)
    assert est.intercept_ == pytest.approx(float(np.ravel(twin.intercept_)[0]), rel=1e-9)
    assert np.ptp(est.coef_[2:]) > 0  # the penalty leaves the categories apart


@pytest.mark.parametrize("model", GLMS, ids=name)
def test_a_glm_refuses_a_feature_whose_coefficient_lies_beyond_the_floats(table, fitted, model):
    """z as whole multiples of the smallest float (0 to 10 times 5e-324, each exact): its
    coefficient in that unit is statsmodels' on the multiples over 2**-1074, about 1e323, beyond
    the floats. Every prediction was infinite, with numpy's overflow warnings as the only sign;
    the feature (renamed zeta) is refused by name, with no warning, and the fitted model stays as it
    was: it still reads frames by the names it was fitted on."""
    X, y = table[0], target(model, table)
    counts = np.round(X["z"] * 10)
    tiny = X.assign(z=counts * 2.0**-1074).rename(columns={"z": "zeta"})
    assert tiny["zeta"].max() == 10 * 5e-324
    est = fitted(model)
    before, coef = predicted(est, X), est.coef_.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(ValueError) as err:
            est.fit(tiny, y)
    text = str(err.value)
    about = text.split("about ")[1].split(",")[0]
    assert text == COEFFICIENT_OVERFLOW % (name(model), "zeta", 10 * 5e-324, about)
    mantissa, exponent = about.split("e+")
    want = Fraction(float(np.asarray(statsmodels_fit(model, X.assign(z=counts), y))[1])) * 2**1074
    assert float(Fraction(mantissa) * 10 ** int(exponent) / want) == pytest.approx(1, abs=5e-3)
    np.testing.assert_array_equal(est.coef_, coef)
    np.testing.assert_array_equal(predicted(est, X), before)
    # After a category's columns in the design, the feature is still the one named.
    with pytest.raises(ValueError, match="feature 'zeta' reaches"):
        build(model).set_params(feature_types=["categorical", "numerical", "numerical"]).fit(tiny[["m", "zeta", "b"]], y)


# The values of row 9 in each case; the refusal names z (its contribution is the design's first
# beyond the floats). With z and b taken beyond in opposite directions a margin can be NaN.
OVERFLOWS = {"z up": {"z": 1e308}, "z down": {"z": -1e308}, "z up, b down": {"z": 1e308, "b": -1e308},
             "z down, b up": {"z": -1e308, "b": 1e308}}


@pytest.mark.parametrize("case", list(OVERFLOWS))
@pytest.mark.parametrize("model", GLMS, ids=name)
def test_a_glm_refuses_a_prediction_that_overflows_by_feature_and_row(table, fitted, model, case):
    """Fitted on ordinary scales, the GLM predicted inf (or -inf, or NaN as a probability's
    complement, or NaN where two contributions overflow in opposite directions) for a finite row
    far beyond them; that row is refused by the feature that takes its margin there and its row, at
    every method. The same row a hundred times nearer, its margin finite, is predicted as the
    coefficients give it. The category m comes first, so z is not the design's first column; b is
    in hundreds, so that its coefficient too takes 1e308 beyond the largest float."""
    X = table[0][["m", "z", "b"]].assign(b=lambda f: f["b"] / 100)
    est = build(model).set_params(feature_types=["categorical", "numerical", "numerical"]).fit(X, target(model, table))
    coef = {f: float(est.effects_["1D"][f]["coefs"][0]) for f in ("z", "b")}
    with np.errstate(over="ignore"):
        assert np.isinf(np.array(list(coef.values())) * 1e308).all() and np.sign(coef["z"]) == np.sign(coef["b"])
    before = predicted(est, X)
    far = X.copy()
    for feature, value in OVERFLOWS[case].items():
        far.iloc[9, far.columns.get_loc(feature)] = value
    methods = ["predict", "predict_proba", "decision_function"] if classifier(model) else ["predict"]
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        # Alone, the row's margin is a dot product (inf - inf); among others numpy's matrix product
        # may fuse the contributions and give an infinity.
        for rows, at in [(far, 9), (far.iloc[[9]].reset_index(drop=True), 0)]:
            for method in methods:
                with pytest.raises(ValueError) as err:
                    getattr(est, method)(rows)
                assert str(err.value) == MARGIN_OVERFLOW % (name(model), "z", OVERFLOWS[case]["z"], at, coef["z"])
    for feature, value in OVERFLOWS[case].items():
        far.iloc[9, far.columns.get_loc(feature)] = value / 100
    margin = est.intercept_ + np.column_stack([pd.get_dummies(far["m"], dtype=float), far[["z", "b"]]]) @ est.coef_
    assert np.isfinite(margin).all()
    got = est.decision_function(far) if classifier(model) else est.predict(far)
    np.testing.assert_allclose(got, margin, rtol=1e-12)
    np.testing.assert_array_equal(predicted(est, X), before)


def stops():
    """A small table: a dose in milligrams (about 50, spread 20), a site coded 1, 2, 3 (a category)
    and the classes as 0/1, drawn from the dose with noise: no column separates them."""
    rng = np.random.default_rng(5)
    dose, site = rng.normal(50, 20, 90), rng.choice([3.0, 1.0, 2.0], 90)
    return pd.DataFrame({"dose": dose, "site": site}), (dose + rng.normal(0, 20, 90) > 50).astype(int)


def user_one_hot(X, drop=()):
    """The site as the user's own 0/1 columns (numbers to the model), some left out."""
    names = {1.0: "north", 2.0: "east", 3.0: "south"}
    return X[["dose"]].assign(**{n: (X["site"] == v) * 1.0 for v, n in names.items() if n not in drop})


def separated_by(*columns, further=False):
    """What the classifier says when these columns separate the classes on their own."""
    one = len(columns) == 1
    alone = ALONE % (", ".join(map(repr, columns)), *(("s", "its", "it") if one else ("", "their", "each")))
    return SEPARATED % ("GLMClassifier", alone + (FURTHER if further else ""))


CAT = ["numerical", "categorical"]
EAST_NEGATIVE = lambda X, y: np.where(X["site"] == 2, 0, y)  # noqa: E731
# Each case: the table changed (X, y -> X, y), the feature types, and the warning (None: none).
SEPARATIONS = {
    "nothing separates": (lambda X, y: (X, y), CAT, None),
    "a constant column beside them": (lambda X, y: (X.assign(batch=7.0), y), CAT + ["numerical"], None),
    # Beside the others' spread the far dose is a class of its own, in floating point, to the
    # combinations' search; it is not one.
    "a dose far beyond the others": (lambda X, y: (X.assign(dose=X["dose"].where(X.index != 4, 1e39)), y), CAT, None),
    "a category without a positive row": (lambda X, y: (X, EAST_NEGATIVE(X, y)), CAT, separated_by("site_2")),
    "a category of positives only": (lambda X, y: (X, np.where(X["site"] == 3, 1, y)), CAT, separated_by("site_3")),
    "two such categories": (lambda X, y: (X, np.where(X["site"] == 3, 1, np.where(X["site"] == 1, 0, y))), CAT,
                            separated_by("site_1", "site_3")),
    "the user's one-hot column": (lambda X, y: (user_one_hot(X), EAST_NEGATIVE(X, y)), None, separated_by("east")),
    "a dose above which all are positive": (lambda X, y: (X, (X["dose"] > 50).astype(int)), CAT,
                                            separated_by("dose")),
    # g, on row 7 alone (of class 0), separates on its own; f (1 on row 3, of class 1, 2 on row 7)
    # does with g: f - 3g. A sample of the rows without row 3 sees no such combination.
    "two rare columns": (lambda X, y: (X.assign(f=np.select([X.index == 3, X.index == 7], [1.0, 2.0], 0.0),
                                                g=(X.index == 7) * 1.0),
                                       np.select([X.index == 3, X.index == 7], [1, 0], y)), CAT + ["numerical"] * 2,
                         separated_by("g", further=True)),
    "the user's one-hot without the category": (lambda X, y: (user_one_hot(X, drop=("east",)), EAST_NEGATIVE(X, y)),
                                                None, SEPARATED % ("GLMClassifier", COMBINED)),
    "a column and, without it, a combination": (
        lambda X, y: (user_one_hot(X, drop=("east",)), np.where(X["site"] == 1, 1, EAST_NEGATIVE(X, y))), None,
        separated_by("north", further=True)),
}


@pytest.mark.parametrize("sought", [None, 5, 60], ids=["all rows", "from a few rows", "from most rows"])
@pytest.mark.parametrize("case", list(SEPARATIONS))
def test_the_glm_classifier_names_what_separates_the_classes(case, sought, monkeypatch):
    """Where columns separate the classes no finite coefficients fit best: scikit-learn's solver
    stopped at a coefficient near -20 with no word (or, on a large table, printed its own text).
    The classifier fits all the same and says what separates them, as its only warning; statsmodels
    fails to converge on exactly these tables. A penalised fit has finite coefficients: no warning.
    On many rows the search for a combination starts from a sample of them: the same answers."""
    import statsmodels.api as sm

    change, types, expected = SEPARATIONS[case]
    if sought:  # the search that a large table takes, on these rows
        monkeypatch.setattr(glm, "SOUGHT_ROWS", sought)
    X, y = change(*stops())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        est = QBCLASSIFIER["glm"](feature_types=types).fit(X, y)
    assert [str(w.message) for w in caught] == ([] if expected is None else [expected])
    assert np.isfinite(est.predict_proba(X)).all()
    # statsmodels takes a design of full rank: a category's first column, or the user's south, left out.
    if types:
        design = pd.get_dummies(X.astype({"site": str}), dtype=float, drop_first=True)
    else:
        design = X.drop(columns=["south"] if "east" in X else [])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = sm.Logit(np.asarray(y, dtype=float), sm.add_constant(design)).fit(disp=0, maxiter=200)
    assert theirs.mle_retvals["converged"] == (expected is None)
    if expected is None:
        # The far dose's own margin is where each solver stops (its coefficient near 1e-38).
        near = (X.abs() < 1e30).all(axis=1)
        np.testing.assert_allclose(est.decision_function(X)[near], theirs.fittedvalues[near], rtol=1e-6, atol=1e-6)
    if expected is not None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            QBCLASSIFIER["glm"](feature_types=types, l2_regularization=0.1).fit(X, y)


def test_rows_of_no_weight_neither_separate_nor_join_the_classes():
    """A category whose positive rows all weigh 0 separates the classes the rows of weight give; one
    such row weighed 1 joins them, and the fit says nothing."""
    X, y = stops()
    y = EAST_NEGATIVE(X, y)
    at = int(np.flatnonzero(X["site"] == 2)[0])
    y[at] = 1
    est = QBCLASSIFIER["glm"](feature_types=CAT)
    for weight, expected in [(0.0, [separated_by("site_2")]), (1.0, [])]:
        weights = np.ones(len(X))
        weights[at] = weight
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            est.fit(X, y, sample_weight=weights)
        assert [str(w.message) for w in caught] == expected, weight


def test_a_glm_solver_that_stops_early_is_told_in_the_packages_words(table):
    """The L1-penalised classifier's solver stops at its iteration limit on the table's ranges
    (b in [100, 200] beside z in [0, 1]): scikit-learn's "max_iter was reached" becomes the
    package's own warning, at every fit (under Python's default filters scikit-learn's text shows
    once per session); the L2 fit converges and says nothing."""
    X, y = table[0], target(QBCLASSIFIER["glm"], table)
    stopped = [(RuntimeWarning, STOPPED % "GLMClassifier")]
    with warnings.catch_warnings(record=True) as caught:
        warnings.resetwarnings()
        warnings.simplefilter("default")
        QBCLASSIFIER["glm"](l1_regularization=0.1).fit(X, y)
        QBCLASSIFIER["glm"](l1_regularization=0.1).fit(X, y)  # another line: shown again
        assert [(w.category, str(w.message)) for w in caught] == stopped * 2
        del caught[:]
        QBCLASSIFIER["glm"](l2_regularization=0.1).fit(X, y)
        assert caught == []
