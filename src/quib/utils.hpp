// Names that other modules take from quib.utils.
// Results, the request checks and the entry-point wrapper of the companion utilities.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::utils {

inline constexpr Name TestResult{"quib.utils", "TestResult"};
inline constexpr Name TestDataResult{"quib.utils", "TestDataResult"};
inline constexpr Name QbWidget{"quib.utils", "QbWidget"};
inline constexpr Name safe_execute{"quib.utils", "safe_execute"};
inline constexpr Name quietly{"quib.utils", "quietly"};
inline constexpr Name parameter_check{"quib.utils", "parameter_check"};
inline constexpr Name render_validation{"quib.utils", "render_validation"};

}  // namespace quib::link::utils
