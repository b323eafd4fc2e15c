"""The diagnosers' documented utilities: scoring lookup, bucketing, distances and the two-sample test.

They live below the diagnosers, in the foundation companions, so that the desks, the data modules
and the fairness module use them without importing the diagnoser package; this module re-exports
them under the paths the diagnosers document.
"""

from ..bucketing import Bucketing
from ..distances import calculate_distance, energy_dist, twosample_test
from ..metrics import get_scoring_metric

__all__ = [
    "get_scoring_metric",
    "calculate_distance",
    "energy_dist",
    "Bucketing",
    "twosample_test",
]
