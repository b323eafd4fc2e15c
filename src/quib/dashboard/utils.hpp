// Names that other modules take from quib.dashboard.utils.
// Front-end helpers of the panels. Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::dashboard::utils {

inline constexpr Name expand_colab_cell_height{"quib.dashboard.utils", "expand_colab_cell_height"};
inline constexpr Name expand_notebook_scroll{"quib.dashboard.utils", "expand_notebook_scroll"};
inline constexpr Name is_jupyter_notebook{"quib.dashboard.utils", "is_jupyter_notebook"};

}  // namespace quib::link::dashboard::utils
