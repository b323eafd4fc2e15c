// Names that other modules take from quib.dashboard.component.
// Layout pieces of the panels. Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::dashboard::component {

inline constexpr Name col_align_input_template{"quib.dashboard.component", "col_align_input_template"};
inline constexpr Name original_scale_widget{"quib.dashboard.component", "original_scale_widget"};

}  // namespace quib::link::dashboard::component
