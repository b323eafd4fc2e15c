// Names that other modules take from quib.cells.
// How the cells of a user's table are read, complex numbers refused, and a row named.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::cells {

inline constexpr Name refuse_complex{"quib.cells", "refuse_complex"};
inline constexpr Name refuse_complex_columns{"quib.cells", "refuse_complex_columns"};
inline constexpr Name table_row{"quib.cells", "table_row"};

}  // namespace quib::link::cells
