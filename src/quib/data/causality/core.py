"""One entry point to the independence tests: `conditional_independence_test` runs the test a
method names and returns its (p_value, statistics) pair."""

from .chi2 import chi2_test
from .rcit import rcit_test
from ...exceptions import module_keywords_named

METHODS = ("rcit", "chi2")
UNKNOWN_METHOD = 'method must be one of "rcit" and "chi2".'


def conditional_independence_test(x, y, z=None, method="rcit", num_f=100, num_f2=5, n_subsamples=100, seed=0):
    """Test whether x and y are independent given z (unconditionally when z is None).

    "rcit" runs the randomized conditional independence test on random Fourier features, with
    num_f features for z, num_f2 for x and for y, the first n_subsamples rows choosing the
    bandwidths and every feature map drawn with `seed`; "chi2" runs the chi-square test on
    discrete values (the other settings play no part). Returns (p_value, statistics).
    """
    if method == "rcit":
        return rcit_test(x, y, z, num_f=num_f, num_f2=num_f2, n_subsamples=n_subsamples, seed=seed)
    if method == "chi2":
        return chi2_test(x, y, z)
    raise ValueError(UNKNOWN_METHOD)

module_keywords_named(globals())
