"""Estimator adapters: plain prediction callables (``general``) and H2O models (``h2o``)."""
