"""The diagnosers, reached by name: ``from quib.diagnoser import Accuracy``.

Each diagnoser module is loaded on first use, so importing this namespace stays cheap, and the
namespace itself stands with the companion layer (beside quib.diagnoser.base and .utils) while the
diagnosers it hands out stand a layer above (tests/test_layers.py).
"""

from .._lazy import lazy_names

_WHERE = {
    "Accuracy": "accuracy",
    "AccuracyComp": "accuracy",
    "Fairness": "fairness",
    "FairnessComp": "fairness",
    "FrailZone": "frailzone",
    "OverFit": "overfit",
    "OverFitComp": "overfit",
    "Resilience": "resilience",
    "ResilienceComp": "resilience",
    "Robustness": "robustness",
    "RobustnessComp": "robustness",
    "Reliability": "reliability",
    "ReliabilityComp": "reliability",
}

__all__ = sorted(_WHERE)


__getattr__, __dir__ = lazy_names(__name__, _WHERE, globals())
