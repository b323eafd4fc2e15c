// Names that other modules take from quib.checks.
// The input checks shared by the Python companions and the C++ kits.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::checks {

inline constexpr Name fitted_columns{"quib.checks", "fitted_columns"};
inline constexpr Name finite_predictions{"quib.checks", "finite_predictions"};
inline constexpr Name numeric_table{"quib.checks", "numeric_table"};
inline constexpr Name finite_features{"quib.checks", "finite_features"};
inline constexpr Name model_input{"quib.checks", "model_input"};
inline constexpr Name numeric_target{"quib.checks", "numeric_target"};
inline constexpr Name single_precision{"quib.checks", "single_precision"};
inline constexpr Name seed{"quib.checks", "seed"};
inline constexpr Name split_positions{"quib.checks", "split_positions"};
inline constexpr Name data_frame{"quib.checks", "data_frame"};
inline constexpr Name type_words{"quib.checks", "type_words"};
inline constexpr Name SEED_MOST{"quib.checks", "SEED_MOST"};
inline constexpr Name numbers_of{"quib.checks", "numbers_of"};
inline constexpr Name target{"quib.checks", "target"};
inline constexpr Name weights{"quib.checks", "weights"};
inline constexpr Name row_refusal{"quib.checks", "row_refusal"};

}  // namespace quib::link::checks
