// Names that other modules take from quib.dashboard.utils.
// Front-end helpers of the panels. Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::dashboard::utils {

inline constexpr Name expand_colab_cell_height{"quib.dashboard.utils", "expand_colab_cell_height"};

}  // namespace quib::link::dashboard::utils
