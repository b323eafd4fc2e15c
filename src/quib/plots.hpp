// Names that other modules take from quib.plots.
// The shared chart builders and the tick relabelling in original units.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::plots {

inline constexpr Name PlotHBar{"quib.plots", "PlotHBar"};
inline constexpr Name PlotEffect{"quib.plots", "PlotEffect"};
inline constexpr Name PlotHeatmap{"quib.plots", "PlotHeatmap"};
inline constexpr Name scale_plot_ticks{"quib.plots", "scale_plot_ticks"};
inline constexpr Name counts_with_density{"quib.plots", "counts_with_density"};
inline constexpr Name feature_violins{"quib.plots", "feature_violins"};
inline constexpr Name fixed_margins{"quib.plots", "fixed_margins"};

}  // namespace quib::link::plots
