// Names that other modules take from quib.modelform.
// The form in which a user's fitted model reads its rows and names its classes: the data set's codes
// or the user's own table.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::modelform {

// The user's model inside the package's readings of it, and the function turning rows of model
// units into the rows it reads (None where it reads them as they are).
inline constexpr Name fitted_model{"quib.modelform", "fitted_model"};

}  // namespace quib::link::modelform
