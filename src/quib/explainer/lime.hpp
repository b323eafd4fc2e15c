// Names that other modules take from quib.explainer.lime.
// The LIME explainer, reached through the quib.explainer namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::explainer::lime {

inline constexpr Name LIME{"quib.explainer", "LIME"};

}  // namespace quib::link::explainer::lime
