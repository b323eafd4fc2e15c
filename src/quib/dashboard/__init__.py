"""The notebook dashboards: panels over the workflow APIs, and the companions they share.

Each panel is handed the API object it serves; nothing here imports a workflow module.
"""
