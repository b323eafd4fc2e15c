"""Spark tables read and sampled by load_spark_data on a real local Spark session.

One session (local[2], small memory) is started for the module; the loader's getOrCreate then
reuses it. The table is written by the test: 3,000 rows whose "grade" holds A in 70 %, B in
20 % and C in 10 % of the rows, with numbers of different ranges, text and missing values.
"""
import os
import re
import shutil
import sys

import numpy as np
import pandas as pd

import pytest

from quib.data.sampleingest import load_spark_data
from quib.exceptions import QuibError

# One local Spark session for the whole file: in a parallel run its tests share one worker.
pytestmark = pytest.mark.xdist_group("spark")

N = 3000


def _java():
    return shutil.which("java") or (os.environ.get("JAVA_HOME") and
                                    os.path.exists(os.path.join(os.environ["JAVA_HOME"], "bin", "java")))


def test_missing_pyspark_is_reported(monkeypatch):
    monkeypatch.setitem(sys.modules, "pyspark", None)
    with pytest.raises(QuibError, match=r"^pyspark not installed\.$"):
        load_spark_data("/no/such/table")


@pytest.fixture(scope="module")
def spark(tmp_path_factory):
    pytest.importorskip("pyspark")
    if not _java():
        pytest.skip("Spark needs a Java runtime")
    from pyspark.sql import SparkSession

    session = (SparkSession.builder.master("local[2]").appName("quib tests")
               .config("spark.driver.memory", "512m").config("spark.ui.enabled", "false")
               .config("spark.sql.shuffle.partitions", "2")
               .config("spark.sql.execution.arrow.pyspark.enabled", "false").getOrCreate())
    yield session
    session.stop()


@pytest.fixture(scope="module")
def table(spark, tmp_path_factory):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({
        "row": np.arange(N),
        "grade": rng.choice(["A", "B", "C"], N, p=[0.7, 0.2, 0.1]),
        "income": rng.lognormal(10, 1, N).round(2),
        "utilisation": np.where(rng.uniform(size=N) < 0.05, np.nan, rng.uniform(0, 1, N)),
        "region": rng.choice(["north", "south", "east"], N),
    })
    path = str(tmp_path_factory.mktemp("spark") / "loans.parquet")
    spark.createDataFrame(frame).write.parquet(path)
    return path, frame


def _rows(frame):
    return sorted(frame["row"].tolist())


def test_whole_table(table):
    path, frame = table
    for kwargs in ({}, {"sample_by_feature": "grade", "sample_fractions": {"A": 1}}):
        got = load_spark_data(path, **kwargs)
        assert len(got) == N and _rows(got) == list(range(N))
    got = got.sort_values("row").reset_index(drop=True)
    pd.testing.assert_frame_equal(got[frame.columns], frame, check_dtype=False)


def test_simple_sample_is_spark_sample_with_the_seed(spark, table):
    path, _ = table
    got = load_spark_data(path, sample_size=600, random_state=5)
    expected = spark.read.load(path).sample(fraction=600 / N, seed=5).toPandas()
    assert _rows(got) == _rows(expected) and 450 < len(got) < 750
    # A list is not a column name: simple sampling, weights ignored.
    listed = load_spark_data(path, sample_size=600, sample_by_feature=["grade"], sample_fractions={"C": 1},
                             random_state=5)
    assert _rows(listed) == _rows(expected)
    assert len(load_spark_data(path, sample_size=10 * N)) == N


@pytest.mark.parametrize("weights, expected", [
    (None, {"A": 200, "B": 200, "C": 200}),
    ({}, {"A": 200, "B": 200, "C": 200}),
    ({"Z": 5}, {"A": 200, "B": 200, "C": 200}),         # no key among the strata: equal weights
    ({"A": 3, "B": 1, "Z": 9}, {"A": 450, "B": 150}),  # C is missing: no rows of C
    ({"C": 1}, {"C": 300}),                             # 600 asked, C has about 300 rows: all of them
])
def test_stratified_sample(table, weights, expected):
    path, frame = table
    got = load_spark_data(path, sample_size=600, sample_by_feature="grade", sample_fractions=weights)
    counts = got["grade"].value_counts().to_dict()
    assert set(counts) == set(expected)
    for grade, n in expected.items():
        assert abs(counts[grade] - n) < 0.3 * n, counts
    assert set(_rows(got)) <= set(frame["row"])


def test_bad_sampling_requests(table):
    path, _ = table
    for size in (0, -5, 2.5, True, "600"):
        with pytest.raises(QuibError, match=r"^sample_size must be a positive integer, not %s\.$" % re.escape(repr(size))):
            load_spark_data(path, sample_size=size)
    with pytest.raises(QuibError, match="no weight to any value"):
        load_spark_data(path, sample_size=600, sample_by_feature="grade", sample_fractions={"A": 0, "B": 0.0})


def test_empty_table_gives_an_empty_frame(spark, tmp_path):
    path = str(tmp_path / "empty.parquet")
    spark.createDataFrame([], "grade string, income double").write.parquet(path)
    got = load_spark_data(path, sample_size=100, sample_by_feature="grade")
    assert list(got.columns) == ["grade", "income"] and len(got) == 0


def test_memory_settings(spark, table):
    path, _ = table
    load_spark_data(path, sample_size=10, driver_memory="700m", executor_memory="600m", offheap_size="128m")
    conf = spark.conf
    assert [conf.get("spark.driver.memory"), conf.get("spark.executor.memory"),
            conf.get("spark.memory.offHeap.size")] == ["700m", "600m", "128m"]
    assert conf.get("spark.memory.offHeap.enabled") == "true" and conf.get("spark.app.name") == "Quib Load Data"

    # Left unset, they are sized to the machine: a share of its memory, not a fixed tens of GiB.
    load_spark_data(path, sample_size=10)
    machine_mib = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**20
    for key in ("spark.driver.memory", "spark.executor.memory", "spark.memory.offHeap.size"):
        value = conf.get(key)
        assert value.endswith("m") and 512 <= int(value[:-1]) <= max(machine_mib / 2, 1024), (key, value)
