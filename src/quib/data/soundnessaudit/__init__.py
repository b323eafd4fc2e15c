"""Integrity checks of one data table: single-column checks, duplicated rows and the mixed-type
association matrix of its features."""
