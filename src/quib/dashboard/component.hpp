// Names that other modules take from quib.dashboard.component.
// Layout pieces of the panels. Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>
#include <quib/py.hpp>

namespace quib::link::dashboard::component {

inline constexpr Name col_align_input_template{"quib.dashboard.component", "col_align_input_template"};
inline constexpr Name original_scale_widget{"quib.dashboard.component", "original_scale_widget"};
inline constexpr Name ModelParameterPanel{"quib.dashboard.component", "ModelParameterPanel"};
inline constexpr Name style_table{"quib.dashboard.component", "style_table"};
inline constexpr Name as_typed{"quib.dashboard.component", "as_typed"};
// The panels' selectors of a data set's features, and what changes them when its features change.
inline constexpr Name offer_features{"quib.dashboard.component", "offer_features"};
inline constexpr Name features_changed{"quib.dashboard.component", "features_changed"};
inline constexpr Name as_words{"quib.dashboard.component", "as_words"};
inline constexpr Name uploaded_files{"quib.dashboard.component", "uploaded_files"};
inline constexpr Name pd_old_version{"quib.dashboard.component", "pd_old_version"};
inline constexpr Name enter_area{"quib.dashboard.component", "enter_area"};
inline constexpr Name leave_area{"quib.dashboard.component", "leave_area"};
inline constexpr Name restore_area{"quib.dashboard.component", "restore_area"};
inline constexpr Name PASSING{"quib.dashboard.component", "PASSING"};

}  // namespace quib::link::dashboard::component

namespace quib::dashboard {

// `table` (a data frame, a Styler, a two-dimensional array) as IPython displays it with every name
// as typed, its HTML `to_html` with `options` where given (quib.dashboard.component.as_typed).
inline py::object typed(py::handle table, py::dict options = py::dict()) {
  return load(link::dashboard::component::as_typed)(table, **options);
}

// What writes a cell's list as words, "a, b" (quib.dashboard.component.as_words).
inline py::object as_words() { return load(link::dashboard::component::as_words); }

}  // namespace quib::dashboard
