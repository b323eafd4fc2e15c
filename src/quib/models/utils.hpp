// Names that other modules take from quib.models.utils.
// Tree prediction and tree heat-map helpers of the models.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::models::utils {

inline constexpr Name predict_1D_func_tree{"quib.models.utils", "predict_1D_func_tree"};
inline constexpr Name predict_2D_func_tree{"quib.models.utils", "predict_2D_func_tree"};
inline constexpr Name linkage_matrix{"quib.models.utils", "linkage_matrix"};
inline constexpr Name labels_in_order{"quib.models.utils", "labels_in_order"};
inline constexpr Name feature_importance_matrix_node{"quib.models.utils", "feature_importance_matrix_node"};

}  // namespace quib::link::models::utils
