// Names that other modules take from quib.data.soundnessaudit.utils.
// Text helpers of the integrity checks and the duplicate-row groups.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::soundnessaudit::utils {

inline constexpr Name string_baseform{"quib.data.soundnessaudit.utils", "string_baseform"};
inline constexpr Name is_string_column{"quib.data.soundnessaudit.utils", "is_string_column"};
inline constexpr Name truncate_string{"quib.data.soundnessaudit.utils", "truncate_string"};
inline constexpr Name format_list{"quib.data.soundnessaudit.utils", "format_list"};
inline constexpr Name format_number{"quib.data.soundnessaudit.utils", "format_number"};
inline constexpr Name duplicate_groups{"quib.data.soundnessaudit.utils", "duplicate_groups"};

}  // namespace quib::link::data::soundnessaudit::utils
