// Names that other modules take from quib.explainer.utils.
// The SHAP scatter view.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::utils {

inline constexpr Name scatter_{"quib.explainer.utils", "scatter_"};

}  // namespace quib::link::explainer::utils
