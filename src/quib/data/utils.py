"""Dataset links and the synthetic credit data behind the demonstration datasets.

``DATA_LINK`` maps a link key to the CSV address of a public demonstration dataset. The
addresses are a deployment setting: every entry is the prefix held by the environment variable
``QUIB_DATA_URL`` (read on each lookup, so a change takes effect at once) followed by the key's
file name. ``make_augmented_friedman`` draws one segment of the synthetic credit data, and
``FREDMAN_PARAMS`` holds its settings for each segment of the "SolasSimu1" dataset.
"""

import os
from collections.abc import Mapping

import numpy as np
import pandas as pd

from .. import checks
from ..exceptions import QuibError, module_keywords_named

# Where the public dataset files are served when QUIB_DATA_URL is not set. A deployment points
# QUIB_DATA_URL at its own copy (an address ending in "/", or a local folder).
DATA_URL_SETTING = "QUIB_DATA_URL"
DEFAULT_DATA_URL = "https://datasets.quib.invalid/"

_LINK_FILES = {
    "BikeSharing": "BikeSharing.csv",
    "TaiwanCredit": "TaiwanCredit.csv",
    "CaliforniaHousing": "CaliforniaHousing.csv",
    "SimuCredit": "SimuCredit.csv",
    "SolasHMDA": "SolasHMDA.csv",
}


class _LinkTable(Mapping):
    """Link key -> address, built from the current prefix setting on every lookup."""

    def __getitem__(self, key):
        prefix = os.environ.get(DATA_URL_SETTING) or DEFAULT_DATA_URL
        return prefix + _LINK_FILES[key]

    def __iter__(self):
        return iter(_LINK_FILES)

    def __len__(self):
        return len(_LINK_FILES)

    def __repr__(self):
        return repr(dict(self))


DATA_LINK = _LinkTable()

# The most rows one segment is drawn with: 11 columns of 10^7 rows already take about 1 GB.
MAX_FRIEDMAN_SAMPLES = 10**7
FOUR_WEIGHTS = "coefficients must be four finite numbers, the weights of the score, not %r."


def make_augmented_friedman(n_samples=1000, coefficients=(10.0, 20.0, 10.0, 5.0), segment=1, noise=1.0,
                            bad_rate=0.3, minority_rate=0.3, minority_shift=1.0, senior_rate=0.2,
                            senior_shift=0.5, random_state=0):
    """One segment of a synthetic credit table.

    Five uniform features x1..x5 drive a Friedman-type score
    ``c1 sin(pi x1 x2) + c2 (x3 - 0.5)^2 + c3 x4 + c4 x5`` plus Gaussian noise. Two protected
    attributes are drawn as 0/1 membership columns with their reference complements: a minority
    (``protected_1``/``reference_1``) and an age group (``protected_2``/``reference_2``), each of
    which lowers the score by its shift. ``bad`` is 1 for the ``bad_rate`` share of rows with the
    lowest score.
    """
    n_samples = checks.int_between(n_samples, "n_samples", 1, MAX_FRIEDMAN_SAMPLES)
    coefficients = _four_weights(coefficients)
    noise = checks.at_least_zero(noise, "noise")
    # Shares of rows: none or all of them would leave a column of one value.
    for name, rate in (("bad_rate", bad_rate), ("minority_rate", minority_rate), ("senior_rate", senior_rate)):
        checks.open_fraction(rate, name)
    minority_shift = checks.finite_real(minority_shift, "minority_shift")
    senior_shift = checks.finite_real(senior_shift, "senior_shift")
    if random_state is not None:
        random_state = checks.int_between(random_state, "random_state", 0, checks.SEED_MOST)
    rng = np.random.default_rng(random_state)
    x = rng.uniform(size=(n_samples, 5))
    c1, c2, c3, c4 = coefficients
    score = (c1 * np.sin(np.pi * x[:, 0] * x[:, 1]) + c2 * (x[:, 2] - 0.5) ** 2 + c3 * x[:, 3]
             + c4 * x[:, 4] + noise * rng.standard_normal(n_samples))
    minority = (rng.uniform(size=n_samples) < minority_rate).astype(int)
    senior = (rng.uniform(size=n_samples) < senior_rate).astype(int)
    score = score - minority_shift * minority - senior_shift * senior
    bad = (score < np.quantile(score, bad_rate)).astype(int)
    frame = pd.DataFrame(x, columns=["x1", "x2", "x3", "x4", "x5"])
    frame.insert(0, "Segment", segment)
    frame["bad"] = bad
    frame["protected_1"] = minority
    frame["reference_1"] = 1 - minority
    frame["protected_2"] = senior
    frame["reference_2"] = 1 - senior
    return frame


def _four_weights(coefficients):
    try:
        weights = [checks.finite_real(c, "coefficients") for c in coefficients]
    except (TypeError, QuibError):
        weights = []
    if len(weights) != 4 or isinstance(coefficients, str):
        raise QuibError(FOUR_WEIGHTS % (coefficients,))
    return weights


# One entry per segment of "SolasSimu1": the four score weights as beta_1..beta_4 and the other
# keyword arguments of make_augmented_friedman.
FREDMAN_PARAMS = [
    {"n_samples": 1000, "segment": 1, "beta_1": 10.0, "beta_2": 20.0, "beta_3": 10.0, "beta_4": 5.0,
     "noise": 1.0, "minority_shift": 1.5, "senior_shift": 0.5, "random_state": 0},
    {"n_samples": 1000, "segment": 2, "beta_1": 5.0, "beta_2": 10.0, "beta_3": 20.0, "beta_4": 5.0,
     "noise": 1.0, "minority_shift": 0.5, "senior_shift": 1.5, "random_state": 1},
    {"n_samples": 1000, "segment": 3, "beta_1": 20.0, "beta_2": 5.0, "beta_3": 5.0, "beta_4": 10.0,
     "noise": 2.0, "minority_shift": 1.0, "senior_shift": 1.0, "random_state": 2},
]

module_keywords_named(globals())
