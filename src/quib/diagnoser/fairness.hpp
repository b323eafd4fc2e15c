// Names that other modules take from quib.diagnoser.fairness.
// The fairness engine of one model and of several, and the segment rule of its segmented metrics
// (the fairness workflows cut their segments with it). The per-pair, per-segment group sums behind
// the metrics are the kernels' boundary quib/groupsums_py.hpp, for callers that sweep thresholds.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::fairness {

inline constexpr Name Fairness{"quib.diagnoser.fairness", "Fairness"};
inline constexpr Name FairnessComp{"quib.diagnoser.fairness", "FairnessComp"};
inline constexpr Name _segment_table{"quib.diagnoser.fairness", "_segment_table"};

}  // namespace quib::link::diagnoser::fairness
