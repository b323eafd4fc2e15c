// Names that other modules take from quib.explainer.ale.
// The accumulated-local-effects explainer (Python), reached through the quib.explainer namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::ale {

inline constexpr Name ALE{"quib.explainer", "ALE"};

}  // namespace quib::link::explainer::ale
