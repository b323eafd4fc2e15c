// The error texts that several modules raise, each written once. C++ modules use the constants
// below (quib::messages::NON_SUPPORTED_TASK); Python modules import the same texts from
// quib.exceptions, which takes them from quib._native (bind/messages.cpp), so that a text a test
// matches cannot drift between two copies. A text that one module alone raises stays a named
// constant of that module.
//
// This header stands with the boundaries, the lowest layer that raises errors, so that every
// layer above (boundaries, companions, kits, deliverables) can use it. tests/test_messages.py
// refuses a message defined twice anywhere under src/.
#pragma once

// One line per message: its name (also its name in Python) and its text.
#define QUIB_MESSAGES(X)                                                                                              \
  X(NON_SUPPORTED_TASK, "Non-supported task type.")                                                                  \
  X(NO_DEFAULT_METRIC, "task_type should be either classification or regression.")                                   \
  X(METRIC_INCOMPATIBLE, "Metric is not compatible with this task type.")                                            \
  X(TARGET_NOT_FINITE, "The target and the predictions must be finite numbers on every training and test row.")      \
  X(LABELS_NOT_BINARY, "A classifier's target must be coded 0 and 1 (1 the positive class).")                         \
  X(PROBA_RANGE, "Predicted probabilities must lie between 0 and 1.")                                                \
  X(WEIGHT_PER_ROW, "sample_weight must hold one weight per row.")                                                   \
  X(UNKNOWN_FEATURE, "Feature %r is not among the feature names.")                                                   \
  X(SAME_FEATURES, "Two feature names should be different.")                                                         \
  X(NO_RESPONSE, "The estimator does not have predict_proba and decision_function.")                                 \
  X(BAD_RESPONSE_METHOD, "response_method should be either auto, predict_proba or decision_function.")               \
  X(EFFECT_NOT_FOUND, "Effect not found.")                                                                           \
  X(XGB_TOO_DEEP, "Cannot interpret XGB with depth more than 2.")                                                    \
  X(UNSUPPORTED_COMPARE_TO, "Unsupported value of compare_to.")                                                      \
  X(FEATURE_ROWS_NOT_2D, "X must be a two-dimensional array of feature rows.")                                       \
  X(NOT_A_RESULT, "interpret_result must be a result that this interpreter's get_ operation returned, not %r.")     \
  X(NOT_A_SCALER, "scaler must be a function of a feature name and its values, or None, not %r.")                   \
  X(BOTH_MONOTONE, "A feature cannot be both monotone increasing and decreasing: %s.")                              \
  X(MULTICLASS, "Only regression and binary classification are supported: the target holds %d classes.")           \
  X(NO_GROUP_SELECTED, "No group selected.")                                                                         \
  X(DATA_NOT_PREPARED, "Need to run \"data_prepare\" first.")                                                         \
  X(HISTOGRAM_TOO_WIDE, "%s spans %r to %r: too wide for a histogram and a density estimate (its spread overflows the largest float); rescale it first.") \
  X(Z_NOT_2D, "z must be two-dimensional: one row per value of x, one column per conditioning variable.")            \
  X(SAME_ROWS_XYZ, "x, y and z must have the same number of rows.")                                                \
  X(SEGMENT_BINS_OVER_ROWS, "segment_bins must be at most the number of rows with a value of %r (%d), not %r.")      \
  X(MODEL_NOT_FINITE, "The model returned NaN or infinite predictions: check the rows for missing or extreme values.") \
  X(MISSING_SLICE_VALUES, "Feature %r holds missing values, which cannot be cut into bins: fill them or slice on other features.") \
  X(MODEL_NO_MISSING, "The model cannot predict %s: feature %r is missing in row %s, and the model takes no missing values. Fill them first, or give a model that fills them.") \
  X(DECLARED_NUMERICAL, "Column %r, numerical in meta_info,")                                                 \
  X(MODEL_MISSING_X, "%s cannot %s X: it holds %s in feature %r (row %s), and this model takes no missing or infinite values. Fill or drop them first; of the package's models only tree takes missing values in X.") \
  X(MODEL_MISSING_Y, "%s cannot learn from y: it holds %s in row %s, and every model learns from rows with a finite target only (tree included). Drop those rows first.") \
  X(MODEL_NO_ROWS, "%s cannot learn from %s: it holds no rows.")                                                    \
  X(MODEL_INFINITE_X, "%s cannot %s X: it holds %s in feature %r (row %s), and the tree takes missing values in X (NaN, pandas' NA, None) but no infinite ones. Replace them first: with a finite number, or with NaN to have them read as missing.") \
  X(MODEL_BEYOND_FLOAT32, "%s cannot %s X: it holds %r in feature %r (row %s), and this model reads X as 32-bit floats, whose magnitude ends at about 3.4e38. Rescale that feature first.") \
  X(MODEL_FEATURE_COUNT, "X has %d features, but %s is expecting %d features as input.")                             \
  X(PREDICT_FEATURE_COUNT, "The number of features in predict is\n                     different from the number of features in fit.") \
  X(NOT_A_PIPELINE, "%s must be a ModelPipeline (a data set with a fitted estimator), not %s.")                   \
  X(SQUARES_OVERFLOW, "The squared errors overflow: the target or the predictions reach %.3g, too large to square in floating point. Rescale the target.") \
  X(UNKNOWN_KEYWORD, "%s got an unexpected keyword argument %r; it takes %s.")

namespace quib::messages {

// Turns one row of the list into one constant: X(SAME_FEATURES, "Two feature names should be
// different.") becomes inline constexpr const char *SAME_FEATURES holding that text. `inline` lets
// every source that includes this header share one definition, and the pointer stays valid for the
// whole run because it points at a string literal. The text is stored unformatted: %r, %s and %d
// are filled in by Python's % operator, as quib::keywords::refusal does for UNKNOWN_KEYWORD with
// three values for its three placeholders. Changing the number or order of placeholders therefore
// still compiles and shows up only when the message is formatted.
#define QUIB_MESSAGE_CONSTANT(name, text) inline constexpr const char *name = text;
// Expands the whole list here, inside quib::messages, because macros ignore namespaces and only
// the place of expansion decides where the constants live. No semicolon follows, since each row's
// expansion ends with its own. Two rows with the same name would define one constant twice and
// fail to compile, whereas two names with the same text would pass. The helper is dropped right
// after use, but QUIB_MESSAGES stays defined, so a source that includes this header can expand the
// same rows with another X that takes a name and a text. A row added at the end needs a backslash
// on the row before it.
QUIB_MESSAGES(QUIB_MESSAGE_CONSTANT)
#undef QUIB_MESSAGE_CONSTANT

}  // namespace quib::messages
