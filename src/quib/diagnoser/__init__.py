"""The diagnosers, reached by name: ``from quib.diagnoser import Accuracy``.

Each diagnoser module is loaded on first use, so importing this namespace stays cheap.
"""

from .._lazy import lazy_names

_WHERE = {
    "Accuracy": "accuracy",
    "AccuracyComp": "accuracy",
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
