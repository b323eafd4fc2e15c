"""The perturbations of the robustness test, as one would draw them with numpy."""
import numpy as np


def raw_formulation(train_x, test_x, cols, level, seed, step, spread=None):
    """Normal noise on the columns `cols`: scale step * level times the column's training
    standard deviation (`spread`, one per column of `cols`, when already known)."""
    out = test_x.copy()
    rng = np.random.default_rng(seed)
    if spread is None:
        spread = [np.std(train_x[:, j], ddof=1) for j in cols]
    noise = rng.normal(0, (step * level) * np.asarray(spread), size=(len(out), len(cols)))
    if list(cols) == list(range(out.shape[1])):
        out += noise
    else:
        out[:, cols] += noise
    return out


def quantile_formulation(train_x, test_x, cols, level, seed, step):
    """Each value moved by a uniform shift of its quantile, read back from the sorted column."""
    out = test_x.copy()
    n = len(out)
    rng = np.random.default_rng(seed)
    perm = np.arange(n)
    rng.shuffle(perm)
    for i in cols:
        v = out[perm, i]
        q = np.empty(n)
        q[np.argsort(v, kind="stable")] = np.arange(n) / n
        moved = np.clip(q + step * level * rng.uniform(-0.5, 0.5, size=n), 0, (n - 1) / n)
        out[perm, i] = np.sort(v)[np.round(moved * n).astype(int)]
    return out


def categorical_formulation(train_x, test_x, cols, level, seed, step):
    """With probability step * level, a value replaced by a draw from the training frequencies."""
    out = test_x.copy()
    n = len(out)
    rng = np.random.default_rng(seed)
    for i in cols:
        p = min(step * level, 1.0)
        values, counts = np.unique(train_x[:, i], return_counts=True)
        change = rng.choice(2, n, p=[1 - p, p]) == 1
        drawn = values[rng.choice(len(values), n, p=counts / counts.sum())]
        out[change, i] = drawn[change]
    return out
