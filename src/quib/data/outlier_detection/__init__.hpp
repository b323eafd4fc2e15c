// Names that other modules take from quib.data.outlier_detection.
// The detector registry (key -> detector class) and the default detectors' display names.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::outlier_detection {

inline constexpr Name QbOD{"quib.data.outlier_detection", "QbOD"};
inline constexpr Name od_name_items{"quib.data.outlier_detection", "od_name_items"};

}  // namespace quib::link::data::outlier_detection
