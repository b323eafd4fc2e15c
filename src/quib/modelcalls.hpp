// Names that other modules take from quib.modelcalls.
// How the package calls a user's model: frames named as it was fitted, on one OpenMP thread.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::modelcalls {

inline constexpr Name one_thread{"quib.modelcalls", "one_thread"};
inline constexpr Name model_rows{"quib.modelcalls", "model_rows"};
inline constexpr Name model_method{"quib.modelcalls", "model_method"};
inline constexpr Name model_calls{"quib.modelcalls", "model_calls"};
inline constexpr Name stacked_calls{"quib.modelcalls", "stacked_calls"};
inline constexpr Name rehearsing{"quib.modelcalls", "rehearsing"};
inline constexpr Name rehearsal_scorer{"quib.modelcalls", "rehearsal_scorer"};
inline constexpr Name dependence_assembly{"quib.modelcalls", "dependence_assembly"};
inline constexpr Name answered_otherwise{"quib.modelcalls", "answered_otherwise"};
inline constexpr Name read_by_names{"quib.modelcalls", "read_by_names"};

}  // namespace quib::link::modelcalls
