"""Checks of a train/test split: leakage, new categories, sizes, drift and the energy distance."""
