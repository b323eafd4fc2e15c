// Names that other modules take from quib.diagnoser.paritysearch.
// The two searches of the fairness API over one model's fairness engine: the threshold sweep and
// the rebinning search, with the check of the rebinning settings.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::paritysearch {

inline constexpr Name threshold_sweep{"quib.diagnoser.paritysearch", "threshold_sweep"};
inline constexpr Name check_settings{"quib.diagnoser.paritysearch", "check_settings"};
inline constexpr Name bin_counts{"quib.diagnoser.paritysearch", "bin_counts"};
inline constexpr Name rebinning_search{"quib.diagnoser.paritysearch", "rebinning_search"};

}  // namespace quib::link::diagnoser::paritysearch
