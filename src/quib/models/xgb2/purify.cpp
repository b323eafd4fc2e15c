// quib.models.xgb2.purify: functional-ANOVA purification of effect tables. purifymd moves the
// density-weighted line means of a table, axis after axis, into one marginal per axis until every
// line is balanced; purify_interactions purifies every interaction of a model that way and adds
// each marginal into the lower-order effect over the remaining features, on a grid refined to
// hold both, so that the sum of all effects is unchanged.
#include <quib/args.hpp>
#include <quib/effecttable_py.hpp>
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

// A table whose line means stop shrinking above tol (values of large magnitude against a small
// tol) would be swept for ever; after this many sweeps purifymd warns and returns.
constexpr long kMaxSweeps = 1000;

const char *kNotArray = "%s must be a numpy array.";
const char *kNotFloat = "%s must hold floating-point numbers.";
const char *kReadOnly = "%s is read-only: purification changes it in place.";
const char *kItemNotDict = "Effect item '{}' of {} must be a dictionary.";
const char *kNameNotText = "Each item of feature_names must be a name (text), not {!r}.";
const char *kItemKey = "Effect item '{}' has no '{}': every item holds 'values', 'split_unique_list' and 'fidx'.";
const char *kItemColumns =
    "Effect item '{}': fidx {} must hold column positions from 0 to {} (excluded), one per name of feature_names.";
const char *kItemShape =
    "Effect item '{}': its values table must have one axis per feature of fidx, each one cell fewer than its edges.";
const char *kItemEdges = "Effect item '{}': its cell edges must be non-decreasing numbers without NaN.";
const char *kNotFinite = "The table could not be balanced: its line means are not finite.";
const char *kStopped =
    "Purification stopped after %d sweeps with a largest line mean of %r, not below tol=%r; the table is balanced "
    "only that far.";

using quib::np;

py::str percent_format(const char *text, py::tuple args) { return py::str(text).attr("__mod__")(args); }

// ---------------------------------------------------------------- arrays the kernels change in place

// An array changed in place through a float64, C-ordered working array: the array itself when it
// is one already, otherwise a copy written back by done().
struct Work {
  py::object original, work;
  void done() const {
    if (!work.is(original)) np().attr("copyto")(original, work);
  }
};

[[noreturn]] void not_array(const char *what) {
  quib::raise(quib::builtins("TypeError"), percent_format(kNotArray, py::make_tuple(what)));
}

Work prepare(py::object a, const char *what) {
  if (!py::isinstance(a, np().attr("ndarray"))) not_array(what);
  const std::string kind = py::str(a.attr("dtype").attr("kind"));
  if (kind == "i" || kind == "u" || kind == "b") {
    // Floating-point results cannot go into an integer table: numpy's own casting error says so.
    np().attr("subtract")(a, np().attr("float64")(0.0), "out"_a = a);
  }
  if (kind != "f") quib::raise(quib::builtins("TypeError"), percent_format(kNotFloat, py::make_tuple(what)));
  if (!py::bool_(a.attr("flags").attr("writeable"))) {
    quib::raise(quib::builtins("ValueError"), percent_format(kReadOnly, py::make_tuple(what)));
  }
  const bool ready = py::str(a.attr("dtype").attr("str")).cast<std::string>() == "<f8" &&
                     py::bool_(a.attr("flags").attr("c_contiguous"));
  return {a, ready ? a : a.attr("astype")(np().attr("float64"), "order"_a = "C")};
}

// Zero marginals of a table: entry i has the table's shape without axis i (a zero-dimensional
// array for a table of one axis).
py::list zero_marginals(py::object mat, py::object dtype) {
  py::list margs;
  py::tuple shape = mat.attr("shape");
  for (size_t i = 0; i < py::len(shape); ++i) {
    py::list rest;
    for (size_t d = 0; d < py::len(shape); ++d)
      if (d != i) rest.append(shape[d]);
    margs.append(np().attr("zeros")(py::tuple(rest), "dtype"_a = dtype));
  }
  return margs;
}

// ---------------------------------------------------------------- one table

py::tuple purifymd_once(py::object mat, py::object marg_int_list, py::object densities) {
  Work table = prepare(mat, "The table mat");
  quib::args::check(quib::args::listing(), marg_int_list, "marg_int_list", true);
  if (py::len(marg_int_list) == 0) marg_int_list = zero_marginals(mat, mat.attr("dtype"));
  std::vector<Work> margs;
  py::list work_margs;
  for (py::handle m : marg_int_list) {
    margs.push_back(prepare(py::reinterpret_borrow<py::object>(m), "A marginal of marg_int_list"));
    work_margs.append(margs.back().work);
  }
  quib::effecttable::sweep(table.work, work_margs, densities);
  table.done();
  for (const Work &m : margs) m.done();
  return py::make_tuple(marg_int_list, mat);
}

double check_md(py::object mat, py::object densities) {
  if (!py::isinstance(mat, np().attr("ndarray"))) not_array("The table mat");
  return quib::effecttable::check(mat, densities);
}

// The settings of a purification, refused by name (a cast error would not say which was wrong).
double tolerance(py::handle tol) {
  quib::args::check(quib::args::at_least_zero(), tol, "tol", true);
  return quib::args::as_real(tol);
}

py::tuple purifymd(py::object mat, py::object densities, py::object tol_given, py::object verbose_given,
                   py::object max_sweeps_given) {
  namespace args = quib::args;
  const double tol = tolerance(tol_given);
  args::check(args::flag(), verbose_given, "verbose", true);
  args::check(args::positive_int(), max_sweeps_given, "max_sweeps", true);
  const bool verbose = py::bool_(verbose_given);
  const long max_sweeps = py::int_(max_sweeps_given).cast<long>();
  Work table = prepare(mat, "The table mat");
  py::list margs = zero_marginals(mat, np().attr("float64"));
  py::tuple outcome = quib::effecttable::purify(table.work, margs, densities, tol, max_sweeps);
  table.done();
  py::list measures = outcome[0];
  if (verbose) {
    for (py::handle m : measures) quib::builtins("print")(m);
  }
  py::object dtype = mat.attr("dtype");
  py::list result;
  for (py::handle m : margs) result.append(m.attr("astype")(dtype, "copy"_a = false));
  if (!py::bool_(outcome[1])) {
    py::object last = measures[py::len(measures) - 1];
    if (!std::isfinite(last.cast<double>())) quib::raise(quib::builtins("ValueError"), kNotFinite);
    quib::load(quib::link::utils::warn)(percent_format(kStopped, py::make_tuple(py::len(measures) - 1, last, tol)),
                                        quib::builtins("RuntimeWarning"));
  }
  return py::make_tuple(result, mat);
}

// ---------------------------------------------------------------- interactions into lower-order effects

py::list names_without(py::list names, size_t skip) {
  py::list rest;
  for (size_t i = 0; i < py::len(names); ++i)
    if (i != skip) rest.append(names[i]);
  return rest;
}

py::object inner(py::handle edges) { return edges[py::slice(1, -1, 1)]; }

// Where the cells of `edges` start on the refined grid `fine` (both share the outer bounds):
// [0, digitize(inner edges, inner fine edges), cells of fine].
py::object cell_map(py::object edges, py::object fine) {
  py::object inner_fine = inner(fine);
  py::object mid = np().attr("digitize")(inner(edges), "bins"_a = inner_fine);
  return np().attr("concatenate")(py::make_tuple(py::make_tuple(0), mid, py::make_tuple(py::len(inner_fine) + 1)));
}

py::object refined(py::object table, py::object map, long axis) {
  return np().attr("repeat")(table, np().attr("diff")(map), "axis"_a = axis);
}

py::object cell_counts(py::object x, py::list fidx, py::list edges) {
  return quib::effecttable::counts(x, np().attr("asarray")(fidx, "dtype"_a = "int64"), edges);
}

void merge_into_child(py::dict child, py::object marginal, py::list parent_edges, py::object x, py::list fidx_sub,
                      bool weighted) {
  py::object child_values = child["values"];
  py::list child_edges(child["split_unique_list"]);
  py::list fine;
  for (size_t d = 0; d < py::len(parent_edges); ++d) {
    fine.append(np().attr("unique")(np().attr("hstack")(py::make_tuple(parent_edges[d], child_edges[d]))));
  }
  py::object child_new = child_values, parent_new = marginal;
  for (size_t d = 0; d < py::len(fine); ++d) {
    child_new = refined(child_new, cell_map(child_edges[d], fine[d]), long(d));
    parent_new = refined(parent_new, cell_map(parent_edges[d], fine[d]), long(d));
  }
  child["density"] = weighted ? cell_counts(x, fidx_sub, fine) : py::object(py::none());
  child["split_unique_list"] = fine;
  child["values"] = child_new + parent_new;
}

// An effect item the purification reads: its keys, column positions among the features, and a
// values table with one axis per feature, each one cell fewer than its edges. Items are checked
// before any is purified, so that a refused call writes nothing back.
void check_item(const char *argument, py::handle name, py::handle item, size_t n_features) {
  if (!py::isinstance<py::dict>(item)) {
    quib::raise(quib::builtins("ValueError"), py::str(kItemNotDict).format(name, argument));
  }
  py::dict entry = py::reinterpret_borrow<py::dict>(item);
  for (const char *key : {"values", "split_unique_list", "fidx"}) {
    if (!entry.contains(key)) quib::raise(quib::builtins("ValueError"), py::str(kItemKey).format(name, key));
  }
  quib::args::check(quib::args::listing(), entry["fidx"], "fidx", true);
  py::list fidx(entry["fidx"]);
  for (py::handle item_j : fidx) {
    py::object j = py::reinterpret_borrow<py::object>(item_j);
    const bool position = quib::args::integral(j) && py::int_(j) >= py::int_(0) && py::int_(j) < py::int_(n_features);
    if (!position) quib::raise(quib::builtins("ValueError"), py::str(kItemColumns).format(name, entry["fidx"], n_features));
  }
  py::object values = entry["values"];
  quib::args::check(quib::args::listing(), entry["split_unique_list"], "split_unique_list", true);
  py::list edges(entry["split_unique_list"]);
  bool fits = py::isinstance(values, np().attr("ndarray")) && py::len(edges) == py::len(fidx) &&
              py::len(values.attr("shape")) == py::len(fidx);
  for (size_t d = 0; fits && d < py::len(edges); ++d) {
    fits = quib::args::refusal(quib::args::listing(), edges[d], "edges").empty() &&
           py::int_(values.attr("shape")[py::int_(d)]).cast<long>() + 1 == long(py::len(edges[d]));
  }
  if (!fits) quib::raise(quib::builtins("ValueError"), py::str(kItemShape).format(name));
  for (py::handle e : edges) {
    py::object axis = np().attr("asarray")(e, "dtype"_a = "float64");
    bool sorted = !py::bool_(np().attr("isnan")(axis).attr("any")()) &&
                  py::bool_(np().attr("all")(np().attr("diff")(axis).attr("__ge__")(0)));
    if (!sorted) quib::raise(quib::builtins("ValueError"), py::str(kItemEdges).format(name));
  }
}

const char *kNotItems = "{} must be a dict of items by name, not {!r}.";

py::object purify_interactions(py::object x, py::object parent_items, py::object child_items,
                               py::object weighted_given, py::object feature_names, py::object feature_types,
                               py::object tol_given, py::object n_jobs) {
  namespace args = quib::args;
  for (auto [name, items] : {std::pair<const char *, py::handle>{"parent_item_all", parent_items},
                             std::pair<const char *, py::handle>{"child_item_all", child_items}}) {
    if (!py::isinstance<py::dict>(items)) quib::raise("QuibError", py::str(kNotItems).format(name, items));
  }
  py::dict parent_item_all(parent_items), child_item_all(child_items);
  args::check(args::flag(), weighted_given, "weighted_purification", true);
  const bool weighted_purification = py::bool_(weighted_given);
  const double tol = tolerance(tol_given);
  args::check(args::int_at_least(-1), n_jobs, "n_jobs", true);
  args::check(args::listing(), feature_names, "feature_names", true);
  const size_t n_features = py::len(feature_names);
  // Weighted purification counts the rows of x in every cell: one column per feature.
  if (weighted_purification) args::one_per_column(feature_names, "feature names", args::table_columns(x));
  // The children are named by joining feature names, and typed by them: one text and one type per feature.
  for (py::handle f : feature_names) {
    if (!py::isinstance<py::str>(f)) quib::raise("QuibError", py::str(kNameNotText).format(f));
  }
  quib::args::check(quib::args::names(py::make_tuple("numerical", "categorical")), feature_types, "feature_types",
                    true);
  args::one_per_column(feature_types, "feature types", static_cast<py::ssize_t>(n_features));
  for (auto kv : parent_item_all) check_item("parent_item_all", kv.first, kv.second, n_features);
  for (auto kv : child_item_all) check_item("child_item_all", kv.first, kv.second, n_features);
  py::module_ joblib = py::module_::import("joblib");
  py::object Parallel = joblib.attr("Parallel"), delayed = joblib.attr("delayed");
  py::object cpus = joblib.attr("cpu_count")();
  py::object workers = quib::py_eq(n_jobs, py::int_(-1)) ? cpus : quib::builtins("min")(py::int_(n_jobs), cpus);

  // Each task purifies its own copy of a parent's table. The kernel runs without the GIL, so the
  // tasks run side by side on joblib's threads (a C++ function cannot be sent to worker processes).
  py::cpp_function task([tol](py::dict parent) -> py::tuple {
    py::object values = py::module_::import("copy").attr("copy")(parent["values"]);
    py::object dens = parent.contains("density") ? py::object(parent["density"]) : py::object(py::none());
    return purifymd(values, dens, py::float_(tol), py::bool_(false), py::int_(kMaxSweeps));
  });
  py::list calls;
  for (auto kv : parent_item_all) calls.append(delayed(task)(kv.second));
  // Only a pool that cannot start (a worker count it refuses) falls back to one worker; errors of
  // the tasks themselves reach the caller.
  py::object pool;
  try {
    pool = Parallel("n_jobs"_a = workers, "verbose"_a = 0, "backend"_a = "threading");
    pool.attr("__enter__")();
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;
    pool = Parallel("n_jobs"_a = 1, "verbose"_a = 0);
    pool.attr("__enter__")();
  }
  py::list res;
  try {
    res = pool(calls);
  } catch (...) {
    pool.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  pool.attr("__exit__")(py::none(), py::none(), py::none());

  size_t k = 0;
  for (auto kv : parent_item_all) {
    py::dict parent = py::reinterpret_borrow<py::dict>(kv.second);
    py::tuple pair = res[k++];
    py::list margs = pair[0];
    py::list split_unique_list(parent["split_unique_list"]);
    py::list fidx(parent["fidx"]);
    parent["values"] = pair[1];
    for (size_t i = 0; i < py::len(fidx); ++i) {
      // A child is named by its features in column order, the order of its table's axes.
      py::list fidx_sub = quib::builtins("sorted")(quib::builtins("set")(names_without(fidx, i)));
      py::list others;
      for (py::handle j : fidx_sub) others.append(feature_names[j]);
      py::str key_sub = py::str(" x ").attr("join")(others);
      py::list parent_edges = names_without(split_unique_list, i);
      py::object marginal = margs[i];
      if (child_item_all.contains(key_sub)) {
        merge_into_child(child_item_all[key_sub], marginal, parent_edges, x, fidx_sub, weighted_purification);
        continue;
      }
      py::dict child;
      child["fidx"] = py::tuple(fidx_sub);
      child["type"] = py::len(fidx_sub) < 2 ? py::object(feature_types[fidx_sub[0]]) : py::object(py::str("pairwise"));
      child["density"] = weighted_purification ? cell_counts(x, fidx_sub, parent_edges) : py::object(py::none());
      child["values"] = marginal;
      child["split_unique_list"] = parent_edges;
      child_item_all[key_sub] = child;
    }
  }
  return py::none();
}

}  // namespace

PYBIND11_MODULE(purify, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "copy", "copy");
  quib::import_from(m, quib::link::exceptions::QuibError);
  py::object none = py::none();
  quib::def_function(m, "purifymd_once", &purifymd_once, py::arg("mat"), py::arg("marg_int_list"),
                     py::arg("densities") = none,
                     "One sweep over the axes of mat, in place: each line's weighted mean moves into the marginal of "
                     "its axis. An empty marginal list is replaced by zero marginals. Returns (marginals, mat).");
  quib::def_function(m, "check_md", &check_md, py::arg("mat"), py::arg("densities") = none,
                     "The largest absolute weighted line mean of mat over all axes; NaN when a line mean is NaN.");
  quib::def_function(m, "purifymd", &purifymd, py::arg("mat"), py::arg("densities") = none, py::arg("tol") = 1e-05,
                     py::arg("verbose") = false, py::arg("max_sweeps") = kMaxSweeps,
                     "Purify mat in place until every weighted line mean is below tol (at most max_sweeps sweeps, "
                     "then a RuntimeWarning). Returns (marginals, mat).");
  quib::def_function(m, "purify_interactions", &purify_interactions, py::arg("x"), py::arg("parent_item_all"),
                     py::arg("child_item_all"), py::arg("weighted_purification"), py::arg("feature_names"),
                     py::arg("feature_types"), py::arg("tol") = 0.001, py::arg("n_jobs") = -1,
                     "Purify every interaction item in place and add its marginals into the lower-order items.");
}
