"""The DataSet as the data API, the data quality API and the model training API drive it."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quib.data.base import DataSet
from quib.exceptions import QuibError


def _frame(n=300, seed=0):
    """Columns as a user has them: not in name order, different ranges, text categories, gaps."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(10, 0.5, n)
    age = rng.integers(18, 80, n).astype(float)
    region = rng.choice(["north", "south", "east"], n)
    noise = rng.normal(size=n)
    score = 0.00005 * income + 0.03 * age + (region == "south") * 1.0 + rng.normal(scale=0.3, size=n)
    frame = pd.DataFrame({"zeta_income": income, "age": age, "region": region, "noise": noise,
                          "weight": rng.uniform(0.5, 2.0, n), "score": score,
                          "default": np.where(score > np.median(score), "yes", "no")})
    frame.loc[::17, "age"] = np.nan
    return frame


@pytest.fixture
def ds():
    return DataSet(data=_frame(), normalize_strategy="minmax", encode_strategy="ordinal")


def test_a_table_read_without_its_header_keeps_its_numbers():
    """A CSV read without a header comes as one array of objects; its number columns stay numerical."""
    values = _frame(20).to_numpy()
    assert values.dtype == object
    ds = DataSet(data=values)
    assert ds.columns == ["X%d" % j for j in range(7)]
    assert [ds.meta_info[c] for c in ds.columns] == ["numerical", "numerical", "categorical", "numerical",
                                                     "numerical", "numerical", "categorical"]
    assert ds.data["X1"].isna().sum() == 2


def test_metadata_edits_and_reset_leave_handed_out_mapping(ds):
    assert ds.meta_info["region"] == "categorical" and ds.meta_info["age"] == "numerical"
    assert not hasattr(ds, "train_idx")
    ds.update_meta_info(feature="age", type="categorical")  # by the names the data panels call it with
    handed_out = ds.meta_info
    ds.init_data()
    assert handed_out["age"] == "categorical" and ds.meta_info["age"] == "numerical"
    ds.update_meta_info("age", "categorical")
    for bad in [("region", "numerical"), ("nope", "numerical"), ("age", "ordinal")]:
        with pytest.raises(QuibError):
            ds.update_meta_info(*bad)
    assert ds.meta_info == {**handed_out, "age": "categorical"}  # refused edits change nothing
    ds.init_data()
    ds.set_excluded_feature(["noise"])
    assert ds.included_feature == ["zeta_income", "age", "region", "weight", "score", "default"]
    with pytest.raises(QuibError, match="not a column"):
        ds.set_excluded_feature(["missing_col"])
    assert ds.excluded_feature == ["noise"]
    ds.set_excluded_feature([])
    assert ds.excluded_feature == []


def test_summary_tables(ds):
    summary = ds.summary()
    numerical, categorical = summary["Numerical"], summary["Categorical"]
    assert numerical["name"].tolist() == ["zeta_income", "age", "noise", "weight", "score"]
    assert categorical["name"].tolist() == ["region", "default"]
    assert numerical.set_index("name").loc["age", "n_missing"] == 18
    assert summary["Shape"] == (300, 7)


STATISTICS = ["mean", "std", "min", "q1", "median", "q3", "max"]


def summary_frame(n=60):
    """A table whose summary is easy to misread: a category column declaring a category it does not
    hold and a missing value, dates (two missing) in local time and with a zone (crossing a clock
    change), months, time spans, values near 1e300 whose variance overflows, values a millionth wide whose
    rounded statistics are tiny negatives, and plain amounts."""
    rng = np.random.default_rng(8)
    frame = pd.DataFrame({
        "visit": pd.date_range("2024-03-30", periods=n, freq="11h"),
        "zoned": pd.date_range("2024-03-30", periods=n, freq="5h", tz="Europe/Paris"),
        "wait": pd.to_timedelta(rng.integers(0, 5000, n), unit="s"),
        "grade": pd.Categorical(rng.choice(["low", "high", "mid"], n), categories=["mid", "low", "high", "unused"]),
        "huge": rng.normal(size=n) * 1e300,
        "tiny": rng.normal(-1e-6, 1e-6, n),
        "amount": rng.gamma(2.0, 300.0, n),
        "month": pd.period_range("2023-11", periods=n, freq="M"),
    })
    frame.loc[[2, 9], "visit"] = pd.NaT
    frame.loc[5, "grade"] = np.nan
    return frame


def pandas_statistics(column):
    return [column.isna().sum(), column.mean(), column.std(), column.min(), column.quantile(0.25), column.median(),
            column.quantile(0.75), column.max()]


def test_summary_reads_categories_dates_and_overflow_as_pandas_does():
    frame = summary_frame()
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)  # the overflow is told in the table, not by numpy
        summary = DataSet(frame).summary()
    numerical, categorical = summary["Numerical"].set_index("name"), summary["Categorical"].set_index("name")
    counts = frame["grade"].value_counts()
    assert categorical.loc["grade"].tolist() == [1, frame["grade"].nunique(), counts.index[0], counts.iloc[0]]
    assert frame["grade"].nunique() == 3
    # dates and spans in their own units (a date's spread is a span), as pandas reads them
    for name in ("visit", "zoned", "wait", "amount"):
        assert numerical.loc[name, ["n_missing", *STATISTICS]].tolist() == pandas_statistics(frame[name]), name
    starts = frame["month"].dt.start_time  # a period is read by the date it starts
    assert numerical.loc["month", STATISTICS].tolist() == pandas_statistics(starts)[1:]
    assert str(numerical.loc["zoned", "median"].tz) == "Europe/Paris"
    assert isinstance(numerical.loc["visit", "std"], pd.Timedelta)
    # values near 1e300: pandas' std is infinite, and the table says why
    assert np.isinf(numerical.loc["huge", "std"]) and numerical.loc["huge", "mean"] == frame["huge"].mean()
    assert numerical.loc["huge", "note"] == "std overflows the largest float (1.8e+308)"
    assert (numerical.drop(index="huge")["note"] == "").all()


@pytest.mark.parametrize("values, note", [
    ([1.5e308, 1.6e308, 1.7e308], "mean, std overflow the largest float (1.8e+308)"),
    ([-1.7e308, 1.7e308, np.nan], "std, q1, q3 overflow the largest float (1.8e+308)"),
    ([-1.7e308, -1.7e308, 1.7e308, 1.7e308, 1.7e308], "mean, std, q1 overflow the largest float (1.8e+308)"),  # q1 NaN
    ([1e300, np.nan, 2e300], "std overflows the largest float (1.8e+308)"),
    ([1.7e308, np.nan, np.nan], None),  # one value has no spread
    ([np.nan, np.nan, np.nan], None),  # no value: nothing overflowed
    ([np.inf, 1.0, 2.0], None),  # an infinite value: the statistics are the values' own
    ([1.0, 2.5, -4.0], None),
])
def test_a_note_names_the_statistics_that_overflow(values, note):
    frame = pd.DataFrame({"x": values, "y": np.arange(len(values)) + 1.0})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the data set's notice of missing values
        numerical = DataSet(frame).summary()["Numerical"]
    if note is None:  # the table keeps its columns, numbers as floats
        assert "note" not in numerical.columns and all(numerical[s].dtype == float for s in STATISTICS)
    else:
        assert numerical["note"].tolist() == [note, ""]


def test_prepare_default_target_weights_and_split(ds):
    ds.set_excluded_feature(["score"])
    ds.data_prepare(sample_weight_name="weight", task_type="Classification", test_ratio=0.25)
    assert ds.target_name == "default" and ds.task_type == "classification" and ds.split_method == "random"
    assert ds.feature_names == ["zeta_income", "age", "region", "noise"]
    assert ds.feature_names_user_select == ds.feature_names
    assert ds.y.sum() == 150 and list(ds.classes_) == ["no", "yes"]
    assert len(ds.test_idx) == 75 and np.intersect1d(ds.train_idx, ds.test_idx).size == 0
    # xt keeps one column per feature, in feature order; numerical columns are scaled on the training rows.
    out = ds.xt.transform(ds.data_init[ds.feature_names].to_numpy())
    assert out.shape == (300, 4)
    assert set(np.unique(out[:, 2])) == {0.0, 1.0, 2.0}
    assert np.nanmin(out[ds.train_idx, 0]) == 0.0 and np.nanmax(out[ds.train_idx, 0]) == pytest.approx(1.0)
    assert ds.yt.transform(ds.data_init[["default"]].to_numpy()).ravel().tolist() == ds.y.tolist()


def test_prepare_splits():
    ds = DataSet(data=_frame())
    ds.data_prepare(target_name="score", split_method="outer-sample", test_ratio=0.2)
    assert ds.task_type == "regression" and ds.test_idx.tolist() == list(range(240, 300))
    ds.data_prepare(target_name="score", split_method="kmeans", test_ratio=[0.2, 0.3, 0.25, 0.2])
    assert ds.spliter.new_test_ratio == pytest.approx(len(ds.test_idx) / 300)
    ds.data_prepare(target_name="score", train_idx=np.arange(100, 300), test_idx=np.arange(100))
    assert ds.split_method == "manual" and ds.test_idx.tolist() == list(range(100))


@pytest.mark.parametrize("kwargs, message", [
    ({"target_name": "region"}, "two classes"),
    ({"target_name": "default", "task_type": "regression"}, "numerical target"),
    ({"target_name": "score", "sample_weight_name": "region"}, "must be numerical"),
    ({"target_name": "score", "test_ratio": 1.5}, "between 0 and 1"),
    ({"target_name": "score", "split_method": "kmeans", "test_ratio": 0.2}, "list of test ratios"),
    ({"target_name": "score", "train_idx": np.arange(10), "test_idx": np.array([299, 300])}, "not a row position"),
    ({"target_name": "score", "random_state": -1}, "^random_state must be an integer from 0 to 4294967295, not -1"),
    ({"target_name": "score", "random_state": "x"}, "^random_state must be an integer"),
])
def test_failed_preparation_changes_nothing(ds, kwargs, message):
    ds.data_prepare(target_name="default")
    before = (ds.target_name, ds.task_type, ds.train_idx.copy(), ds.xt)
    with pytest.raises(QuibError, match=message):
        ds.data_prepare(**kwargs)
    assert (ds.target_name, ds.task_type, ds.xt) == (before[0], before[1], before[3])
    np.testing.assert_array_equal(ds.train_idx, before[2])


def test_operations_before_preparation_refuse(ds):
    for call in (ds.get_data, ds.cullkition_pfi, lambda: ds.apply_cullkit(["age"])):
        with pytest.raises(QuibError, match="data_prepare"):
            call()


def test_selection_results_and_apply(ds):
    ds.set_excluded_feature(["default"])
    ds.data_prepare(target_name="score", sample_weight_name="weight")
    cor = ds.cullkition_corr(0.2, algorithm="spearman")
    assert cor["method"] == "cor" and cor["algorithm"] == "spearman" and cor["cal_method"] == "absolute"
    assert sorted(cor["feature_names"]) == sorted(ds.feature_names)
    assert list(np.abs(cor["importance"])) == sorted(np.abs(cor["importance"]))
    assert "noise" not in cor["selected_features"] and "zeta_income" in cor["selected_features"]
    pfi = ds.cullkition_pfi()
    assert pfi["threshold"] == 0.9 and pfi["cal_method"] == "accumulated" and pfi["preset"] is None
    assert list(pfi["importance"]) == sorted(pfi["importance"]) and 0 < pfi["cut_point"] <= 4
    dcor = ds.cullkition_distcorr(0.05)
    assert dcor["method"] == "dcor" and set(dcor["selected_features"]) <= set(dcor["feature_names"])
    ds.apply_cullkit(["region", "zeta_income"])
    assert ds.feature_names == ["zeta_income", "region"] and ds.x.shape == (300, 2)
    assert ds.feature_names_user_select == ["zeta_income", "age", "region", "noise"]
    assert ds.xt.transform(ds.data_init[ds.feature_names].to_numpy()).shape == (300, 2)
    for bad in ([], ["weight"]):
        with pytest.raises(QuibError):
            ds.apply_cullkit(bad)
    assert ds.feature_names == ["zeta_income", "region"]


def test_rcit_search_logs():
    frame = _frame(n=200)
    ds = DataSet(data=frame[["noise", "region", "age", "score"]])
    ds.data_prepare(target_name="score")
    result = ds.cullkition_rcit(pre_mbset=["region"], rcit_numf=50, rcit_k=2)
    assert result["method"] == "rcit" and result["preset"] == ["region"] and result["threshold"] == 0.05
    first = result["logs"][0]
    assert first["mbset"] == [1] and np.isnan(first["p_value"][1]) and len(first["p_value"]) == 3
    assert "age" in result["selected_features"] and "noise" not in result["selected_features"]
    with pytest.raises(QuibError, match="candidate"):
        ds.cullkition_rcit(pre_mbset=["score"])


def test_outlier_removal_and_restore(ds):
    ds.data_prepare(target_name="score")
    train = ds.train_idx.copy()
    ds.update_outlier(np.array([0, 5, 5, 299]))
    assert ds.outlier_idx.tolist() == [0, 5, 299] and ds.data.shape[0] == 297
    assert not np.isin([0, 5, 299], np.concatenate([ds.train_idx, ds.test_idx])).any()
    for bad in ([300], [-1], ["a"]):
        with pytest.raises(QuibError):
            ds.update_outlier(bad)
    assert ds.outlier_idx.tolist() == [0, 5, 299]
    ds.update_outlier([])
    np.testing.assert_array_equal(ds.train_idx, train)
    assert ds.data.shape[0] == 300


def test_scorers_are_signed_and_take_keywords(ds):
    from sklearn.linear_model import LinearRegression

    ds.set_excluded_feature(["default", "region"])
    ds.data_prepare(target_name="score")
    x, y, _ = ds.get_data(train=True)
    model = LinearRegression().fit(np.nan_to_num(x), y)
    assert list(ds.scoring) == ["MSE", "MAE", "R2"]
    mse = ds.scoring["MSE"](estimator=model, X=np.nan_to_num(x), y_true=y, sample_weight=None)
    assert ds.scoring["MSE"]._sign == -1 and mse == pytest.approx(-np.mean((model.predict(np.nan_to_num(x)) - y) ** 2))


def test_a_classifier_on_a_dataset_read_as_numbers_is_refused():
    """Iris' three classes coded 0-2 read as a regression target: a classifier there would be
    scored as a perfect regressor with no word."""
    from sklearn.datasets import load_iris
    from sklearn.linear_model import LogisticRegression

    from quib.exceptions import QuibError
    from quib.workflow.pipeline import ModelPipeline

    frame = load_iris(as_frame=True).frame
    numbers = DataSet(frame, "target", random_state=0)
    assert numbers.task_type == "regression"
    with pytest.raises(QuibError, match="^Only regression and binary classification are supported: the target "
                                        "holds 3 classes.$"):
        ModelPipeline(numbers, LogisticRegression())
    frame["target"] = (frame["target"] == 2).astype(int)
    with pytest.raises(QuibError, match='give task_type="classification"'):
        ModelPipeline(DataSet(frame, "target", task_type="regression", random_state=0), LogisticRegression())


def test_missing_values_are_told_once_when_the_table_is_built():
    from quib.exceptions import QuibNotice

    frame = _frame()
    frame.loc[5, "zeta_income"] = np.nan
    with pytest.warns(QuibNotice) as told:
        DataSet(frame, "score", task_type="regression")
    assert len(told) == 1
    assert str(told[0].message).startswith("Features holding missing values: 'zeta_income' (1 row), 'age' (18 rows).")
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error", QuibNotice)
        DataSet(frame.fillna(0), "score", task_type="regression")  # complete features: nothing said


def test_a_feature_without_any_value_or_with_an_infinite_one_is_refused_by_name():
    frame = _frame(60)
    frame["comment"] = pd.Series([None] * 60, dtype=object)
    with pytest.raises(QuibError, match="Feature 'comment' holds no value .every row is missing."):
        DataSet(frame, "default", random_state=0)
    ds = DataSet(frame, "default", random_state=0, feature_names=["age", "region"])  # left out: no harm
    assert ds.feature_names == ["age", "region"]
    frame = _frame(60)
    frame.loc[7, "zeta_income"] = -np.inf
    with pytest.raises(QuibError, match=r"Feature 'zeta_income' holds -inf in row 7: the preprocessing scales finite "
                                        r"numbers only"):
        DataSet(frame, "default", random_state=0)
    frame = _frame(60)
    frame.loc[9, "score"] = np.inf
    with pytest.raises(QuibError, match="^The target 'score' holds inf: a regression target must be a finite number"):
        DataSet(frame, "score", task_type="regression", random_state=0)


def test_pd_na_in_nullable_columns_is_a_missing_value():
    frame = _frame(120)
    frame["visits"] = pd.array(np.arange(120) % 9, dtype="Int64")
    frame.loc[[3, 50], "visits"] = pd.NA
    with pytest.warns(Warning, match="'visits' \\(2 rows\\)"):
        ds = DataSet(frame, "default", random_state=0)
    column = ds.feature_names.index("visits")
    assert np.isnan(ds.x[[3, 50], column]).all()
    np.testing.assert_array_equal(ds.x[:3, column], [0, 1, 2])
    train = ds.get_data(train=True)[0][:, column]
    assert np.isnan(train).sum() == np.isin(ds.train_idx, [3, 50]).sum()
    summary = ds.summary()["Numerical"].set_index("name")
    assert summary.loc["visits", "n_missing"] == 2
    assert summary.loc["visits", "mean"] == pytest.approx(frame["visits"].astype(float).mean())
    # a nullable flag column: two categories and a missing value
    frame["member"] = pd.array(np.arange(120) % 3 == 0, dtype="boolean")
    frame.loc[4, "member"] = pd.NA
    with pytest.warns(Warning, match="'member' \\(1 row\\)"):
        ds = DataSet(frame, "default", random_state=0)
    column = ds.feature_names.index("member")
    assert ds.meta_info["member"] == "categorical" and list(ds.categories["member"]) == [False, True]
    assert np.isnan(ds.x[4, column])
    np.testing.assert_array_equal(ds.x[:4, column], [1, 0, 0, 1])


@pytest.mark.parametrize("dataset, shown", [(None, "NoneType"), ("credit.csv", "str"), ("frame", "DataFrame")])
def test_a_pipeline_needs_a_data_set(dataset, shown):
    from sklearn.linear_model import LogisticRegression

    from quib.workflow.pipeline import ModelPipeline

    with pytest.raises(QuibError, match="^dataset must be a DataSet .build one from a table with "
                                        "quib.data.base.DataSet., not %s.$" % shown):
        ModelPipeline(_frame() if dataset == "frame" else dataset, LogisticRegression())


def test_a_feature_named_twice_is_refused():
    with pytest.raises(QuibError, match="^feature_names must name each feature once; repeated: age.$"):
        DataSet(_frame(), "score", feature_names=["age", "region", "age"])


def test_a_pipeline_fits_only_a_model_that_has_a_fit_method():
    from quib.workflow.pipeline import ModelPipeline

    with pytest.raises(QuibError, match="^estimator must be a model with a fit method to be fitted, not a str.$"):
        ModelPipeline(DataSet(_frame(), "score", random_state=0), "logit").fit()


def test_a_numpy_ratio_splits_as_the_number_it_holds_and_a_name_must_be_a_name():
    frame = _frame()
    as_numpy = DataSet(frame, "score", task_type="regression", test_ratio=np.float32(0.25), random_state=3)
    as_float = DataSet(frame, "score", task_type="regression", test_ratio=0.25, random_state=3)
    np.testing.assert_array_equal(as_numpy.test_idx, as_float.test_idx)
    assert len(as_numpy.test_idx) == 75
    with pytest.raises(QuibError, match=re.escape("Invalid item of feature_names: ['age']. Choose among "
                                                  "'zeta_income', 'age', 'region', 'noise', 'weight', 'score', "
                                                  "'default'.")):
        DataSet(frame, "score", feature_names=[["age"]])


def test_the_missing_value_notice_shows_in_a_module_run_with_dash_m(tmp_path):
    """The notice reads the user's line from the file of a module run as ``python -m``, whose
    loader knows it by its own name and not by "__main__"."""
    (tmp_path / "study.py").write_text(
        "import numpy as np, pandas as pd\n"
        "from quib.data.base import DataSet\n"
        "frame = pd.DataFrame({'age': [30.0, np.nan] * 10, 'y': [0, 1] * 10})\n"
        "DataSet(frame, 'y', task_type='classification')\n")
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-W", "always", "-m", "study"], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "study.py:4: QuibNotice: Features holding missing values: 'age' (10 rows)." in run.stderr


def test_transform_original_takes_numbers_and_refuses_text_by_the_argument(ds):
    """Model units are numbers: text among them is refused naming values, for a numerical and a
    categorical feature alike; a missing value passes (as NaN, or no category)."""
    ds.data_prepare(random_state=0)
    values, kind = ds.transform_original("age", [[30.0, None], ["41", 52]])
    assert kind == "numerical" and values.shape == (2, 2)
    np.testing.assert_array_equal(values, [[30.0, np.nan], [41.0, 52.0]])
    labels, kind = ds.transform_original("region", [2, 0, np.nan, 0.5])
    assert kind == "categorical" and labels.tolist() == ["south", "east", "", ""]
    for feature in ("age", "region"):
        with pytest.raises(QuibError, match=r"^values must hold numbers: 'a' is not one\.$"):
            ds.transform_original(feature, ["a"])
    with pytest.raises(QuibError, match=r"^Feature 'zzz' is not in the dataset\.$"):
        ds.transform_original("zzz", ["a"])
