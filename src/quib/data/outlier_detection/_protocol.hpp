// Names that other modules take from quib.data.outlier_detection._protocol.
// What every outlier detector shares: on/off settings read from the configuration sheet, the cut.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::outlier_detection::_protocol {

inline constexpr Name on_off{"quib.data.outlier_detection._protocol", "on_off"};
inline constexpr Name flag_outliers{"quib.data.outlier_detection._protocol", "flag_outliers"};
inline constexpr Name detector_rows{"quib.data.outlier_detection._protocol", "detector_rows"};
inline constexpr Name training_rows{"quib.data.outlier_detection._protocol", "training_rows"};
inline constexpr Name training_weights{"quib.data.outlier_detection._protocol", "training_weights"};
inline constexpr Name MSG_NO_WEIGHT{"quib.data.outlier_detection._protocol", "MSG_NO_WEIGHT"};
inline constexpr Name standardized{"quib.data.outlier_detection._protocol", "standardized"};
inline constexpr Name own_generator{"quib.data.outlier_detection._protocol", "own_generator"};

}  // namespace quib::link::data::outlier_detection::_protocol
