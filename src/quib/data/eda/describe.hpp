// Part of quib.data.eda: the per-column summary (DataDescriber) and the histogram and density data
// for a front end (HisDensityPlot).
#pragma once

#include <quib/data/eda/common.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <cmath>
#include <vector>

namespace quib::eda {
namespace py = pybind11;
using namespace pybind11::literals;

inline const char *kDataDescriberDoc = R"(Describe the overview of data, column by column, by feature type.

Parameters
----------
data : pandas.DataFrame
    The table to describe; kept by reference, so later changes show in later summaries.
)";

inline const char *kHisDensityPlotDoc = R"(Histogram and Gaussian density data of one numerical variable, for a front end to draw.

``HisDensityPlot.plot(x, jupyter, unique_num)`` returns nested dictionaries of lists: histograms of
10, 15 and 20 bins with the density at their midpoints (``jupyter`` False), or one histogram whose
bin width follows the Freedman-Diaconis rule with the density on a grid of 100 points. A variable
of fewer than 30 distinct values gets ``unique_num`` bins.
)";

inline void describer_init(py::object self, py::object data) { self.attr("data") = table_arg(data); }

py::dict describe_onetype(py::object self, py::object meta_info) {
  py::object data = self.attr("data");
  types_of(meta_info, data.attr("columns"));
  py::dict result;
  py::list cat_pos, num_pos;
  py::ssize_t position = 0;
  for (py::handle name : data.attr("columns")) {
    result[name] = py::dict();
    (str_eq(meta_info[name], "categorical") ? cat_pos : num_pos).append(position++);
  }

  // Categorical columns: missing entries are counted before the conversion to text, and then take
  // part as one value of their own named as the charts name it (not as "nan", "None" or "<NA>",
  // whichever kind of missing value the column holds), apart from any category of the column.
  py::object cats = data.attr("iloc")[py::make_tuple(every(), cat_pos)];
  py::object cat_names = cats.attr("columns");
  py::object absent = cats.attr("isnull")();
  py::list cat_missing = absent.attr("sum")().attr("tolist")();
  cats = cats.attr("astype")(builtins("str"));
  for (py::ssize_t j = 0; j < py::len(cat_pos); ++j) {
    py::object lacking = absent.attr("iloc")[py::make_tuple(every(), j)];
    py::object column = cats.attr("iloc")[py::make_tuple(every(), j)];
    py::object label = missing_label(G("pd").attr("unique")(column[lacking.attr("__invert__")()]));
    column = column.attr("mask")(lacking, label);
    py::object top = column.attr("value_counts")()[py::slice(py::none(), py::int_(5), py::none())];
    py::dict summary;
    summary["unique"] = column.attr("nunique")();
    summary["top5"] = listed(top.attr("index").attr("tolist")(), top.attr("tolist")());
    summary["missing"] = cat_missing[j];
    py::dict entry = result[cat_names[py::int_(j)]];
    entry["categorical"] = summary;
  }

  if (py::len(num_pos) > 0) {
    // Text in a column declared numerical is refused by the column's name, before any summary.
    py::dict columns;
    for (py::handle j : num_pos) {
      py::object name = data.attr("columns")[j];
      py::object label = py::str(messages::DECLARED_NUMERICAL).attr("__mod__")(py::make_tuple(name));
      columns[name] = load(link::checks::numbers_of)(data.attr("iloc")[py::make_tuple(every(), j)], label);
    }
    py::object nums = G("pd").attr("DataFrame")(columns, "index"_a = data.attr("index"));
    py::object missing = nums.attr("isnull")().attr("sum")().attr("rename")("missing");
    py::object joined = G("pd").attr("concat")(listed(missing, nums.attr("describe")().attr("T")), "axis"_a = 1);
    py::dict stats = joined.attr("T").attr("to_dict")();
    for (auto item : stats) {
      py::dict entry = result[item.first];
      entry["numerical"] = item.second;
    }
  }
  return result;
}

// Freedman-Diaconis asks for (max - min) / (2 iqr / n^(1/3)) bins. A tiny interquartile range
// against a wide spread of values would ask for millions of bins, and an interquartile range of
// zero for infinitely many: the count is capped, and a range of zero takes a fixed count.
inline constexpr long kMaxBins = 1000;
inline constexpr long kBinsWithoutSpread = 20;

inline long freedman_diaconis_bins(py::handle x) {
  py::object np = G("np");
  const double q1 = np.attr("quantile")(x, 0.25).cast<double>();
  const double q3 = np.attr("quantile")(x, 0.75).cast<double>();
  const double n = double(py::len(x));
  const double width = 2.0 * (q3 - q1) / std::pow(n, 0.3333333333333333);
  const double spread = np.attr("max")(x).cast<double>() - np.attr("min")(x).cast<double>();
  const double bins = std::ceil(spread / width);
  if (!(width > 0) || !std::isfinite(bins)) return kBinsWithoutSpread;
  return bins > double(kMaxBins) ? kMaxBins : long(bins);
}

// Fields: what x holds.
inline const char *kNoDensity =
    "x holds {}: a histogram and a density estimate need finite numbers of at least two values.";

// A variable whose histogram range is finite and whose density estimate can be fitted: finite
// values, at least two distinct ones, and a spread whose squares summed over the values stay a
// float (scipy fits the kernel on the variance).
inline void variable_with_a_density(py::handle x) {
  py::object np = G("np");
  if (py::len(x) == 0) raise("QuibError", py::str(kNoDensity).format("no value").cast<std::string>());
  py::object finite = np.attr("isfinite")(x);
  if (!py::bool_(finite.attr("all")())) {
    py::object first = x[np.attr("flatnonzero")(finite.attr("__invert__")())[py::int_(0)]];
    raise("QuibError", py::str(kNoDensity).format(py::str("{!r}").format(first.attr("item")())).cast<std::string>());
  }
  const double low = np.attr("min")(x).cast<double>(), high = np.attr("max")(x).cast<double>();
  if (low == high) {
    raise("QuibError", py::str(kNoDensity).format(py::str("one distinct value, {!r}").format(low)).cast<std::string>());
  }
  const double spread = high - low;
  if (!std::isfinite(spread * spread * double(py::len(x)))) {
    raise("QuibError", py::str(quib::messages::HISTOGRAM_TOO_WIDE)
                           .attr("__mod__")(py::make_tuple("x", low, high))
                           .cast<std::string>());
  }
}

struct Histogram {
  py::list height, mid;
};

inline Histogram density_histogram(py::handle x, py::handle bins) {
  py::tuple hist = G("np").attr("histogram")(x, "bins"_a = bins, "density"_a = true);
  py::object edges = hist[1];
  py::object first = edges[py::slice(py::none(), py::int_(-1), py::none())];
  py::object rest = edges[py::slice(py::int_(1), py::none(), py::none())];
  return {hist[0].attr("tolist")(), ((rest + first) / py::float_(2.0)).attr("tolist")()};
}

py::dict hisdensity_plot(py::object x, py::object jupyter, py::object unique_num) {
  args::check(args::positive_int(), unique_num, "unique_num", true);
  real_values(x, "x");
  py::object values;
  try {
    values = G("np").attr("asarray")(x, "dtype"_a = "float64");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
  }
  if (x.is_none() || !values || py::len(py::tuple(values.attr("shape"))) != 1) {
    quib::raise("QuibError", "x must be a one-dimensional array of numbers, not " + args::shown(x).substr(0, 80) + ".");
  }
  x = values;
  variable_with_a_density(x);
  const bool few = unique_num < py::int_(30);
  py::dict result;
  if (jupyter.is(py::bool_(false))) {
    std::vector<Histogram> hists;
    for (int count : {10, 15, 20}) hists.push_back(density_histogram(x, few ? unique_num : py::object(py::int_(count))));
    py::object kde = G("gaussian_kde")(x.attr("astype")(builtins("float")));
    const char *keys[] = {"10", "15", "20"};
    for (std::size_t i = 0; i < hists.size(); ++i) {
      py::dict entry;
      entry["height"] = hists[i].height;
      entry["mid"] = hists[i].mid;
      entry["density"] = kde(hists[i].mid).attr("tolist")();
      result[keys[i]] = entry;
    }
    return result;
  }
  py::object bins = few ? unique_num : py::object(py::int_(freedman_diaconis_bins(x)));
  Histogram hist = density_histogram(x, bins);
  py::object np = G("np");
  py::object grid = np.attr("linspace")(np.attr("min")(x), np.attr("max")(x), 100);
  py::object kde = G("gaussian_kde")(x.attr("astype")(builtins("float")));
  py::dict entry;
  entry["height"] = hist.height;
  entry["mid"] = hist.mid;
  entry["density_x"] = grid.attr("tolist")();
  entry["density_y"] = kde(grid).attr("tolist")();
  result["10"] = entry;
  return result;
}

inline void bind_describer(py::module_ &m) {
  ClassBuilder(m, "DataDescriber", py::tuple(), kDataDescriberDoc)
      .def_init(&describer_init, py::arg("data"))
      .def("describe_onetype", &describe_onetype, py::arg("meta_info"))
      .finish();
  ClassBuilder(m, "HisDensityPlot", py::tuple(), kHisDensityPlotDoc)
      .def_static("plot", &hisdensity_plot, py::arg("x"), py::arg("jupyter"), py::arg("unique_num"))
      .finish();
}

}  // namespace quib::eda
