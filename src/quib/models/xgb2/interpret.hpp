// Names that other modules take from quib.models.xgb2.interpret.
// The extraction and purification of XGB2 effects.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::models::xgb2::interpret {

inline constexpr Name XGBInterpreter{"quib.models.xgb2.interpret", "XGBInterpreter"};

}  // namespace quib::link::models::xgb2::interpret
