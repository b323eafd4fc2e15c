// Names that other modules take from quib.diagnoser.external.fairness_solas.
// The registry adapter over solas-ai, its segments of a column and its chart layout.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::external::fairness_solas {

inline constexpr Name Fairness_solas{"quib.diagnoser.external.fairness_solas", "Fairness_solas"};
inline constexpr Name quantile_segments{"quib.diagnoser.external.fairness_solas", "quantile_segments"};
// The segment of each row of a categorical column: its value, the rows without one named apart.
inline constexpr Name category_segments{"quib.diagnoser.external.fairness_solas", "category_segments"};
// solas-ai's chart laid out so that its names and titles read whole at its width.
inline constexpr Name readable_chart{"quib.diagnoser.external.fairness_solas", "readable_chart"};
// The same chart with its texts' dollar signs never read as mathematics.
inline constexpr Name plain_dollars{"quib.diagnoser.external.fairness_solas", "plain_dollars"};
// solas-ai's summary table shown by its own `show`, its HTML passed over by the notebook's typesetter.
inline constexpr Name show_as_typed{"quib.diagnoser.external.fairness_solas", "show_as_typed"};

}  // namespace quib::link::diagnoser::external::fairness_solas
