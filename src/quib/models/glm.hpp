// Names that other modules take from quib.models.glm.
// The linear models' design columns: the one rule that names them.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::models::glm {

// The name of every column of a linear model's design, each category as the data set names it.
inline constexpr Name design_names{"quib.models.glm", "design_names"};

}  // namespace quib::link::models::glm
