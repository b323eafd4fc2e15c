// Names that other modules take from quib.dashboard.component.
// Layout pieces of the panels. Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::dashboard::component {

inline constexpr Name col_align_input_template{"quib.dashboard.component", "col_align_input_template"};
inline constexpr Name original_scale_widget{"quib.dashboard.component", "original_scale_widget"};
inline constexpr Name ModelParameterPanel{"quib.dashboard.component", "ModelParameterPanel"};
inline constexpr Name style_table{"quib.dashboard.component", "style_table"};
inline constexpr Name uploaded_files{"quib.dashboard.component", "uploaded_files"};
inline constexpr Name pd_old_version{"quib.dashboard.component", "pd_old_version"};
inline constexpr Name enter_area{"quib.dashboard.component", "enter_area"};
inline constexpr Name leave_area{"quib.dashboard.component", "leave_area"};
inline constexpr Name restore_area{"quib.dashboard.component", "restore_area"};
inline constexpr Name PASSING{"quib.dashboard.component", "PASSING"};

}  // namespace quib::link::dashboard::component
