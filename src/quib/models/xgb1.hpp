// Names that other modules take from quib.models.xgb1.
// The XGB1 regressor, reached through the quib.models package.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::models::xgb1 {

inline constexpr Name XGB1Regressor{"quib.models", "XGB1Regressor"};

}  // namespace quib::link::models::xgb1
