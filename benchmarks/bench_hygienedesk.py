"""The whole data_quality run (every show key, the sheet's default isolation forest and k-means
tree) beside the pandas / scipy / scikit-learn lines a user would write for the same look at the
data (the score histogram and the violins drawn with seaborn): time per show key and peak memory,
on rows of 20 features (one a text category).

    python bench_hygienedesk.py --without-tsne   # every key but the t-SNE comparison (minutes)"""
import os
import sys

import numpy as np
from harness import Row, each_size, measure

HERE = os.path.abspath(__file__)
FEATURES = 20


def frame(n, seed=0):
    import pandas as pd

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, FEATURES - 1)) * 10.0 ** rng.integers(-2, 4, FEATURES - 1)
    data = pd.DataFrame(x, columns=[f"f{(7 * j) % 19:02d}" for j in range(FEATURES - 1)])
    data.insert(3, "region", rng.choice(["north", "south", "east", "west"], n))
    data["target"] = x[:, 0] + rng.normal(size=n)
    data.iloc[n // 2:n // 2 + n // 100] = data.iloc[:n // 100].to_numpy()  # duplicated rows
    return data


def _plain(key, data, x, train, test):
    """What a user would write for the same look at the data, without the desk."""
    import matplotlib.pyplot as plt
    import scipy.stats as st
    import seaborn as sns
    from sklearn.ensemble import IsolationForest
    from sklearn.manifold import TSNE
    from sklearn.preprocessing import MinMaxScaler, StandardScaler

    numeric = data.select_dtypes("number")
    if key == "integrity_single_column_check":
        return data.isna().mean(), data.nunique() == 1
    if key == "integrity_duplicated_samples":
        return data[data.duplicated(keep=False)]
    if key == "integrity_highly_correlated_features":
        return numeric.corr(method="spearman")
    if key == "drift_test_distance":
        return [st.ks_2samp(x[train, j], x[test, j]).statistic for j in range(x.shape[1])]
    if key == "drift_test_info":
        return [st.energy_distance(x[train, j], x[test, j]) for j in range(x.shape[1])]
    forest = IsolationForest(random_state=0).fit(StandardScaler().fit_transform(x))
    score = -forest.decision_function(StandardScaler().fit_transform(x))
    flagged = score > np.quantile(score, 0.999)
    if key == "od_score_distribution":
        plt.figure()
        sns.histplot(score, kde=True)
        plt.close("all")
        return flagged
    if key == "od_marginal_outlier_distribution":  # seaborn's violins of the wide table, the flagged rows over them
        scaled = MinMaxScaler().fit_transform(x)
        plt.figure()
        ax = sns.violinplot(data=scaled, orient="h")
        rows, features = np.nonzero(flagged[:, None] & ~np.isnan(scaled))
        ax.scatter(scaled[rows, features], features, color="white", edgecolor="black")
        plt.close("all")
        return scaled[flagged]
    stand = StandardScaler().fit_transform(x)
    sample = np.random.default_rng(0).choice(np.flatnonzero(~flagged), 1000, replace=False)
    return TSNE(random_state=0).fit_transform(np.concatenate([stand[sample], stand[flagged]]))


KEYS = ["integrity_single_column_check", "integrity_duplicated_samples", "integrity_highly_correlated_features",
        "drift_test_distance", "drift_test_info", "od_score_distribution", "od_marginal_outlier_distribution",
        "od_tsne_comparison"]


def one_size(n):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import quib.workflow.hygienedesk as hygienedesk
    from quib.config.knobsheet import od_param_items
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    hygienedesk.display = lambda *a, **k: None  # no notebook to show the tables in
    api = DataAPI()
    api.sampleingest(data=frame(n))
    api.prepare_data(target="target", silent=True)
    dq = DataQualityAPI(api, od_param_items)
    defaults = dq.model_prepare()
    requests = {key: {} for key in KEYS}
    requests["od_score_distribution"] = {"method": defaults["if"]["estimator"]}
    requests["od_marginal_outlier_distribution"] = {"method": "IsolationForest"}
    requests["od_tsne_comparison"] = {"method": ["IsolationForest", defaults["cbtree"]["estimator"]],
                                      "threshold": [0.999, 0.999]}
    dq._dataset_update("all")
    x, train, test = dq.outlier_using_data, dq.train_idx, dq.test_idx
    out = []
    for key in KEYS:
        seconds, peak, result = measure(lambda: dq.data_quality(key, **requests[key]))
        assert result.msg is None, (key, result.msg)
        plt.close("all")
        other_s, other_peak, _ = measure(lambda: _plain(key, dq.data, x, train, test))
        out.append(Row(f"data_quality {key} vs plain lines", f"{n:,}", seconds, other_s, peak, other_peak, None)
                   .__dict__)
    return out


def run(quick):
    return [Row(**r) for r in each_size(HERE, quick)]


def without_tsne(n):
    """one_size(n) without the t-SNE comparison, whose time is sklearn's TSNE on both sides."""
    KEYS.remove("od_tsne_comparison")
    return one_size(n)


if __name__ == "__main__":
    import harness

    if "--without-tsne" in sys.argv:
        rows = [Row(**r) for r in each_size(HERE, False, "without_tsne")]
        print(harness.machine())
        print(harness.text_table(rows))
        sys.exit(0)
    sys.exit(harness.main())
