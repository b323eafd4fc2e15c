// Names that other modules take from quib.models.interpreter.
// The interpreter the additive models hand out.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::models::interpreter {

inline constexpr Name FANOVAInterpreter{"quib.models.interpreter", "FANOVAInterpreter"};

}  // namespace quib::link::models::interpreter
