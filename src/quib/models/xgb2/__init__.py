"""Depth-2 boosted trees (model key "xgb2"): ``xgboost`` holds the estimators, ``purify`` the
purification of interaction effects, ``interpret`` the reading of a booster into effects."""
