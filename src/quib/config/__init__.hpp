// Names that other modules take from quib.config.
// The show-key lists and metric tables of the configuration package.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::config {

inline constexpr Name REG_METRICS{"quib.config", "REG_METRICS"};
inline constexpr Name CLS_METRICS{"quib.config", "CLS_METRICS"};
inline constexpr Name DIAGNOSE_LIST{"quib.config", "DIAGNOSE_LIST"};
inline constexpr Name SEGMENTED_DIAGNOSE_LIST{"quib.config", "SEGMENTED_DIAGNOSE_LIST"};
inline constexpr Name COMPARE_LIST{"quib.config", "COMPARE_LIST"};
inline constexpr Name FAIRNESS_COMPARE_LIST{"quib.config", "FAIRNESS_COMPARE_LIST"};
inline constexpr Name INTERPRET_LIST{"quib.config", "INTERPRET_LIST"};
inline constexpr Name EXPLAIN_LIST{"quib.config", "EXPLAIN_LIST"};
inline constexpr Name FAIRNESS_LIST{"quib.config", "FAIRNESS_LIST"};
inline constexpr Name SOUNDNESSAUDIT_LIST{"quib.config", "SOUNDNESSAUDIT_LIST"};
inline constexpr Name OUTLIER_DETECTION_LIST{"quib.config", "OUTLIER_DETECTION_LIST"};
inline constexpr Name DRIFT_LIST{"quib.config", "DRIFT_LIST"};

}  // namespace quib::link::config
