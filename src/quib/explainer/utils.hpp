// Names that other modules take from quib.explainer.utils.
// The SHAP scatter view; the boosted-tree models in the form shap's tree algorithm takes;
// scikit-learn's boosted trees as flat node arrays; whether such a classifier has several classes.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::utils {

inline constexpr Name scatter_{"quib.explainer.utils", "scatter_"};
inline constexpr Name tree_model{"quib.explainer.utils", "tree_model"};
inline constexpr Name boosted_forest{"quib.explainer.utils", "boosted_forest"};
inline constexpr Name multiclass_boosting{"quib.explainer.utils", "multiclass_boosting"};

}  // namespace quib::link::explainer::utils
