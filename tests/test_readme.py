"""The README's first example and its cookbook run as they are written, and the numbers they say a
result holds agree with scikit-learn and pandas; the README's figure for SHAP on a user's own
model holds; its table of where things live is made from the modules' first comment lines."""
import contextlib
import io
import itertools
import math
import os
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_squared_error

README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")
BLOCKS = re.findall(r"^```python\n(.*?)^```$", open(README, encoding="utf-8").read(), re.S | re.M)


def test_the_readme_first_example_runs(capsys):
    namespace = {}
    exec(compile(BLOCKS[0], "README.md", "exec"), namespace)
    result = namespace["result"]
    assert result.msg is None
    assert isinstance(result.data, pd.DataFrame)
    assert list(result.data.index) == ["Train", "Test", "Gap"] and list(result.data.columns) == ["MSE", "MAE", "R2"]
    # run as a script, the view prints its table once (in a notebook it shows it once)
    out = capsys.readouterr().out
    assert out.count("MSE") == 1 and out.count("Gap") == 1


@pytest.fixture(scope="module")
def cookbook():
    """The README's blocks run in order in one namespace, as the cells of one notebook: each
    block's text with the namespace as that block left it."""
    namespace, after = {}, []
    with contextlib.redirect_stdout(io.StringIO()):  # the views show their tables as they would in a notebook
        for number, block in enumerate(BLOCKS, start=1):
            exec(compile(block, "README.md, python block %d" % number, "exec"), namespace)
            after.append((block, dict(namespace)))
    return after


def block_with(cookbook, text):
    """The namespace right after the first block whose text holds `text`."""
    return next(namespace for block, namespace in cookbook if text in block)


def test_every_cookbook_block_runs_and_no_request_is_refused(cookbook):
    assert len(cookbook) >= 13
    results = {}
    for block, namespace in cookbook:
        for name in ("result", "table", "tested", "checks", "summary"):
            if name in namespace:
                results[(name, id(namespace[name]))] = namespace[name]
    assert len(results) >= 14
    for (name, _), result in results.items():
        assert result.msg is None, (name, result.msg)


def least_squares_test_mse(data, frame):
    """The test MSE of a least-squares fit on the data set's training rows."""
    train, test = frame.iloc[data.train_idx], frame.iloc[data.test_idx]
    features = list(data.feature_names)
    linear = LinearRegression().fit(train[features], train["target"])
    return mean_squared_error(test["target"], linear.predict(test[features]))


def test_the_comparison_holds_each_models_mse_on_the_test_rows(cookbook):
    ns = block_with(cookbook, "CompareAPI([model, linear])")
    data, frame = ns["data"], ns["frame"]
    test = frame.iloc[data.test_idx]
    features = list(data.feature_names)
    table = ns["result"].data.set_index(["Model", ns["result"].data.columns[1]])
    assert table.loc[("Linear", "test"), "MSE"] == pytest.approx(least_squares_test_mse(data, frame))
    assert table.loc[("GBM", "test"), "MSE"] == pytest.approx(
        mean_squared_error(test["target"], ns["model"].estimator.predict(test[features].to_numpy(dtype=float))))


def test_the_worst_segment_is_the_segment_tables_first_row(cookbook):
    ns = block_with(cookbook, "SegmentedDiagnoseAPI(model)")
    table, result, data, frame = ns["table"].data, ns["result"].data, ns["data"], ns["frame"]
    mse = table["MSE"].to_numpy()
    assert (np.diff(mse) <= 0).all()
    feature, segment = str(table["Feature"].iloc[0]), str(table["Segment"].iloc[0])
    low, high = (float(v) for v in re.match(r"[\[(](.+), (.+)[\])]", segment).groups())
    test = frame.iloc[data.test_idx]
    below = test[feature] <= high if segment.endswith("]") else test[feature] < high
    inside = test[(test[feature] >= low) & below]
    assert len(inside) == table["Size"].iloc[0]
    predicted = ns["model"].estimator.predict(inside.drop(columns="target").to_numpy(dtype=float))
    expected = mean_squared_error(inside["target"], predicted)
    assert float(result.loc["Test", "MSE"]) == pytest.approx(expected, abs=1e-4)  # shown to four decimals
    assert mse[0] == pytest.approx(expected)


def test_the_glm_coefficients_are_least_squares_by_feature_name(cookbook):
    ns = block_with(cookbook, "glm_coef_table")
    data, frame = ns["data"], ns["frame"]
    train = frame.iloc[data.train_idx]
    features = list(data.feature_names)
    coef = LinearRegression().fit(train[features], train["target"]).coef_
    table = ns["result"].data
    assert list(table["Feature Name"]) == features
    np.testing.assert_allclose(table["Coefficient"].to_numpy(dtype=float), coef, atol=1e-4)


def test_the_shap_values_add_up_to_the_prediction_less_the_mean_one(cookbook):
    ns = block_with(cookbook, "shap_waterfall")
    data, frame, model = ns["data"], ns["frame"], ns["model"]
    train = frame.iloc[data.train_idx].drop(columns="target").to_numpy(dtype=float)
    table = ns["result"].data
    # (a category is shown by its name, here the number the table holds)
    np.testing.assert_allclose(np.asarray(table["Feature Value"], dtype=float), train[0])
    predictions = model.estimator.predict(train)  # the background: every training row (fewer than 500)
    assert table["Effect"].sum() == pytest.approx(predictions[0] - predictions.mean(), abs=1e-6)


def air(frame, predicted, column, reference, protected):
    """The protected group's rate of class-1 predictions over the reference group's; a range is
    [low, high)."""
    def member(group):
        values = frame[column]
        if isinstance(group, list):
            return (values >= group[0]) & (values < group[1])
        return values == group
    return predicted[member(protected).to_numpy()].mean() / predicted[member(reference).to_numpy()].mean()


def expected_air(ns, pipeline):
    rows, classes = ns["rows"], ns["classes"]
    x = np.asarray(classes.get_data()[0], dtype=float)  # every row, in the table's order
    predicted = pipeline.estimator.predict(x) == 1
    groups = ns["groups"]
    return [air(rows, predicted, c, r, p) for c, r, p in zip(groups["group_category"], groups["reference_group"],
                                                              groups["protected_group"])]


def test_the_fairness_blocks_agree_with_pandas_on_every_row(cookbook):
    ns = block_with(cookbook, "FairnessAPI(gbm")
    gbm_air = expected_air(ns, ns["gbm"])
    table = ns["result"].data
    assert list(table["Group Category"]) == ["sex", "age"]
    np.testing.assert_allclose(table["AIR"].to_numpy(dtype=float), gbm_air)

    ns = block_with(cookbook, "FairnessCompareAPI(")
    compared = ns["result"].data
    np.testing.assert_allclose(compared["GBM_AIR"].to_numpy(dtype=float), gbm_air)
    np.testing.assert_allclose(compared["Logistic_AIR"].to_numpy(dtype=float), expected_air(ns, ns["logistic"]))
    summary = ns["tested"].data.summary_table
    np.testing.assert_allclose(summary.loc[["sex:2", "50<=age<80"], "AIR"].to_numpy(dtype=float), gbm_air)


def test_the_data_blocks_read_the_table_they_were_given(cookbook):
    ns = block_with(cookbook, "data_api = DataAPI()")
    frame, data_api = ns["frame"], ns["data_api"]
    numerical = ns["summary"].data["Numerical"]
    assert len(numerical) == frame.shape[1]
    assert ns["result"].figure is not None
    assert len(data_api.dataset.test_idx) == math.ceil(0.2 * len(frame))  # as train_test_split rounds

    ns = block_with(cookbook, "select_feature")
    selection = ns["result"].data.set_index("Feature name")
    assert all(isinstance(cell, str) for cell in ns["result"].data.to_numpy().ravel())  # "every cell as text"
    assert set(selection["Selected"]) <= {"0", "1"}
    train = frame.iloc[data_api.dataset.train_idx]
    expected = train.drop(columns="target").corrwith(train["target"])
    np.testing.assert_allclose(selection["Coefficient"].astype(float), expected[selection.index], atol=1e-6)

    ns = block_with(cookbook, "DataQualityAPI(data_api")
    styled = ns["checks"].data
    assert isinstance(styled, pd.io.formats.style.Styler)  # as the README says: the table is checks.data.data
    assert len(styled.data) == frame.shape[1]
    assert ns["result"].figure is not None


def test_the_leaderboard_ranks_the_glm_by_its_least_squares_test_mse(cookbook):
    ns = block_with(cookbook, "get_leaderboard")
    test_mse = ns["board"].set_index("Model")["test_MSE"].astype(float)
    assert test_mse["glm"] == pytest.approx(least_squares_test_mse(ns["data"], ns["frame"]), abs=1e-3)
    assert list(test_mse) == sorted(test_mse)  # ranked by the test MSE


def test_the_training_loop_trains_every_model_of_its_list_when_one_refuses(cookbook):
    """A missing value in a feature: the glm (first in the list) refuses it, the tree takes it."""
    block, ns = next((block, ns) for block, ns in cookbook if "get_leaderboard" in block)
    holed = ns["frame"].copy()
    holed.loc[7, "bmi"] = np.nan
    namespace = dict(ns, data=ns["DataSet"](holed, "target", task_type="regression", random_state=0))
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block, "README.md, the training block", "exec"), namespace)
    assert list(namespace["training"].training_record) == ["tree"]
    assert list(namespace["board"]["Model"]) == ["tree"]
    assert out.getvalue().startswith("glm refused: ") and "'bmi'" in out.getvalue()
    assert list(ns["training"].training_record) == ["glm", "tree"]  # on the README's own table both train


def exact_shapley(f, x, background):
    """Shapley values of f at x against the background rows, over every coalition of features."""
    m = len(x)
    coalitions = np.array(list(itertools.product([False, True], repeat=m)))
    value = f(np.where(coalitions[:, None, :], x, background[None]).reshape(-1, m))
    value = value.reshape(len(coalitions), len(background)).mean(axis=1)
    position = {c.tobytes(): i for i, c in enumerate(coalitions)}
    phi = np.zeros(m)
    for i, coalition in enumerate(coalitions):
        k = int(coalition.sum())
        weight = math.factorial(k) * math.factorial(m - k - 1) / math.factorial(m) if k < m else 0.0
        for j in np.flatnonzero(~coalition):
            joined = coalition.copy()
            joined[j] = True
            phi[j] += weight * (value[position[joined.tobytes()]] - value[i])
    return phi


def test_shap_on_a_users_gbm_is_the_exact_value_that_shaps_tree_algorithm_misses_by_the_readmes_figures(cookbook):
    """The README: the cookbook's scikit-learn GBM classifier is explained from its own trees, in
    log-odds: the exact Shapley values on the background rows. shap's tree algorithm on the same
    background adds up but misses them by up to 0.22 (training row 238) and by less than 0.025
    elsewhere (row 16 comes next)."""
    import shap

    from quib.workflow.reasondesk import ExplainAPI

    gbm = block_with(cookbook, "GradientBoostingClassifier(")["gbm"]
    api = ExplainAPI(gbm)
    x = np.asarray(gbm.get_data(train=True)[0], dtype=float)
    gaps = {}
    for row in (16, 238):
        with contextlib.redirect_stdout(io.StringIO()):
            effect = api.model_explain(show="shap_waterfall", sample_id=row).data["Effect"].to_numpy()
        background = np.asarray(api.shap_obj.shap_explainer.data, dtype=float)
        assert len(background) == len(x) == 353  # every training row: fewer than 500
        exact = exact_shapley(gbm.estimator.decision_function, x[row], background)
        np.testing.assert_allclose(effect, exact, rtol=0, atol=1e-9)
        library = shap.Explainer(gbm.estimator, shap.maskers.Independent(background, max_samples=500))(x[row:row + 1])
        assert library.values[0].sum() == pytest.approx(exact.sum(), abs=1e-6)
        gaps[row] = np.abs(library.values[0] - exact).max()
    assert 0.21 < gaps[238] < 0.225
    assert 0.01 < gaps[16] < 0.025


# ---------------------------------------------------------------- where things live

SRC = os.path.join(os.path.dirname(README), "src")
WIDTH = 120  # a longer first sentence is cut after its last clause that ends within it


def _leading_text(path):
    """A module's leading comment (C++) or docstring (Python), on one line."""
    text = open(path, encoding="utf-8").read()
    if path.endswith(".cpp"):
        block = []
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("//"):
                block.append(line[2:].strip())
            elif block or line:
                break
        return " ".join(block)
    found = re.match(r'\s*(?:#[^\n]*\n\s*)*[rR]?"""(.*?)"""', text, re.S)
    return " ".join(found.group(1).split()) if found else ""


def _what_it_holds(text):
    sentence = re.match(r"(.*?[.])(\s|$)", text)
    s = re.sub(r"^quib(\.\w+)+:\s*", "", sentence.group(1) if sentence else text).rstrip(".")
    if len(s) > WIDTH:
        cuts = [i for i in range(40, WIDTH) if s.startswith((", ", ": ", "; ", " (", " ["), i)
                and s.count("(", 0, i) == s.count(")", 0, i)] or [s.rfind(" ", 0, WIDTH)]
        s = s[:cuts[-1]] + " \u2026"
    return s[:1].upper() + s[1:]


def where_things_live():
    """The README's table rows: each public module of the package and the first sentence of its
    leading comment."""
    rows = []
    for folder, _, files in os.walk(os.path.join(SRC, "quib")):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext in (".cpp", ".py") and not name.startswith("_"):
                path = os.path.join(folder, name)
                module = os.path.relpath(os.path.join(folder, stem), SRC).replace(os.sep, ".")
                rows.append("| `%s` | %s |" % (module, _what_it_holds(_leading_text(path))))
    return sorted(rows)


def test_the_where_things_live_table_is_the_modules_own_first_lines():
    text = open(README, encoding="utf-8").read()
    section = text.split("## Where things live", 1)[1].split("\n## ", 1)[0]
    shown = [line for line in section.splitlines() if line.startswith("| `")]
    expected = where_things_live()
    assert shown == expected, "the README's table should read:\n" + "\n".join(expected)

