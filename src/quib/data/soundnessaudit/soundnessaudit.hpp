// Names that other modules take from quib.data.soundnessaudit.soundnessaudit.
// The integrity checker of a raw table.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::soundnessaudit::soundnessaudit {

inline constexpr Name DataIntegrityCheck{"quib.data.soundnessaudit.soundnessaudit", "DataIntegrityCheck"};

}  // namespace quib::link::data::soundnessaudit::soundnessaudit
