// Names that other modules take from quib.data.utils.
// The dataset link table and the generated Friedman data.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::utils {

inline constexpr Name make_augmented_friedman{"quib.data.utils", "make_augmented_friedman"};
inline constexpr Name FREDMAN_PARAMS{"quib.data.utils", "FREDMAN_PARAMS"};
inline constexpr Name DATA_LINK{"quib.data.utils", "DATA_LINK"};

}  // namespace quib::link::data::utils
