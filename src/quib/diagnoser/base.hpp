// Names that other modules take from quib.diagnoser.base.
// The diagnosers' base class and the comparators' per-model loop.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::base {

inline constexpr Name BaseDiagnoser{"quib.diagnoser.base", "BaseDiagnoser"};
inline constexpr Name compared_models{"quib.diagnoser.base", "compared_models"};
inline constexpr Name fit_models{"quib.diagnoser.base", "fit_models"};
inline constexpr Name of_model{"quib.diagnoser.base", "of_model"};

}  // namespace quib::link::diagnoser::base
