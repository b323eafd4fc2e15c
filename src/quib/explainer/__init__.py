"""The post-hoc explainers, reached by name: ``from quib.explainer import ALE, PDP, PFI, SHAP, LIME``.

Each explainer module is loaded on first use, so importing this namespace stays cheap, and the
namespace itself stands with the companion layer while the explainers stand a layer above
(tests/test_layers.py).
"""

from .._lazy import lazy_names

_WHERE = {
    "ALE": "ale",
    "PDP": "pdp",
    "PFI": "pfi",
    "SHAP": "shap",
    "LIME": "lime",
}

__all__ = sorted(_WHERE)


__getattr__, __dir__ = lazy_names(__name__, _WHERE, globals())
