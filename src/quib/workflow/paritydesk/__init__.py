"""The fairness APIs: one model (paritydesk), several models (parityversusdesk) and the external
disparity engine (parityaltdesk)."""
