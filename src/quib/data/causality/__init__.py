"""Tests of independence and of conditional independence between columns of a table."""
