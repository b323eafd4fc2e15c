// Names that other modules take from quib.explainer.shap.
// The SHAP explainer, reached through the quib.explainer namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::shap {

inline constexpr Name SHAP{"quib.explainer", "SHAP"};

}  // namespace quib::link::explainer::shap
