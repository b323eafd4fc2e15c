"""Adapters that run quib's group registries on outside fairness engines."""
