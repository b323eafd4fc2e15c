"""Workflow APIs: the dispatchers that serve the diagnostics, comparison and other views."""
