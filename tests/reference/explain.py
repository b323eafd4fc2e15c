"""Partial dependence and the pairwise H-statistic written directly with numpy: every grid point
of a feature (or pair) set on all rows, the model's mean response taken, and the centred surfaces
compared cell by cell."""
import itertools

import numpy as np
from scipy.stats.mstats import mquantiles


def grid_of(column, resolution, percentiles=(0.05, 0.95)):
    """A feature's grid: its distinct values when there are fewer than `resolution`, else
    `resolution` evenly spaced points between two empirical percentiles."""
    distinct = np.unique(column)
    if distinct.size < resolution:
        return distinct
    low, high = mquantiles(column, prob=percentiles, axis=0)
    return np.linspace(low, high, num=resolution, endpoint=True)


def average_dependence(response, x, positions, resolution, percentiles=(0.05, 0.95)):
    """The mean of response(rows) with the columns `positions` set to every point of their grids:
    an array with one axis per position, and the grids."""
    grids = [grid_of(x[:, i], resolution, percentiles) for i in positions]
    shape = [g.size for g in grids]
    rows = x.copy()
    means = []
    for cell in np.ndindex(*shape):
        for i, grid, k in zip(positions, grids, cell):
            rows[:, i] = grid[k]
        means.append(np.mean(response(rows)))
    return np.array(means).reshape(shape), grids  # in the response's own precision


def individual_dependence(response, x, position, resolution, percentiles=(0.05, 0.95)):
    """One curve per row: response of that row with column `position` set to each grid point."""
    grid = grid_of(x[:, position], resolution, percentiles)
    rows = x.copy()
    curves = []
    for value in grid:
        rows[:, position] = value
        curves.append(response(rows))
    return np.array(curves).T, grid


def hstatistics(response, x, resolution):
    """(pairs in itertools.combinations order, their values): for each pair, the sum of squares
    of the centred two-feature dependence minus the two centred one-feature dependences, over the
    sum of squares of the centred two-feature dependence."""
    mean = np.mean(response(x))
    one = [average_dependence(response, x, [i], resolution)[0] - mean for i in range(x.shape[1])]
    pairs, values = [], []
    for i, j in itertools.combinations(range(x.shape[1]), 2):
        two = average_dependence(response, x, [i, j], resolution)[0] - mean
        pure = two - one[i].reshape(-1, 1) - one[j].reshape(1, -1)
        with np.errstate(invalid="ignore", divide="ignore"):
            values.append(np.sum(pure * pure) / np.sum(two * two))
        pairs.append((i, j))
    return pairs, values
