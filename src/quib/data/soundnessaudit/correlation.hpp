// Names that other modules take from quib.data.soundnessaudit.correlation.
// The association measures of mixed-type correlation matrices.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::soundnessaudit::correlation {

inline constexpr Name correlation_ratio{"quib.data.soundnessaudit.correlation", "correlation_ratio"};
inline constexpr Name symmetric_theil_u_correlation{"quib.data.soundnessaudit.correlation",
                                                    "symmetric_theil_u_correlation"};

}  // namespace quib::link::data::soundnessaudit::correlation
