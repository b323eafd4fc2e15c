// quib.data.eda: exploratory summaries and charts of one data table. DataDescriber summarises each
// column by its feature type; UnivariatePlot and BivariatePlot pick the chart that fits the types of
// one or two features; MultivariatePlot computes one association matrix over all columns whatever
// their types and draws it as a heat map or a graph; HisDensityPlot computes histogram and density
// data for a front end that draws them itself. The chart classes keep the table's cells and column
// labels and find a feature as the first column bearing its name.
//
// Counting (the stacked bars' joint counts, the association matrix) runs in native kernels; the
// tables, the density estimate and the drawing stay with pandas, scipy, matplotlib, seaborn and
// networkx.
#include <quib/data/eda/association.hpp>
#include <quib/data/eda/charts.hpp>
#include <quib/data/eda/describe.hpp>
#include <quib/exceptions.hpp>

PYBIND11_MODULE(eda, m) {
  namespace eda = quib::eda;
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_as(m, "sns", "seaborn");
  quib::import_as(m, "nx", "networkx");
  quib::import_as(m, "random", "random");
  quib::import_from(m, "scipy.stats", "gaussian_kde");
  quib::import_from(m, "matplotlib.colors", "LinearSegmentedColormap");
  quib::import_from(m, "ipywidgets", "HTML");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, quib::link::data::soundnessaudit::correlation::correlation_ratio);
  quib::import_from(m, quib::link::data::soundnessaudit::correlation::symmetric_theil_u_correlation);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::plots::PlotHBar);

  eda::bind_describer(m);
  eda::bind_charts(m);
  eda::bind_association(m);
}
