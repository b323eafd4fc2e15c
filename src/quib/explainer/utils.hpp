// Names that other modules take from quib.explainer.utils.
// The SHAP scatter view; the boosted-tree models in the form shap's tree algorithm takes.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::utils {

inline constexpr Name scatter_{"quib.explainer.utils", "scatter_"};
inline constexpr Name tree_model{"quib.explainer.utils", "tree_model"};

}  // namespace quib::link::explainer::utils
