"""Wages of 534 workers: hourly wage from years of education and experience (integers, tied) and
text categories (occupation, sector, gender, ...), columns not in name order. Models trained through
the model training API, ranked, interpreted and compared, checked against scikit-learn."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

from quib.data.base import DataSet
from tests.journeys.conftest import close, table

# age is education + experience + 6 in this table: left out, so the coefficients are identifiable
FEATURES = ["education", "experience", "ethnicity", "region", "gender", "occupation", "sector", "union", "married"]


@pytest.fixture(scope="module")
def workers():
    return table("AER", "CPS1985")


@pytest.fixture(scope="module")
def trained(workers):
    from quib.workflow.fitdesk import ModelAPI

    data = DataSet(workers, "wage", task_type="regression", feature_names=FEATURES, random_state=0)
    api = ModelAPI(data, ["glm", "tree"])
    for key, pipeline in api.model_prepare().items():
        api.singlerun(pipeline, key)
    return api


def scores(model, rows):
    y = model.dataset.y[rows]
    predicted = model.estimator.predict(model.dataset.x[rows])
    return {"MSE": mean_squared_error(y, predicted), "MAE": mean_absolute_error(y, predicted),
            "R2": r2_score(y, predicted)}


def test_the_leaderboard_ranks_the_runs_by_their_test_scores(trained):
    board = trained.get_leaderboard("MAE")
    assert board["Model"].tolist() == ["glm", "tree"]  # the linear model generalises better here
    for _, row in board.iterrows():
        model = trained.custom_model_dict[row["Model"]]
        assert model.get_feature_names() == FEATURES and model.estimator.feature_names == FEATURES
        for part, rows in (("train", model.dataset.train_idx), ("test", model.dataset.test_idx)):
            for metric, value in scores(model, rows).items():
                assert close(float(row["%s_%s" % (part, metric)]), value, 1e-4), (row["Model"], part, metric)
    test_mae = board["test_MAE"].astype(float)
    assert test_mae.is_monotonic_increasing


def test_glm_coefficients_under_their_names_against_least_squares(workers, trained):
    from quib.workflow.insightdesk import InterpretAPI

    model = trained.custom_model_dict["glm"]
    coefficients = InterpretAPI(model).model_interpret(show="glm_coef_table").data
    got = dict(zip(coefficients["Feature Name"], coefficients["Coefficient"].astype(float)))
    rows = model.dataset.train_idx
    frame = workers.iloc[rows][FEATURES]
    dummies = pd.get_dummies(frame, columns=FEATURES[2:], drop_first=True, dtype=float)
    fit = LinearRegression().fit(dummies, workers["wage"].iloc[rows])
    reference = dict(zip(dummies.columns, fit.coef_))
    for name in ("education", "experience"):
        assert close(got[name], reference[name], 1e-3)
    # each category's coefficient against the first (sorted) category of its feature
    categories = model.dataset.categories
    for feature in FEATURES[2:]:
        first = categories[feature][0]
        for label in categories[feature][1:]:  # the rows are named by category, not by code
            difference = got["%s_%s" % (feature, label)] - got["%s_%s" % (feature, first)]
            assert close(difference, reference["%s_%s" % (feature, label)], 2e-3), (feature, label)


def test_diagnostics_and_comparison_tables_against_scikit_learn(trained):
    from quib.workflow.probedesk import DiagnoseAPI
    from quib.workflow.versusdesk import CompareAPI

    models = [trained.custom_model_dict[k] for k in ("glm", "tree")]
    accuracy = DiagnoseAPI(models[1]).model_diagnose(show="accuracy_table").data.astype(float)
    compared = CompareAPI(models).model_compare(show="accuracy_plot", metric="MSE").data
    for i, model in enumerate(models):
        for part, rows in (("Train", model.dataset.train_idx), ("Test", model.dataset.test_idx)):
            expected = scores(model, rows)
            row = compared.iloc[2 * i + (part == "Test")]
            assert close(row[["MSE", "MAE", "R2"]].astype(float), list(expected.values()))
            if i == 1:
                assert close(accuracy.loc[part], list(expected.values()), 1e-4)


def test_residuals_against_a_text_feature_are_labelled_with_its_categories(workers, trained):
    from quib.workflow.probedesk import DiagnoseAPI

    model = trained.custom_model_dict["tree"]
    result = DiagnoseAPI(model).model_diagnose(show="accuracy_residual", show_feature="occupation",
                                               original_scale=True)
    assert result.msg is None, result.msg
    rows = model.dataset.train_idx
    expected = workers["wage"].iloc[rows].to_numpy() - model.estimator.predict(model.dataset.x[rows])
    assert close(result.data["Residual"], expected)
    labels = [t.get_text() for t in result.figure.axes[0].get_xticklabels()]
    assert labels == sorted(workers["occupation"].unique())


def test_fairness_of_a_regressor_between_women_and_men(workers, trained):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    model = trained.custom_model_dict["tree"]
    result = FairnessAPI(model, original_scale=True).model_fairness(
        show="metrics", metric="SMD", group_category=["gender"], reference_group=["male"], protected_group=["female"])
    assert result.msg is None, result.msg
    predicted = pd.Series(model.estimator.predict(model.dataset.x))
    means = predicted.groupby(workers["gender"]).mean()
    # the difference of the group means in standard deviations of all predictions, in percent
    assert close(result.data["SMD(%)"].iloc[0], 100 * (means["female"] - means["male"]) / predicted.std())


def test_panels_train_rank_interpret_and_compare(screen, pages, workers):
    from quib.config import model_name_items
    from quib.config.knobsheet import model_param_items, model_param_specific
    from quib.dashboard.fitview import ModelTrainingPanel
    from quib.dashboard.insightview import InterpretPanel
    from quib.dashboard.versusview import ModelComparePanel
    from quib.workflow.fitdesk import ModelAPI
    from quib.workflow.insightdesk import InterpretAPI
    from quib.workflow.versusdesk import CompareAPI
    from tests.journeys.conftest import controls, html_table, shown

    data = DataSet(workers, "wage", task_type="regression", feature_names=FEATURES, random_state=0)
    keys = ["glm", "tree", "ebm"]
    settings = {k: v for k, v in model_param_specific(model_param_items, data).items() if k in keys}
    for name, value in (("max_rounds", 100), ("outer_bags", 1), ("interactions", 2)):  # a small EBM
        settings["ebm"][name][1][0] = settings["ebm"][name][3] = value
    api = ModelAPI(data, keys, settings)
    root = ModelTrainingPanel("jupyter", api, data, keys, {k: model_name_items[k] for k in keys},
                              settings).train_all_panel()
    for box in controls(screen, root, "Checkbox"):
        box.value = box.description in ("GLM", "Tree", "EBM")
    (run,) = controls(screen, root, "Button", "RUN")
    run.click()
    board = html_table(pages[-1])
    # run names count on from runs earlier in the session: "GLM-1", or "GLM-3" after two
    names = {str(n).split("-")[0]: str(n) for n in board.iloc[:, 0]}
    assert sorted(names) == ["EBM", "GLM", "Tree"] and len(board) == 3
    for _, row in board.iterrows():
        model = api.custom_model_dict[row.iloc[0]]
        assert model.estimator.feature_names == FEATURES  # the names reach every model trained here
        expected = scores(model, model.dataset.test_idx)
        assert close(row.iloc[1:4].astype(float), [expected["MSE"], expected["MAE"], expected["R2"]], 1e-4)

    for run_name in (names["GLM"], names["EBM"]):
        interpreted = InterpretAPI(api.custom_model_dict[run_name])
        importance = interpreted.model_interpret(show="global_fi").data
        assert sorted(importance["Feature Name"]) == sorted(FEATURES)
        panel = InterpretPanel(interpreted).interpret_all_panel()
        figures = [i for i in shown(screen, panel) if isinstance(i, str) and i.startswith("<Figure")]
        assert figures, run_name

    # the EBM's interactions: each axis and column carries its own feature's values, however the pair is asked
    interpreted = InterpretAPI(api.custom_model_dict[names["EBM"]])
    for pair in interpreted.unp.active_interaction_names_:
        first, second = pair.split(" x ")
        for asked in ([first, second], [second, first]):
            result = interpreted.model_interpret(show="global_effect_plot", bi_features=asked, original_scale=True)
            axes = result.figure.axes[0]
            assert (axes.get_xlabel(), axes.get_ylabel()) == (first, second)
            for name, ticks in ((first, axes.get_xticklabels()), (second, axes.get_yticklabels())):
                column = data.x[:, FEATURES.index(name)]
                if name in data.categories:  # codes in the table, the category names on the axis
                    assert set(result.data[name]) <= set(column), (asked, name)
                    assert {t.get_text() for t in ticks} - {""} <= set(data.categories[name]), (asked, name)
                else:
                    assert result.data[name].between(column.min(), column.max()).all(), (asked, name)

    compared = ModelComparePanel(CompareAPI([api.custom_model_dict[k] for k in (names["GLM"], names["Tree"])]))
    panel = compared.compare_all_panel()
    assert [i for i in shown(screen, panel) if isinstance(i, str) and i.startswith("<Figure")]
