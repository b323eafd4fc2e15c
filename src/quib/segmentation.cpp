// quib.segmentation: the segmentation engine. The test rows of a data dictionary are cut into
// segments along every feature, each segment is scored by a metric, the segments are ranked in a
// table, and the rule of a segment picks its rows out of any table of the same features.
//
// Layers: it stands below the desks (the segmented desk calls it; the fairness engine will cut
// and score its groups with it too) and above the kernel boundaries, which are the only way it
// reaches the kernels: the rows of every feature are grouped by the binning kernels in one pass
// per column, every segment's score is the mean of the per-row scores over its rows, computed for
// all segments in one call of the segment kernel without the GIL, and a segment's rows are found
// by the box-membership kernel. Only metrics without a per-row form of ours (AUC, R2, F1, a
// user's own) are called once per segment.
//
// A segment is a record (a dict): "feature", "group_id" (0, 1, ... within its feature),
// "group_range" ([lower, upper] of an interval, [category] of a category), "upper_bound" ("]" for
// a closed interval, ")" for an open one), "effect" (only for the segments of the error model),
// "idx" (positions among the test rows) and "size". The segments of a data dictionary are a dict
// from "<feature>-<group_id>" to its record, features in the order given.
#include <quib/args.hpp>
#include <quib/boxes_py.hpp>
#include <quib/bucketing.hpp>
#include <quib/exceptions.hpp>
#include <quib/metric_table.hpp>
#include <quib/models/xgb1.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowscore_py.hpp>
#include <quib/kit/rowset.hpp>
#include <quib/segments_py.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::darray;
using quib::G;
using quib::larray;
using quib::listed;
using quib::np;

const char *kNoBinning = "No binning for this feature";
// The "Segment" text of a numerical feature's rows without a value.
const char *kMissing = "Missing";
const char *kBinsBeyondRows = "segment_bins must not exceed the number of test rows: got {} bins for {} rows.";
// Fields: the feature, the number of intervals, the number of their boundaries.
const char *kBadSplits = "The error model's main effect of {} has {} values but {} boundaries: one more boundary than "
                         "values is needed.";

py::object none() { return py::none(); }

// Positions of the test rows, checked against the rows of x.
larray test_positions(py::dict data) {
  return quib::rows::valid_positions(data["test_idx"], py::len(data["x"]));
}

// The position of a feature among the data's feature names (the column of x that holds it).
py::ssize_t column_of(py::dict data, py::handle name) {
  return py::list(data["feature_names"]).attr("index")(name).cast<py::ssize_t>();
}

// A segment record; "effect" only for the segments of the error model.
py::dict record(py::handle feature, long group_id, py::object group_range, const char *upper_bound, py::object idx,
                py::object effect = py::object()) {
  py::dict r;
  r["feature"] = feature;
  r["group_id"] = group_id;
  r["group_range"] = group_range;
  r["upper_bound"] = upper_bound;
  if (effect) r["effect"] = effect;
  r["idx"] = idx;
  r["size"] = py::len(idx);
  return r;
}

py::object rows_of(const larray &order, const larray &offsets, py::ssize_t k) {
  return order[py::slice(offsets.at(k), offsets.at(k + 1), 1)];
}

// ---------------------------------------------------------------- segments

// "uniform" and "quantile": per feature, the groups that the bucketing of its test values gives,
// numbered 0, 1, ... over the groups present, in value order. Numerical features are cut at the
// bucketing's edges (a row goes to the bin np.searchsorted finds among the inner edges; rows without
// a value form one more group, after the bins), categorical ones by value (np.unique's categories,
// NaN last; a NaN group's range is [nan], shown as "Missing"). The columns are gathered in
// one pass over the test rows and grouped side by side, without the GIL.
void bucket_segments(py::dict data, py::list features, py::dict out, py::object method, py::object bins) {
  larray positions = test_positions(data);
  py::object names = data["feature_names"], types = data["feature_types"];
  std::vector<py::ssize_t> at;
  for (py::handle feature : features) at.push_back(column_of(data, feature));
  std::vector<quib::kernels::ValueRange> extremes;
  std::vector<darray> columns = quib::rows::columns_at(data["x"], at, &positions, extremes);
  // Per feature: the values to group, their edges, and each bin's range.
  std::vector<py::object> cut, ranges;
  std::vector<darray> values;
  std::vector<std::size_t> grouped;
  std::vector<bool> missing_apart;  // a numerical column holding NaN
  const bool uniform_method = quib::str_eq(method, "uniform");
  // A bin count the bucketing takes (a positive integer, not a bool) that fits the native edges.
  const bool plain_bins = quib::args::integral(bins) && py::int_(bins) >= py::int_(1) &&
                          py::int_(bins) <= py::int_(std::numeric_limits<long long>::max());
  // Bins beyond the rows can only be empty, and a count far beyond them would run for hours.
  if (plain_bins && positions.size() > 0 && py::int_(bins) > py::int_(positions.size())) {
    quib::raise("QuibError", py::str(kBinsBeyondRows).format(bins, positions.size()));
  }
  for (std::size_t f = 0; f < features.size(); ++f) {
    py::list bin_ranges;
    if (quib::str_eq(py::list(types)[at[f]], "categorical")) {
      py::tuple unique = np().attr("unique")(columns[f], "return_inverse"_a = true);
      py::object categories = unique[0];
      if (py::len(categories) == 0) continue;  // no test rows: no groups
      values.push_back(unique[1].attr("astype")(np().attr("float64")).cast<darray>());
      cut.push_back(np().attr("arange")(py::len(categories) + 1, "dtype"_a = np().attr("float64")));
      for (py::handle c : categories) bin_ranges.append(listed(c));
    } else {
      const quib::kernels::ValueRange &r = extremes[f];
      const bool finite = !r.nan && columns[f].size() > 0 && std::isfinite(r.lo) && std::isfinite(r.hi);
      // Uniform edges of finite columns straight from their range, as the bucketing computes them;
      // the bucketing itself for the rest (quantiles, NaN or infinities, a bin count it refuses).
      py::object edges;
      if (finite && uniform_method && plain_bins) {
        edges = quib::segments::uniform_edges(r.lo, r.hi, py::int_(bins).cast<long long>());
      } else {
        py::object bucketing = G("Bucketing")("feature"_a = features[f], "method"_a = method, "n_bins"_a = bins,
                                              "feature_names"_a = names, "feature_types"_a = types);
        py::object known = finite ? py::object(py::make_tuple(r.lo, r.hi)) : none();
        edges = bucketing.attr("edges")(columns[f], "finite_range"_a = known);
      }
      values.push_back(columns[f]);
      cut.push_back(edges);
      for (py::ssize_t k = 0; k + 1 < py::ssize_t(py::len(edges)); ++k) {
        bin_ranges.append(listed(edges[py::int_(k)], edges[py::int_(k + 1)]));
      }
    }
    ranges.push_back(bin_ranges);
    grouped.push_back(f);
    missing_apart.push_back(!quib::str_eq(py::list(types)[at[f]], "categorical") && extremes[f].nan);
  }
  auto groups = quib::segments::group_columns(values, cut, true);
  for (std::size_t c = 0; c < grouped.size(); ++c) {
    py::handle feature = features[grouped[c]];
    const auto &[offsets, order] = groups[c];
    py::list bin_ranges = ranges[c];
    // The rows without a value are grouped into the last bin, whose range does not hold them: they
    // are a segment of their own, "Missing", after the bins.
    py::object missing = missing_apart[c] ? np().attr("isnan")(values[c]) : py::object();
    std::vector<py::ssize_t> present;
    std::vector<py::object> members;
    for (py::ssize_t k = 0; k + 1 < offsets.size(); ++k) {
      py::object idx = rows_of(order, offsets, k);
      if (missing) idx = idx[np().attr("logical_not")(missing[idx])];
      if (py::len(idx) > 0) present.push_back(k), members.push_back(idx);
    }
    for (std::size_t g = 0; g < present.size(); ++g) {
      const char *upper = g + 1 == present.size() ? "]" : ")";
      py::str name = py::str(feature) + py::str("-") + py::str(py::int_(g));
      out[name] = record(feature, long(g), bin_ranges[present[g]], upper, members[g]);
    }
    if (missing && py::bool_(missing.attr("any")())) {
      const long g = long(present.size());
      out[py::str(feature) + py::str("-") + py::str(py::int_(g))] =
          record(feature, g, listed(np().attr("nan")), "]", np().attr("flatnonzero")(missing));
    }
  }
}

// "auto": a depth-1 boosted model of the absolute error on the test rows; every feature's segments
// are the intervals of its main effect ([lower, upper), the last closed), empty ones included;
// a feature without a main effect is one segment of all test rows.
void model_segments(py::dict data, py::list features, py::object feature_types, py::object random_state,
                    py::dict out) {
  larray positions = test_positions(data);
  py::object x_test = quib::rows::take_checked(data["x"], positions);
  py::object scores = data.contains("prediction_proba") ? data["prediction_proba"] : data["prediction"];
  py::object y_test = quib::rows::take(data["y"], positions), s_test = quib::rows::take(scores, positions);
  py::object residual = np().attr("abs")(np().attr("asarray")(y_test).attr("reshape")(-1, 1) -
                                         np().attr("asarray")(s_test).attr("reshape")(-1, 1));
  py::object model = G("XGB1Regressor")("feature_names"_a = features, "feature_types"_a = feature_types,
                                        "random_state"_a = random_state);
  model.attr("fit")(x_test, residual.attr("ravel")());
  py::object interpreter = model.attr("parse_model")();
  interpreter.attr("global_interpret")("X"_a = x_test, "y"_a = residual);
  py::dict effects = py::dict(interpreter.attr("effects_"))["1D"];
  // The features with a main effect: their columns and the boundaries of their intervals.
  std::vector<py::ssize_t> with_effect;
  std::vector<py::object> splits;
  for (py::ssize_t j = 0; j < py::ssize_t(features.size()); ++j) {
    if (!effects.contains(features[j])) continue;
    py::object item = effects[features[j]];
    py::object s = np().attr("asarray")(item["splits"], "dtype"_a = np().attr("float64"));
    const std::size_t intervals = py::len(item["values"]);
    if (py::len(s) != intervals + 1) {
      quib::raise("QuibError", py::str(kBadSplits).format(features[j], intervals, py::len(s)).cast<std::string>());
    }
    with_effect.push_back(j);
    splits.push_back(s);
  }
  std::vector<quib::kernels::ValueRange> extremes;
  auto groups = quib::segments::group_columns(quib::rows::columns_at(x_test, with_effect, nullptr, extremes), splits,
                                              false);
  const py::ssize_t n = positions.size();
  std::size_t e = 0;
  for (py::ssize_t j = 0; j < py::ssize_t(features.size()); ++j) {
    py::object feature = features[j];
    if (e == with_effect.size() || with_effect[e] != j) {
      py::object inf = np().attr("inf");
      out[py::str(feature) + py::str("-0")] =
          record(feature, 0, listed(-inf, inf), "]", np().attr("arange")(n), interpreter.attr("intercept_"));
      continue;
    }
    py::list values(effects[feature]["values"]);
    const auto &[offsets, order] = groups[e];
    py::object s = splits[e];
    ++e;
    for (py::ssize_t i = 0; i < py::ssize_t(values.size()); ++i) {
      const char *upper = i + 1 == py::ssize_t(values.size()) ? "]" : ")";
      out[py::str(feature) + py::str("-") + py::str(py::int_(i))] =
          record(feature, long(i), listed(s[py::int_(i)], s[py::int_(i + 1)]), upper, rows_of(order, offsets, i),
                 values[i]);
    }
  }
}

py::dict segments(py::dict data, py::list feature_names, py::object feature_types, py::object method,
                  py::object bins, py::object random_state) {
  py::dict out;
  if (quib::str_eq(method, "uniform") || quib::str_eq(method, "quantile")) {
    bucket_segments(data, feature_names, out, method, bins);
  } else if (quib::str_eq(method, "auto")) {
    model_segments(data, feature_names, feature_types, random_state, out);
  }
  return out;
}

// ---------------------------------------------------------------- scores

// The mean per-row score of every group of test rows (positions among them), in order. The metric
// scores the probabilities when it needs them, else the predictions.
py::object segment_scores(py::dict data, py::object groups, py::object func, bool needs_proba, bool additive) {
  larray positions = test_positions(data);
  py::object y = data["y"];
  py::object scores = needs_proba ? (data.contains("prediction_proba") ? data["prediction_proba"] : none())
                                  : data["prediction"];
  const quib::metrics::NativeMetric *own = quib::metrics::of_function(func, false);
  if (additive && own != nullptr && !scores.is_none()) {
    // The package's own per-row scores: of all test rows at once (natively where the metric has a
    // native row formula), then averaged over every group's rows in one kernel call.
    std::optional<darray> rows;
    if (own->row) rows = quib::rowscore::native_row_scores(*own->row, y, scores, py::len(y), &positions, false);
    py::object loss = rows ? py::object(*rows)
                           : func(quib::rows::take(y, positions), quib::rows::take(scores, positions));
    return quib::segments::group_means(loss, groups);
  }
  // A metric without a per-row form of ours: one call per group, on the group's rows.
  py::object y_test = quib::rows::take(y, positions);
  py::object s_test = scores.is_none() ? scores : quib::rows::take(scores, positions);
  py::list means;
  for (py::handle idx : groups) {
    py::object s = s_test.is_none() ? s_test : py::object(s_test[idx]);
    means.append(np().attr("mean")(func(y_test[idx], s)));
  }
  return np().attr("asarray")(means, "dtype"_a = np().attr("float64"));
}

// ---------------------------------------------------------------- the segment table

// The "Segment" texts of the ranges: an interval [lower, upper) or [lower, upper] with its bounds
// rounded to 4 decimals (halves to even, all bounds in one np.round) and written in the shortest
// form that reads back, integers as they are; a category (a range of one item) as itself, [nan] as
// "Missing" (segment_table names it apart from a category of that name).
py::list segment_texts(const std::vector<py::list> &ranges, const std::vector<py::object> &uppers) {
  py::object integer = np().attr("integer");
  auto integral = [&](py::handle v) {
    return (py::isinstance<py::int_>(v) && !py::isinstance<py::bool_>(v)) || py::isinstance(v, integer);
  };
  py::list bounds;
  for (const py::list &r : ranges) {
    if (r.size() == 2) bounds.append(r[0]), bounds.append(r[1]);
  }
  py::list rounded = np().attr("round")(np().attr("asarray")(bounds, "dtype"_a = np().attr("float64")), 4)
                         .attr("tolist")();
  auto text = [&](py::handle v, py::handle r) { return integral(v) ? py::str(v) : py::repr(r); };
  py::list out;
  std::size_t b = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const py::list &r = ranges[i];
    if (r.size() != 2) {
      const bool nan = py::isinstance<py::float_>(r[0]) && std::isnan(r[0].cast<double>());
      out.append(nan ? py::object(py::str(kMissing)) : py::object(r[0]));
      continue;
    }
    out.append(py::str("[") + text(r[0], rounded[b]) + py::str(", ") + text(r[1], rounded[b + 1]) +
               py::str(uppers[i]));
    b += 2;
  }
  return out;
}

// A category's label by the data set's own list (`labels` is the pipeline's transform_original),
// or the category as it is held when there is no list or the list has no label for it ("").
py::object category_label(py::object labels, py::handle feature, py::handle category) {
  const bool number = py::isinstance(category, py::module_::import("numbers").attr("Real"));
  if (labels.is_none() || !number) return py::reinterpret_borrow<py::object>(category);
  py::tuple answer = labels(feature, np().attr("asarray")(listed(category), "dtype"_a = np().attr("float64")));
  py::object label = np().attr("ravel")(np().attr("asarray")(answer[0], "dtype"_a = "object"))[py::int_(0)];
  if (py::isinstance<py::str>(label) && py::len(label) == 0) return py::reinterpret_borrow<py::object>(category);
  return label;
}

// The ranked table of the segments and the segment name of each of its rows.
py::tuple segment_table(py::dict segments, py::object scores, py::object sign, py::object metric,
                        py::object feature, py::object labels) {
  py::list names, features, ranges, uppers, sizes, values;
  py::ssize_t k = 0;
  for (auto item : segments) {
    names.append(item.first);
    features.append(item.second["feature"]);
    ranges.append(item.second["group_range"]);
    uppers.append(item.second["upper_bound"]);
    sizes.append(item.second["size"]);
    values.append(py::float_(scores[py::int_(k++)].cast<double>()));
  }
  // Worst first: the largest value where smaller is better (sign -1), else the smallest; NaN
  // last either way, ties in the order of the segments.
  py::object key = np().attr("asarray")(values, "dtype"_a = np().attr("float64"));
  if (py::int_(sign).cast<long>() == -1) key = -key;
  py::object order = np().attr("argsort")(key, "kind"_a = "stable");
  std::vector<py::ssize_t> rows;
  for (py::handle o : order) {
    py::ssize_t r = o.cast<py::ssize_t>();
    if (feature.is_none() || quib::py_eq(features[r], feature)) rows.push_back(r);
  }
  if (!feature.is_none() && rows.empty()) quib::raise("QuibError", kNoBinning);
  py::list ids, kept_names, kept_features, kept_sizes, kept_values;
  std::vector<py::list> kept_ranges;
  std::vector<py::object> kept_uppers;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const py::ssize_t r = rows[i];
    ids.append(py::int_(i));
    kept_names.append(names[r]);
    kept_features.append(features[r]);
    kept_ranges.push_back(py::list(ranges[r]));
    kept_uppers.push_back(uppers[r]);
    kept_sizes.append(sizes[r]);
    kept_values.append(values[r]);
  }
  py::list texts = segment_texts(kept_ranges, kept_uppers);
  py::object object = np().attr("dtype")("object");
  py::dict columns;
  columns["Segment ID"] = np().attr("asarray")(ids, "dtype"_a = np().attr("int64"));
  columns["Feature"] = np().attr("asarray")(kept_features, "dtype"_a = object);
  py::object text_column = np().attr("empty")(texts.size(), "dtype"_a = object);
  // The rows without a value are named per feature apart from the segments of its values, so that
  // a category "Missing" and the empty rows are never two segments of one name.
  std::vector<std::size_t> blank;
  py::dict named;  // feature -> the texts of its other segments
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const py::list &r = kept_ranges[i];
    if (r.size() != 2 && py::isinstance<py::float_>(r[0]) && std::isnan(r[0].cast<double>())) {
      blank.push_back(i);
      continue;
    }
    py::object text = r.size() != 2 ? category_label(labels, kept_features[i], texts[i]) : py::object(texts[i]);
    text_column[py::int_(i)] = text;
    if (!named.contains(kept_features[i])) named[kept_features[i]] = py::list();
    named[kept_features[i]].cast<py::list>().append(text);
  }
  for (std::size_t i : blank) {
    text_column[py::int_(i)] = quib::plots::missing_label(named.contains(kept_features[i]) ? py::object(named[kept_features[i]])
                                                                                           : py::object(py::list()));
  }
  columns["Segment"] = text_column;
  columns["Size"] = np().attr("asarray")(kept_sizes, "dtype"_a = np().attr("int64"));
  columns[metric] = np().attr("asarray")(kept_values, "dtype"_a = np().attr("float64"));
  return py::make_tuple(G("pd").attr("DataFrame")(columns), np().attr("asarray")(kept_names));
}

// ---------------------------------------------------------------- the rule of a segment

// Positions of the rows of x inside one segment: lower <= v < upper, or <= upper when closed; a
// category is the box [c, c]. With `within`, only those rows are looked at (their column gathered
// once, natively) and the ones inside are returned as np.intersect1d(within, rows) would give them:
// ascending and unique (positions that are already so, as the data's own are, are only filtered).
py::object segment_rows(py::object x, py::ssize_t column, py::object group_range, py::object upper_bound,
                        py::object within) {
  py::list bounds(group_range);
  std::optional<larray> positions;
  if (!within.is_none()) positions = quib::rows::valid_positions(within, py::len(x));
  darray values = quib::rows::column_at(x, column, positions ? &*positions : nullptr);
  const bool category = bounds.size() == 1;
  if (category && py::isinstance<py::float_>(bounds[0]) && std::isnan(bounds[0].cast<double>())) {
    // The segment of the rows without a value.
    py::object local = np().attr("flatnonzero")(np().attr("isnan")(values));
    if (!positions) return local;
    return np().attr("unique")(quib::rows::positions_at(*positions, local.cast<larray>()));
  }
  py::object lower = np().attr("asarray")(listed(bounds[0]), "dtype"_a = np().attr("float64"));
  py::object upper = category ? lower : np().attr("asarray")(listed(bounds[1]), "dtype"_a = np().attr("float64"));
  py::object closed = np().attr("asarray")(listed(py::bool_(category || quib::str_eq(upper_bound, "]"))));
  py::tuple members = quib::boxes::box_members(values, lower, upper, closed, none(), none(), none(), none());
  if (!positions) return members[1];
  larray local = members[1].cast<larray>();
  larray rows = quib::rows::positions_at(*positions, local);
  const std::int64_t *p = positions->data();
  const py::ssize_t count = positions->size();
  bool ascending = true;
  for (py::ssize_t r = 1; r < count && ascending; ++r) ascending = p[r - 1] < p[r];
  if (ascending) return rows;
  return np().attr("unique")(rows);
}

}  // namespace

PYBIND11_MODULE(segmentation, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, quib::link::models::xgb1::XGB1Regressor);
  quib::import_from(m, quib::link::bucketing::Bucketing);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  m.def("segments", &segments, py::arg("data"), py::arg("feature_names"), py::arg("feature_types"),
        py::arg("method") = "uniform", py::arg("bins") = 5, py::arg("random_state") = none,
        R"doc(The segments of the test rows of a data dictionary along every feature of ``feature_names``.

``method`` "uniform" or "quantile": ``bins`` bins of each numerical feature's test values cut by
``Bucketing`` (the groups present, numbered in value order; the rows without a value one more
segment after them, of range [nan]), one segment per category of a categorical one (NaN last).
"auto": the intervals of the main effects of a depth-1 boosted model of the absolute error on the
test rows (``feature_types`` and ``random_state`` go to the model);
a feature without a main effect is one segment of all test rows. Any other method gives no segment.
Returns the segments as a dict from "<feature>-<group_id>" to the segment record.)doc");
  m.def("segment_scores", &segment_scores, py::arg("data"), py::arg("groups"), py::arg("func"),
        py::arg("needs_proba") = false, py::arg("additive") = false,
        R"doc(The score of every group of test rows (arrays of positions among the test rows), in order.

``func``, ``needs_proba`` and ``additive`` are those of ``get_scoring_metric(metric, average=False)``:
an additive metric is the mean of its per-row scores over the group's rows, computed for all groups
at once; any other metric is called once per group, as np.mean(func(y, scores)). The metric scores
"prediction_proba" when it needs probabilities, else "prediction". An empty group scores NaN.)doc");
  m.def("segment_table", &segment_table, py::arg("segments"), py::arg("scores"), py::arg("sign"), py::arg("metric"),
        py::arg("feature") = none, py::arg("labels") = none,
        R"doc(The ranked table of the segments, worst first, and the segment name of each of its rows.

``scores`` holds one score per segment, in the order of ``segments``; ``sign`` is -1 where smaller
is better. The table has the columns "Segment ID", "Feature", "Segment" (the range as text), "Size"
and ``metric``; NaN scores come last, ties in the order of the segments. With ``feature`` only the
segments of that feature are kept, and a feature without segments raises a QuibError. With
``labels``, the pipeline's ``transform_original``, a category reads as its name in the data set's
category list.)doc");
  m.def("segment_rows", &segment_rows, py::arg("x"), py::arg("column"), py::arg("group_range"),
        py::arg("upper_bound"), py::arg("within") = none,
        R"doc(Positions of the rows of the table ``x`` whose column ``column`` falls inside a segment.

The rule of the segment record: lower <= v < upper for an open interval (``upper_bound`` ")"),
lower <= v <= upper for a closed one ("]"), v == c for a category [c], a missing v (NaN) for
[nan]. With ``within`` (row positions) only those rows are looked at: the result is
np.intersect1d(within, rows), without evaluating the rule on the other rows.)doc");
}
