// Names that other modules take from quib.explainer.pfi.
// The permutation-importance explainer, reached through the quib.explainer namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::pfi {

inline constexpr Name PFI{"quib.explainer", "PFI"};

}  // namespace quib::link::explainer::pfi
