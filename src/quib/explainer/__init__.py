"""The post-hoc explainers, reached by name: ``from quib.explainer import ALE, PDP, PFI, SHAP, LIME``.

Each explainer module is loaded on first use, so importing this namespace stays cheap, and the
namespace itself stands with the companion layer while the explainers stand a layer above
(tests/test_layers.py).

PFI, PDP, SHAP and LIME are native modules that import none of each other; they settle their
feature names and types at fit with the explainers' kit (``quib/kit/explainer_kit.hpp``: the same
defaults and the same refusal of a list that does not name the table's columns). ALE, the
companion explainer in Python, reaches that kit through PDP's module, its sibling in the
explanation views. ``utils`` holds the SHAP scatter view.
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
