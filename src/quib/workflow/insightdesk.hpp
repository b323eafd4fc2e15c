// Names that other modules take from quib.workflow.insightdesk.
// The interpretation API, whose interpreter gives a model's own feature importance.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::workflow::insightdesk {

inline constexpr Name InterpretAPI{"quib.workflow.insightdesk", "InterpretAPI"};

}  // namespace quib::link::workflow::insightdesk
