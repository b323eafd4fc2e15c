"""Straightforward numpy formulations of the model kernels, shared by the tests and the
benchmarks that check the kernels against them."""

import numpy as np


def step_lookup_1d(X, col, inner_edges, values, right=True):
    side = "right" if right else "left"
    return np.asarray(values, dtype=float)[np.searchsorted(inner_edges, np.asarray(X, dtype=float)[:, col], side=side)]


def step_lookup_2d(X, col0, inner0, col1, inner1, values, right=True):
    side = "right" if right else "left"
    X = np.asarray(X, dtype=float)
    i0 = np.searchsorted(inner0, X[:, col0], side=side)
    i1 = np.searchsorted(inner1, X[:, col1], side=side)
    return np.asarray(values, dtype=float)[i0, i1]
