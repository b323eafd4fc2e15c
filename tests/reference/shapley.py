"""Interventional Shapley values from their definition, for a handful of features."""
import itertools
import math

import numpy as np


def interventional_shapley(output, x, background):
    """Shapley values (rows, features, outputs) of each row of x: the value of a feature set S is the
    mean over the background rows of output(rows taking x on S and the background row elsewhere),
    and each feature's value is the weighted sum of its marginal gains over every set without it.
    `output` maps rows to (rows, outputs) values."""
    x, background = np.asarray(x, float), np.asarray(background, float)
    p = x.shape[1]
    result = []
    for row in x:
        worth = {}
        for size in range(p + 1):
            for s in itertools.combinations(range(p), size):
                mixed = background.copy()
                mixed[:, list(s)] = row[list(s)]
                worth[s] = np.asarray(output(mixed), float).reshape(len(mixed), -1).mean(axis=0)
        phi = np.zeros((p, len(worth[()])))
        for i in range(p):
            others = [j for j in range(p) if j != i]
            for size in range(p):
                weight = math.factorial(size) * math.factorial(p - size - 1) / math.factorial(p)
                for s in itertools.combinations(others, size):
                    phi[i] += weight * (worth[tuple(sorted(s + (i,)))] - worth[s])
        result.append(phi)
    return np.array(result)
