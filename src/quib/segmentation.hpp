// Names that other modules take from quib.segmentation.
// The segmentation engine: segments of the test rows, their scores, the ranked table, a segment's rows.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::segmentation {

inline constexpr Name segments{"quib.segmentation", "segments"};
inline constexpr Name segment_scores{"quib.segmentation", "segment_scores"};
inline constexpr Name segment_table{"quib.segmentation", "segment_table"};
inline constexpr Name segment_rows{"quib.segmentation", "segment_rows"};

}  // namespace quib::link::segmentation
