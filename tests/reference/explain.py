"""Partial dependence and the pairwise H-statistic written directly with numpy: every grid point
of a feature (or pair) set on all rows, the model's mean response taken, and the centred surfaces
compared cell by cell."""
import itertools

import numpy as np
from scipy.stats.mstats import mquantiles


def grid_of(column, resolution, percentiles=(0.05, 0.95)):
    """A feature's grid, from its present values (NaN is no grid point): its distinct values when
    there are fewer than `resolution`, else `resolution` evenly spaced points between two empirical
    percentiles."""
    column = column[~np.isnan(column)]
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


def pair_statistic(two, one_i, one_j):
    """One pair's H-statistic from its centred two-feature dependence `two` and the centred
    one-feature dependences of its features: the sum of squares of what the two one-feature
    dependences leave of `two`, over the sum of squares of `two`. The sums stay in the response's
    precision; their ratio is taken in float64, so that a float32 model's statistic is not rounded
    to float32 at the last step. A pair the model ignores is 0/0: NaN."""
    pure = two - one_i.reshape(-1, 1) - one_j.reshape(1, -1)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.float64(np.sum(pure * pure)) / np.float64(np.sum(two * two))


def hstatistics(response, x, resolution):
    """(pairs in itertools.combinations order, their values as float64): the pair statistic of
    every pair of columns, on their grids."""
    mean = np.mean(response(x))
    one = [average_dependence(response, x, [i], resolution)[0] - mean for i in range(x.shape[1])]
    pairs, values = [], []
    for i, j in itertools.combinations(range(x.shape[1]), 2):
        two = average_dependence(response, x, [i, j], resolution)[0] - mean
        values.append(pair_statistic(two, one[i], one[j]))
        pairs.append((i, j))
    return pairs, values


def ale_grid(column, points):
    """A numerical feature's ALE grid: the distinct data values at `points` evenly spaced quantile levels."""
    return np.unique(np.quantile(column, np.linspace(0.0, 1.0, points), method="lower"))


def accumulated_local_effects(response, x, position, grid):
    """First-order ALE of column `position` on `grid`, bin by bin: the rows with a value in
    (grid[k-1], grid[k]] (the first bin also holding grid[0]) moved to the bin's upper and lower
    edges, the mean change of the response summed from grid[0]; then centred on the mean over the
    rows of the curve read linearly between grid points."""
    column = x[:, position]
    effects = [0.0]
    for k in range(1, len(grid)):
        inside = (column > grid[k - 1]) & (column <= grid[k])
        if k == 1:
            inside |= column == grid[0]
        rows = x[inside]
        step = 0.0
        if len(rows):
            high, low = rows.copy(), rows.copy()
            high[:, position], low[:, position] = grid[k], grid[k - 1]
            step = np.mean(response(high) - response(low))
        effects.append(effects[-1] + step)
    effects = np.array(effects)
    return effects - np.mean(np.interp(column, grid, effects))
