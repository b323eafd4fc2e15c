"""quib: validate machine-learning models on tabular data."""

__version__ = "0.1.0"
