// Names that other modules take from quib.workflow.probedesk.
// The diagnostics API.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::workflow::probedesk {

inline constexpr Name DiagnoseAPI{"quib.workflow.probedesk", "DiagnoseAPI"};

}  // namespace quib::link::workflow::probedesk
