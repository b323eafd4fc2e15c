// Names that other modules take from quib.models._registry (handed on by quib.models).
// The model registries (model key to estimator class, by task type) and their key lookup.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::models::_registry {

inline constexpr Name QBREGRESSOR{"quib.models", "QBREGRESSOR"};
inline constexpr Name QBCLASSIFIER{"quib.models", "QBCLASSIFIER"};
inline constexpr Name get_model_name{"quib.models", "get_model_name"};

}  // namespace quib::link::models::_registry
