"""The fairness APIs: one model, several models compared, and one model on solas-ai."""
