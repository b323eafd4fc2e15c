// Names that other modules take from quib.explainer.pdp.
// The partial-dependence explainer, reached through the quib.explainer namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::pdp {

inline constexpr Name PDP{"quib.explainer", "PDP"};

}  // namespace quib::link::explainer::pdp
