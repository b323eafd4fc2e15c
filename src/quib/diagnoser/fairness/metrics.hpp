// Part of quib.diagnoser.fairness: the favourable outcome, the four metrics of every pair overall or per segment on the group-sum kernels, and the segment rule of one feature.
#pragma once

#include "registry.hpp"

#include <quib/checks.hpp>
#include <quib/groupsums_py.hpp>
#include <quib/plots.hpp>
#include <quib/rows_py.hpp>


namespace {
// ---------------------------------------------------------------- outcomes and metrics

// The target of every row of df, as the model saw it (0 and 1 for a classifier): the target given
// to fit, or the frame's target column for an engine given its frame by hand.
py::object fairness_labels(py::handle self) {
  py::object df = self.attr("df");
  py::object label = py::getattr(self, "label_", py::none());
  // Compared with 1 as they are: a cast to floats would only copy them.
  if (!label.is_none() && py::len(label) == py::len(df)) return np().attr("asarray")(label);
  return np().attr("asarray")(df[self.attr("target_name")]);
}

// Whether two labels are the same class; labels that cannot be compared are not.
bool same_class(py::handle a, py::handle b) {
  const int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (eq < 0) PyErr_Clear();
  return eq == 1;
}

[[noreturn]] void refuse_classes(std::size_t count) {
  quib::raise("QuibError", py::str(quib::messages::MULTICLASS).attr("__mod__")(count).cast<std::string>());
}

// The class whose rows count as actual positives: for a classifier, the second of its two classes,
// as the data sets code a target (1 the positive class) and as the last column of predict_proba
// reads it; the classes the model was fitted on when y holds them, else y's own two values in the
// order a data set sorts them (by kind, then by value). None for a regressor. More than two classes
// are refused: the ratios would compare the last class with the rest, wrong with no word.
py::object positive_class(py::handle self, py::handle target) {
  if (regressor(self)) return py::none();
  py::object fitted = py::getattr(self.attr("estimator"), "classes_", py::none());
  py::list classes = fitted.is_none() ? py::list() : py::list(np().attr("asarray")(fitted).attr("ravel")().attr("tolist")());
  if (classes.size() > 2) refuse_classes(classes.size());
  auto among = [](py::handle v, const py::list &members) {
    for (py::handle m : members) {
      if (same_class(v, m)) return true;
    }
    return false;
  };
  // The common target, numbers 0 and 1 (not flags), told without a set of its values: its positive
  // class is a model's second when the model knows 0 and 1, else 1.
  const bool known = classes.empty() || (classes.size() == 2 && among(py::int_(0), classes) && among(py::int_(1), classes));
  if (known && py::isinstance<py::array>(target) && py::len(target) > 0) {
    const char kind = py::reinterpret_borrow<py::array>(target).dtype().kind();
    // Whole numbers are 0 and 1 when their extremes are; floats are read natively, NaN neither.
    auto whole_zero_one = [&] {
      return py::float_(target.attr("min")()).cast<double>() >= 0 && py::float_(target.attr("max")()).cast<double>() <= 1;
    };
    if ((kind == 'i' || kind == 'u') ? whole_zero_one()
                                     : kind == 'f' && quib::rows::all_zero_one(quib::array_arg<quib::darray>(target, "y"))) {
      return classes.empty() ? py::object(py::int_(1)) : py::object(classes[1]);
    }
  }
  py::object present = pd().attr("Series")(target).attr("dropna")();
  py::list found(pd().attr("unique")(present.attr("to_numpy")()).attr("tolist")());
  if (found.size() > 2) refuse_classes(found.size());
  bool fitted_classes = classes.size() == 2, zero_one = true;
  for (py::handle v : found) {
    fitted_classes = fitted_classes && among(v, classes);
    zero_one = zero_one && among(v, quib::listed(0, 1)) && !quib::args::is_flag(v);
  }
  if (fitted_classes) return classes[1];
  if (zero_one || found.size() < 2) return py::int_(1);
  py::object kind_then_value = py::cpp_function([](py::handle v) {
    return py::make_tuple(py::str(py::type::handle_of(v)), v);
  });
  py::list ordered(quib::builtins("sorted")(found, "key"_a = kind_then_value));
  return ordered[1];
}

// Fit with its arguments checked first, so that a refused fit leaves the engine as it was: y of
// one value per row (also beside ori_x), weights that a sum can read (finite, at least 0, not all
// 0: zero weights on some rows leave those rows out), and a classifier's target of at most two
// classes, held as 0/1 (1 the positive class) for the ratios.
py::object fairness_checked_fit(py::object self, py::object x, py::object y, py::object sample_weight,
                                py::object ori_x) {
  py::object estimator = self.attr("estimator");
  if (py::isinstance<py::type>(estimator) || !py::hasattr(estimator, "predict")) fail(kNotAModel, estimator);
  if (py::isinstance<py::str>(x) || !py::hasattr(x, "__len__")) fail(kNotRows, x);
  if (y.is_none()) quib::raise("QuibError", quib::args::missing("y"));
  auto column = [](py::handle v) {
    if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) return true;
    return !py::isinstance<py::str>(v) && py::hasattr(v, "ndim") && py::int_(v.attr("ndim")).cast<long>() >= 1;
  };
  if (!column(y)) fail(kNotATarget, brief_repr(y));
  // As numbers when they are (found and compared at once), else as the objects given.
  py::object target = np().attr("asarray")(y).attr("ravel")();
  const char kind = py::array(target).dtype().kind();
  const bool numbers = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
  if (!numbers) target = target.attr("astype")("object");
  const std::size_t values = py::len(target), rows = py::len(x);
  if (values != rows) fail(kTargetRows, values, rows);
  // A row without its target would count as an actual negative in the ratios.
  const auto missing = py::int_(pd().attr("isna")(target).attr("sum")()).cast<long long>();
  if (missing > 0) fail(kTargetMissing, missing);
  if (!ori_x.is_none()) G(link::checks::data_frame)(ori_x, "ori_x");
  if (!sample_weight.is_none()) {
    G(link::checks::weights)(sample_weight, rows);
    py::object total = np().attr("sum")(np().attr("asarray")(sample_weight, "dtype"_a = "float64"));
    if (!(py::float_(total).cast<double>() > 0)) fail(kWeightsSumZero);
  }
  py::object positive = positive_class(self, target);
  // A target of text placed beside the features as objects, so that the features and the
  // predictions stay numbers (numpy would write them all as text) and the classes stay as given.
  const bool text = ori_x.is_none() && !numbers;
  fairness_fit(self, x, text ? target : y, sample_weight, ori_x);
  if (text) {
    self.attr("df") = self.attr("df").attr("infer_objects")();
    snapshot(self);
  }
  if (!positive.is_none() && numbers) {
    self.attr("label_") = target.attr("__eq__")(positive).attr("astype")("int64");
  } else if (!positive.is_none()) {
    quib::larray coded(static_cast<py::ssize_t>(values));
    std::int64_t *out = coded.mutable_data();
    py::list labels(target.attr("tolist")());
    for (std::size_t i = 0; i < values; ++i) out[i] = same_class(labels[i], positive) ? 1 : 0;
    self.attr("label_") = coded;
  }
  return py::none();
}

// The prediction frame, refused before fit made it.
py::object fitted_frame(py::handle self) {
  py::object df = self.attr("df");
  if (df.is_none()) fail(kEngineNotFitted);
  return df;
}

// Whether a favourable class is the class c: a single number (or flag) equal to it, not an array
// whose elements happen to be.
bool is_class(py::handle value, long c) {
  const bool number = quib::args::is_flag(value) || quib::args::real(value);
  return number && quib::py_eq(value, py::int_(c));
}

// The decision threshold of a favourable outcome: the one given, else the median of the target
// column for a regressor and 0.5 for a classifier's probabilities.
py::object threshold_of(py::handle self, py::object favorable_threshold, bool reg) {
  if (!favorable_threshold.is_none()) return favorable_threshold;
  py::object df = self.attr("df");
  return reg ? py::object(df[self.attr("target_name")].attr("median")()) : py::object(py::float_(0.5));
}

py::object fairness_get_outcome(py::object self, py::object favorable_threshold, py::object favorable_class,
                                py::object class_result) {
  if (favorable_class.is_none()) favorable_class = py::int_(1);
  py::object df = fitted_frame(self);
  py::object pred = df[kPrediction];
  const bool reg = regressor(self);
  bool indicator;
  try {
    indicator = py::bool_(class_result);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    fail(kClassResult, brief_repr(class_result));
  }
  if (indicator) {
    // A threshold that is not a number (or, for a classifier, not a probability) decides every row alike.
    quib::paritykit::check_favorable(py::none(), favorable_threshold, !reg);
    py::object threshold = threshold_of(self, favorable_threshold, reg);
    if (is_class(favorable_class, 1)) return quib::ge(pred, threshold).attr("astype")("int");
    if (is_class(favorable_class, 0)) return quib::lt(pred, threshold).attr("astype")("int");
    fail(kUnsupportedClass);
  }
  if (reg || is_class(favorable_class, 1)) return pred;
  if (is_class(favorable_class, 0)) return pred.attr("__rsub__")(1);
  fail(kUnsupportedClass);
}

enum class Metric { air, precision, recall, smd };

// The metrics the engine computes, by their keys in the fairness vocabulary, whose engine names
// metrics_calculation takes; a ratio's engine name is also the group-sum kernels' word for it.
struct Computed {
  const char *key;
  Metric metric;
};
const Computed kComputed[] = {
    {"AIR", Metric::air}, {"Precision", Metric::precision}, {"Recall", Metric::recall}, {"SMD", Metric::smd}};

Metric metric_of(py::handle name) {
  for (const Computed &c : kComputed) {
    if (quib::str_eq(name, quib::paritykit::engine_name(c.key))) return c.metric;
  }
  fail(kUnsupportedMetric);
}

const char *kind_word(Metric m) {
  for (const Computed &c : kComputed) {
    if (c.metric == m) return quib::paritykit::engine_name(c.key);
  }
  throw std::logic_error("The engine computes no such metric.");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ratio of a pair's two rates from its four totals as ratio_sums lays them out (protected and
// reference numerator, protected and reference denominator), guarded as every fairness ratio is;
// `rows` holds the two groups' totals over all the rows compared, laid out alike (at 2 and 3).
double ratio(const double *totals, const double *rows) {
  return quib::groupsums::guarded_ratio(totals[0], totals[2], totals[1], totals[3], rows[2], rows[3]);
}

// (codes, distinct values, first row of each value) of a column: the codes and values as
// pd.factorize(values, sort=True) gives them, the codes numbering the distinct values in ascending
// order, -1 for a missing value. A column of Python objects (the text codes of numerical segments)
// is coded by object_codes, then renumbered in ascending order of its few values.
py::tuple sorted_codes(py::handle column) {
  py::array values = np().attr("ascontiguousarray")(np().attr("asarray")(column));
  if (values.dtype().kind() != 'O' || values.ndim() != 1) {
    py::tuple factored = pd().attr("factorize")(values, "sort"_a = true);
    // The first rows, found by hashing the codes rather than sorting the rows.
    py::object firsts = pd().attr("Series")(factored[0]).attr("drop_duplicates")();
    firsts = firsts[quib::ge(firsts, py::int_(0))].attr("sort_values")();
    return py::make_tuple(factored[0], factored[1], firsts.attr("index").attr("to_numpy")());
  }
  Coded coded = object_codes(values);
  const std::size_t k = coded.found.size();
  // Renumber in ascending order of the values: rank[first-appearance code] = sorted position.
  py::list order = quib::builtins("sorted")(quib::builtins("range")(k), "key"_a = coded.found.attr("__getitem__"));
  std::vector<std::int64_t> rank(k + 1);
  py::object uniques = np().attr("empty")(k, "dtype"_a = "object");
  quib::larray firsts(static_cast<py::ssize_t>(k));
  for (std::size_t j = 0; j < order.size(); ++j) {
    const std::int64_t was = order[j].cast<std::int64_t>();
    rank[std::size_t(was)] = std::int64_t(j);
    uniques[py::int_(j)] = coded.found[std::size_t(was)];
    firsts.mutable_data()[j] = coded.first_row[std::size_t(was)];
  }
  rank[k] = -1;  // a missing value (-1) reads the last entry
  std::int64_t *out = coded.codes.mutable_data();
  for (py::ssize_t i = 0; i < coded.codes.size(); ++i) out[i] = rank[out[i] < 0 ? k : std::size_t(out[i])];
  return py::make_tuple(coded.codes, uniques, firsts);
}

// The metric of every pair (the columns `refs` and `pros`), overall or per segment of `segment`.
py::list compute(Metric metric, py::handle outcome, py::handle label, py::handle favorable_class, py::handle segment,
                 py::list refs, py::list pros) {
  py::object values = np().attr("asarray")(outcome, "dtype"_a = "float64");
  const std::size_t n = py::len(values);
  py::object codes = py::none(), uniques, labels;
  long long nseg = 1;
  if (!segment.is_none()) {
    G(link::checks::data_frame)(segment, "segment");
    if (!contains(segment.attr("columns"), py::str("Segment Index")) || !contains(segment.attr("columns"), py::str("Segment"))) {
      fail(kSegmentColumns);
    }
    if (py::len(segment) != n) fail(kSegmentRows, py::len(segment), n);
    py::tuple factored = sorted_codes(segment["Segment Index"]);
    codes = np().attr("asarray")(factored[0], "dtype"_a = "int64");
    uniques = factored[1];
    nseg = py::len(uniques);
    // Each code's label: that of its first row.
    labels = np().attr("asarray")(segment["Segment"], "dtype"_a = "object")[factored[2]];
  }
  std::vector<double> sums, spread, group_rows;
  std::vector<std::int64_t> counts;
  const std::size_t npairs = refs.size();
  if (metric == Metric::smd) {
    auto [s, sd, c] = quib::groupsums::smd_moments(values, codes, nseg, refs, pros);
    sums.assign(s.data(), s.data() + s.size());
    spread.assign(sd.data(), sd.data() + sd.size());
    counts.assign(c.data(), c.data() + c.size());
  } else {
    double favorable = 1.0;
    if (metric == Metric::air) {
      favorable = py::isinstance<py::bool_>(favorable_class) ? (favorable_class.cast<bool>() ? 1.0 : 0.0)
                  : quib::args::real(favorable_class)       ? quib::args::as_real(favorable_class)
                                                            : kNaN;
    }
    py::object positive = metric == Metric::air ? py::object(py::none())
                                                : py::object(np().attr("asarray")(label).attr("__eq__")(1));
    auto [s, c] = quib::groupsums::ratio_sums(kind_word(metric), favorable, values, positive, codes, nseg, refs, pros);
    sums.assign(s.data(), s.data() + s.size());
    counts.assign(c.data(), c.data() + c.size());
    // A group with a denominator total is there; one without may still be (no predicted or no
    // actual positive) or not (a segment that lacks it): only then are its totals over all the
    // rows taken. The adverse impact ratio's denominator rows are all the rows.
    bool unsure = false;
    for (std::size_t k = 0; k < sums.size() && metric != Metric::air; k += 4) {
      unsure = unsure || sums[k + 2] == 0 || sums[k + 3] == 0;
    }
    if (!unsure) {
      group_rows = sums;
    } else {
      py::object all = np().attr("ones")(n);
      auto g = std::get<0>(
          quib::groupsums::ratio_sums(kind_word(Metric::air), 1.0, all, py::none(), codes, nseg, refs, pros));
      group_rows.assign(g.data(), g.data() + g.size());
    }
  }
  py::list out;
  for (std::size_t p = 0; p < npairs; ++p) {
    const double *at = sums.data() + p * std::size_t(nseg) * 4;
    if (segment.is_none()) {
      if (metric == Metric::smd) {
        double ref_mean = at[3] / at[1];
        if (ref_mean == 0) ref_mean = 1e-8;
        out.append(py::float_((at[2] / at[0] - ref_mean) / spread[0] * 100));
      } else {
        const double r = ratio(at, group_rows.data() + p * 4);
        // A true 0 is the integer 0, as the ratio tables have always shown it.
        out.append(r == 0 ? py::object(py::int_(0)) : py::object(py::float_(r)));
      }
      continue;
    }
    py::list rows;
    for (long long s = 0; s < nseg; ++s) {
      if (counts[s] == 0) continue;
      const double *a = at + s * 4;
      double v;
      if (metric == Metric::smd) {
        const double sd = spread[s];
        v = (a[0] == 0 || a[1] == 0 || std::isnan(sd) || sd == 0) ? 0.0 : (a[2] / a[0] - a[3] / a[1]) / sd * 100;
      } else {
        v = ratio(a, group_rows.data() + (p * std::size_t(nseg) + std::size_t(s)) * 4);
      }
      rows.append(quib::listed(uniques[py::int_(s)], labels[py::int_(s)], py::float_(v)));
    }
    if (rows.size() == 0) {
      out.append(np().attr("empty")(py::make_tuple(0, 3), "dtype"_a = "object"));
    } else {
      out.append(np().attr("array")(rows, "dtype"_a = "object"));
    }
  }
  return out;
}

// The calculation of one metric for one pair: the static operations of Fairness.
template <Metric M>
py::object one_pair(py::object outcome, py::object reference_index, py::object protected_index, py::object label,
                    py::object favorable_class, py::object segment) {
  return compute(M, outcome, label, favorable_class, segment, quib::listed(reference_index),
                 quib::listed(protected_index))[0];
}

py::object fairness_metrics_calculation(py::object self, py::object metric, py::object favorable_class,
                                        py::object favorable_threshold, py::object segment) {
  const bool reg = regressor(self);
  // The outcome is always built for class 1; a class other than 0 or 1 would count no row as
  // favourable, and a threshold that is not a number (or, for a classifier's probabilities, one
  // outside 0 to 1) would decide every row alike.
  if (!is_class(favorable_class, 0) && !is_class(favorable_class, 1)) fail(kUnsupportedClass);
  quib::paritykit::check_favorable(py::none(), favorable_threshold, !reg);
  Metric kind;
  if (quib::str_eq(metric, quib::paritykit::engine_name("SMD"))) {
    if (!reg) fail(kNotForClassification);
    kind = Metric::smd;
  } else {
    if (reg) fail(kNotForRegression);
    kind = metric_of(metric);
  }
  py::object df = fitted_frame(self);
  // The outcome, derived once: the prediction itself for the standardized mean difference, else
  // the favourable decisions of class 1 (get_outcome's) as the numbers the kernel reads.
  py::object outcome = np().attr("asarray")(df[kPrediction], "dtype"_a = "float64");
  if (kind != Metric::smd) {
    py::object decided = np().attr("greater_equal")(outcome, threshold_of(self, favorable_threshold, reg));
    outcome = decided.attr("astype")("float64");
  }
  // Each group's values read once, however many pairs share the group: the kernel sums a group
  // that several pairs name once.
  py::dict groups;
  auto values_of = [&](py::handle name) -> py::object {
    if (!groups.contains(name)) groups[name] = quib::paritykit::group_values(df[name]);
    return groups[name];
  };
  py::list refs, pros;
  for (py::handle r : self.attr("reference_groups")) refs.append(values_of(r));
  for (py::handle p : self.attr("protected_groups")) pros.append(values_of(p));
  return compute(kind, outcome, fairness_labels(self), favorable_class, segment, refs, pros);
}

// ---------------------------------------------------------------- segments

// The label of the segment of rows without a value, carrying no bounds (NaN), so that the tables
// and charts tell it from the numerical segments: "Missing", or, beside a category of that name
// among the labels of the other segments (`taken`), the name quib.plots.missing_label gives, so
// that the two never merge into one segment.
py::object missing_segment(py::handle taken) {
  py::object missing = G("_SegmentLabel")(quib::plots::missing_label(taken));
  missing.attr("lower_bound") = py::float_(kNaN);
  missing.attr("upper_bound") = py::float_(kNaN);
  return missing;
}

// Whether a segment label is that of the rows without a value.
bool is_missing_segment(py::handle label) {
  py::object lower = py::getattr(label, "lower_bound", py::none());
  return !lower.is_none() && std::isnan(py::float_(lower).cast<double>());
}

// The segment table of one feature's column: "Segment Index" and "Segment", one row per row.
// A categorical feature: the ordinal code of each value (distinct values in sorted order) and the
// value itself, or its category when `labels` (a pipeline's transform_original) is given for a
// column of codes. A numerical feature: up to `bins` equal-count bins of the rows in ascending value
// order (the first n % bins one row larger), each cut moved up past the values equal to the one
// below it, so that equal values share one bin (a bin left empty by the moves is dropped); the bin
// number as text and the label lower<=feature<=upper, both bounds values of the bin's rows rounded
// to two decimals and carried as numbers (lower_bound, upper_bound). For either kind, rows without
// a value form a last segment "Missing" (named apart from a category "Missing"). More bins than
// rows with a value are refused. Returns the table and the label order its charts use: "natsort"
// for categories, "sort" for bins.
py::tuple segment_table(py::object column, py::object feature, bool categorical, py::object bins, py::object labels) {
  py::object values = pd().attr("Series")(column).attr("reset_index")("drop"_a = true);
  py::object index, segment;
  const char *sort_method;
  if (categorical) {
    const py::ssize_t n = py::len(values);
    py::object absent = pd().attr("isna")(values).attr("to_numpy")("dtype"_a = "bool");
    py::object rows = np().attr("flatnonzero")(absent.attr("__invert__")());
    py::object held = np().attr("asarray")(values, "dtype"_a = "object")[rows];
    py::object codes = np().attr("zeros")(n, "dtype"_a = "float64");
    double count = 0;
    if (py::len(rows) > 0) {
      py::object coded = np().attr("asarray")(G("OrdinalEncoder")().attr("fit_transform")(held.attr("reshape")(-1, 1)));
      codes[rows] = coded.attr("ravel")();
      count = py::float_(coded.attr("max")()).cast<double>() + 1;
    }
    codes[absent] = count;
    py::object shown = np().attr("asarray")(values, "dtype"_a = "object").attr("copy")();
    if (!labels.is_none() && py::len(rows) > 0) {
      py::tuple named = labels(feature, np().attr("asarray")(held, "dtype"_a = "float64"));
      shown[rows] = np().attr("asarray")(named[0], "dtype"_a = "object");
    }
    if (py::bool_(absent.attr("any")())) shown[absent] = missing_segment(pd().attr("unique")(shown[rows]));
    index = pd().attr("Series")(codes, "name"_a = "Segment Index");
    segment = pd().attr("Series")(shown, "name"_a = "Segment", "dtype"_a = "object");
    sort_method = "natsort";
  } else {
    quib::args::check(quib::args::positive_int(), bins, "segment_bins", true);
    py::object raw = pd().attr("to_numeric")(values).attr("to_numpy")("dtype"_a = "float64");
    const long long n = py::len(raw);
    py::object present = np().attr("isnan")(raw).attr("__invert__")();
    py::object rows = np().attr("flatnonzero")(present);
    const long long m = py::len(rows);
    if (py::int_(bins) > py::int_(m)) {
      quib::raise("QuibError", py::str(quib::messages::SEGMENT_BINS_OVER_ROWS)
                                   .attr("__mod__")(py::make_tuple(feature, m, bins))
                                   .cast<std::string>());
    }
    const long long k = py::int_(bins).cast<long long>();
    py::object order = rows[np().attr("argsort")(raw[rows], "kind"_a = "stable")];
    py::object sorted = raw[order];
    // Bounds are written as the column holds its values (an integer column without ".0").
    py::object own = values.attr("to_numpy")();
    const char kind = py::array(own).dtype().kind();
    py::object shown = (kind == 'i' || kind == 'u' || kind == 'f') ? own[order] : sorted;
    // Equal-count cuts: bin i starts at i * (m / k) + min(i, m % k).
    py::object at = np().attr("arange")(1, k, "dtype"_a = "int64");
    py::object starts = at.attr("__mul__")(m / k).attr("__add__")(np().attr("minimum")(at, m % k));
    // A cut between two equal values moves up to the first larger value.
    py::object tied = sorted[starts.attr("__sub__")(1)].attr("__eq__")(sorted[starts]);
    py::object moved = np().attr("where")(tied, np().attr("searchsorted")(sorted, sorted[starts], "side"_a = "right"), starts);
    py::object cuts = np().attr("unique")(np().attr("concatenate")(
        quib::listed(quib::listed(0), np().attr("maximum").attr("accumulate")(moved), quib::listed(m))));
    const long long used = py::len(cuts) - 1;
    py::object label_cls = G("_SegmentLabel");
    py::object label_of = np().attr("empty")(used + 1, "dtype"_a = "object");
    py::object text_of = np().attr("empty")(used + 1, "dtype"_a = "object");
    for (long long i = 0; i < used; ++i) {
      const long long start = cuts[py::int_(i)].cast<long long>(), end = cuts[py::int_(i + 1)].cast<long long>();
      py::object lower = np().attr("round")(shown[py::int_(start)], 2);
      py::object upper = np().attr("round")(shown[py::int_(end - 1)], 2);
      py::object label = label_cls(text(lower) + "<=" + text(feature) + "<=" + text(upper));
      label.attr("lower_bound") = py::float_(lower);
      label.attr("upper_bound") = py::float_(upper);
      label_of[py::int_(i)] = label;
      text_of[py::int_(i)] = py::str(std::to_string(i));
    }
    label_of[py::int_(used)] = missing_segment(label_of[py::slice(0, used, 1)]);
    text_of[py::int_(used)] = py::str(std::to_string(used));
    py::object bin_of = np().attr("full")(n, used, "dtype"_a = "int64");
    bin_of[order] = np().attr("repeat")(np().attr("arange")(used), np().attr("diff")(cuts));
    index = pd().attr("Series")(text_of[bin_of], "name"_a = "Segment Index");
    segment = pd().attr("Series")(label_of[bin_of], "name"_a = "Segment");
    sort_method = "sort";
  }
  py::object table = pd().attr("concat")(quib::listed(index, segment), "axis"_a = 1);
  return py::make_tuple(table, sort_method);
}

}  // namespace
