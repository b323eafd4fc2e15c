"""Model settings that cannot train are refused at fit with the argument's one message, and a fit
leaves the caller's numpy generator as it was."""
import math

import numpy as np
import pytest

from quib import checks
from quib.exceptions import QuibError
from quib.models import (EBMRegressor, FIGSRegressor, GAMINetRegressor, GAMRegressor, GLMClassifier, GLMRegressor,
                         ReLUDNNRegressor, TreeClassifier, TreeRegressor, XGB1Classifier, XGB1Regressor, XGB2Regressor)
from quib.models._base import DUPLICATE_NAMES, MOST_TREES


@pytest.fixture(scope="module")
def data(ranged_frame):
    return ranged_frame


def refused(kind, value, name, **extra):
    return checks.refusal(kind, value, name, **extra)


COUNTS = [-1, 0, None, 1.5, True, MOST_TREES + 1, 10**12, 2**63, 2**64]


@pytest.mark.parametrize("value", COUNTS)
@pytest.mark.parametrize("model, name", [(XGB1Regressor, "n_estimators"), (XGB2Regressor, "n_estimators"),
                                         (FIGSRegressor, "max_iter")])
def test_counts_beyond_use_are_refused(data, model, name, value):
    with pytest.raises(QuibError) as err:
        model(**{name: value}).fit(*data)
    assert str(err.value) == refused("int_between", value, name, least=1, most=MOST_TREES)


@pytest.mark.parametrize("value", [-1, 0, math.nan, math.inf, 2.5, "3"])
def test_figs_depth_must_be_a_positive_integer(data, value):
    with pytest.raises(QuibError) as err:
        FIGSRegressor(max_depth=value).fit(*data)
    assert str(err.value) == refused("positive_int", value, "max_depth")


@pytest.mark.parametrize("value", [2**63, 1.5, 0, -0.1, math.nan, math.inf, None, "0.3"])
@pytest.mark.parametrize("model", [XGB1Regressor, XGB2Regressor])
def test_learning_rate_must_lie_in_its_range(data, model, value):
    with pytest.raises(QuibError) as err:
        model(eta=value).fit(*data)
    assert str(err.value) == refused("fraction", value, "eta")


@pytest.mark.parametrize("value", [-2, 1.5, "2", 65537, 10**12, 2**63])
def test_xgb2_thread_count_beyond_any_machine_is_refused(data, value):
    with pytest.raises(QuibError) as err:
        XGB2Regressor(n_jobs=value, n_estimators=5).fit(*data)
    assert str(err.value) == refused("int_between", value, "n_jobs", least=-1, most=65536)


def test_int_between_names_its_range():
    assert checks.int_between(MOST_TREES, "n_estimators", 1, MOST_TREES) == MOST_TREES
    with pytest.raises(QuibError, match=r"^n_estimators must be an integer from 1 to 100000, not 18446744073709551616\.$"):
        checks.int_between(2**64, "n_estimators", 1, MOST_TREES)
    # A positive integer beyond the C++ range is refused with the kind's message, not a cast error.
    assert checks.refusal("positive_int", 2**64, "n") == "n must be a positive integer, not 18446744073709551616."


@pytest.mark.parametrize("types, message", [
    (["numerical", "numeric", "numerical"], refused("names", ["numerical", "numeric", "numerical"], "feature_types",
                                                    members=["numerical", "categorical"])),
    (["numerical", "numerical"], "There are 2 feature types for 3 columns."),
    (["numerical"] * 4, "There are 4 feature types for 3 columns."),
])
def test_xgb2_feature_types_one_known_word_per_column(data, types, message):
    with pytest.raises(QuibError) as err:
        XGB2Regressor(n_estimators=5, feature_types=types).fit(*data)
    assert str(err.value) == message


@pytest.mark.parametrize("model", [
    lambda names: TreeRegressor(feature_names=names),
    lambda names: XGB1Regressor(n_estimators=5, feature_names=names),
    lambda names: GAMINetRegressor(max_epochs=(2, 2, 2), feature_names=names),
    lambda names: ReLUDNNRegressor(max_epochs=2, feature_names=names),
], ids=["tree", "xgb1", "gaminet", "reludnn"])
def test_duplicate_feature_names_are_refused(data, model):
    with pytest.raises(QuibError) as err:
        model(["z", "b", "z"]).fit(*data)
    assert str(err.value) == DUPLICATE_NAMES % "z"


@pytest.mark.parametrize("value", [0, -1, 2.5, None, 10**12])
@pytest.mark.parametrize("model", [
    lambda: GAMRegressor(max_iter=5),
    lambda: XGB2Regressor(n_estimators=5),
    lambda: EBMRegressor(interactions=1, outer_bags=1, max_rounds=20),
], ids=["gam", "xgb2", "ebm"])
def test_interaction_grid_must_be_a_positive_size_that_fits(data, model, value):
    X, y = data
    interpreter = model().fit(X, y).parse_model()
    with pytest.raises(QuibError) as err:
        interpreter.global_interpret(X.to_numpy(), interact_grid_size=value)
    assert str(err.value) == refused("int_between", value, "interact_grid_size", least=1, most=100000)


@pytest.mark.parametrize("fit", [
    lambda X, y: XGB1Regressor(n_estimators=10, random_state=0).fit(X, y),
    lambda X, y: XGB1Classifier(n_estimators=10, random_state=0).fit(X, y > np.median(y)),
    lambda X, y: GLMRegressor(l1_regularization=0.1).fit(X, y),
    lambda X, y: GLMClassifier(l1_regularization=0.1).fit(X, y > np.median(y)),
    lambda X, y: FIGSRegressor(max_iter=5).fit(X, y),
], ids=["xgb1-reg", "xgb1-cls", "glm-reg-l1", "glm-cls-l1", "figs"])
def test_fit_leaves_the_callers_generator_as_it_was(data, fit):
    np.random.seed(11)
    expected = np.random.random(3)
    np.random.seed(11)
    fit(*data)
    assert np.array_equal(np.random.random(3), expected)


FRAME_MODELS = [GLMRegressor, XGB1Regressor, GAMRegressor, lambda **kw: XGB2Regressor(n_jobs=1, **kw), FIGSRegressor,
                EBMRegressor, TreeRegressor, lambda **kw: GAMINetRegressor(max_epochs=(2, 2, 2), **kw),
                lambda **kw: ReLUDNNRegressor(max_epochs=2, **kw)]


@pytest.mark.parametrize("model", FRAME_MODELS)
def test_frames_are_read_by_column_name(data, model):
    X, y = data
    fitted = model().fit(X, y)
    want = fitted.predict(X)
    shuffled = X[["m", "z", "b"]]
    np.testing.assert_array_equal(fitted.predict(shuffled), want)
    with pytest.raises(ValueError, match=r"^The columns of X are not the features the model was fitted on: "
                                         r"missing \['m'\]; unexpected \['q'\]\.$"):
        fitted.predict(X.rename(columns={"m": "q"}))
    np.testing.assert_array_equal(fitted.predict(X.to_numpy()), want)  # an array is read by position
    # Names given at fit read a frame holding them in another order by name.
    named = model(feature_names=["z", "b", "m"]).fit(shuffled, y)
    np.testing.assert_allclose(named.predict(X.to_numpy()), want, rtol=1e-6, atol=1e-6)


def test_the_tree_reads_every_frame_by_column_name(data):
    # Every method of the tree that reads rows takes a frame by name, a missing value included.
    X, y = data
    X = X.assign(b=X["b"].mask(X.index % 7 == 0))
    tree = TreeClassifier(max_depth=4).fit(X, y > np.median(y))
    shuffled = X[["m", "b", "z"]]
    for method in ("predict", "predict_proba", "apply"):
        np.testing.assert_array_equal(getattr(tree, method)(shuffled), getattr(tree, method)(X))
    assert (tree.decision_path(shuffled) != tree.decision_path(X)).nnz == 0
    for method in ("predict", "predict_proba", "apply", "decision_path"):
        with pytest.raises(ValueError, match=r"^The columns of X are not the features the model was fitted on: "
                                             r"missing \['z'\]; unexpected \[\]\.$"):
            getattr(tree, method)(X[["b", "m"]])


@pytest.mark.parametrize("name, value, least", [("outer_bags", 10**12, 1), ("outer_bags", 0, 1),
                                                ("inner_bags", 10**12, 0), ("inner_bags", -1, 0)])
def test_ebm_bag_counts_beyond_use_are_refused(data, name, value, least):
    from quib.models.ebm import MOST_BAGS
    with pytest.raises(QuibError) as err:
        EBMRegressor(**{name: value}).fit(*data)
    assert str(err.value) == refused("int_between", value, name, least=least, most=MOST_BAGS)


@pytest.mark.parametrize("model", [GAMRegressor, lambda: XGB2Regressor(n_jobs=1)], ids=["gam", "xgb2"])
def test_infinite_weights_are_refused(data, model):
    # A missing weight drops its row like a weight of 0; an infinite one would make every weight NaN.
    weight = np.ones(len(data[1]))
    weight[3] = np.inf
    with pytest.raises(ValueError, match=r"^Input sample_weight contains infinity\.$"):
        model().fit(*data, sample_weight=weight)


@pytest.mark.parametrize("lists, message", [
    ({"mono_increasing_list": ["z"], "mono_decreasing_list": ["b", "z"]},
     "A feature cannot be both monotone increasing and decreasing: z."),
    ({"mono_increasing_list": ["q"]}, "Invalid item of mono_increasing_list: 'q'. Choose among 'z', 'b', 'm'."),
    ({"mono_decreasing_list": ["Z"]}, "Invalid item of mono_decreasing_list: 'Z'. Choose among 'z', 'b', 'm'."),
])
def test_xgb1_monotone_lists_name_features_one_way(data, lists, message):
    with pytest.raises(QuibError) as err:
        XGB1Regressor(**lists).fit(*data)
    assert str(err.value) == message


def test_text_columns_and_missing_penalties_are_refused_by_name(data):
    X, y = data
    with pytest.raises(ValueError, match=r"^Column 'band' holds text \('v0'\): the model takes numbers only"):
        GLMRegressor().fit(X.assign(band=["v%d" % (i % 3) for i in range(len(X))]), y)
    with pytest.raises(QuibError, match="^l1_regularization"):
        GLMRegressor(l1_regularization=None).fit(X, y)
    with pytest.raises(QuibError, match="^l2_regularization must be a finite number of at least 0, not -1."):
        GLMRegressor(l2_regularization=-1).fit(X, y)


def test_a_figs_fit_leaves_the_callers_warning_filters_as_they_were():
    import subprocess
    import sys

    # in a new process: the library FIGS rests on is imported by the first fit
    code = ("import warnings\nimport numpy as np\nfrom quib.models import FIGSRegressor\n"
            "before = list(warnings.filters)\n"
            "X = np.random.default_rng(0).normal(size=(60, 3))\n"
            "FIGSRegressor(max_iter=3).fit(X, X[:, 0] ** 2)\n"
            "assert warnings.filters == before, [f for f in warnings.filters if f not in before]\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
