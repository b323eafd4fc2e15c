// The row set kit: the rows of one data set (training or test) as the region searches of the
// diagnosers read them, and the cuts that a fitted object makes only when they are first read.
//
// Layers: kernels < boundaries < kits (this header). A row set gathers its columns and rows
// through the row boundary (quib/rows_py.hpp) and finds an interval's rows through the box
// membership boundary (quib/boxes_py.hpp); it calls no kernel itself. The region search kit
// (quib/kit/regionsearch/) builds on it.
//
// A diagnoser cuts its data into the training and the test rows before it searches them. Most of
// what a cut copies is never read: a search reads one or two feature columns and scores a few
// arrays. A RowSet keeps the whole data with the positions of the set's rows, so that each array
// is gathered (natively) only when and where it is read; a RowSet over a set's own arrays reads
// them as they are.
#pragma once

#include <quib/boxes_py.hpp>
#include <quib/kernels/rows.hpp>
#include <quib/pooled.hpp>
#include <quib/py.hpp>
#include <quib/rows_py.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quib::rowset {
namespace py = pybind11;

// A numpy array of float64 values; a two-dimensional one (a table of floats).
inline bool float_array(py::handle a) {
  return py::isinstance<py::array>(a) && py::reinterpret_borrow<py::array>(a).dtype().is(py::dtype::of<double>());
}
inline bool float_table(py::handle a) { return float_array(a) && py::reinterpret_borrow<py::array>(a).ndim() == 2; }

void defer_cut(py::handle obj, const char *name, py::object a, const larray &idx);

// Columns of a table of floats, each gathered whole once for the sets of its rows that share it:
// one pass down the table, which reads every row in order, then each set's values picked from
// the column, costs less than reading the table again at each set's scattered rows.
struct TableColumns {
  py::object x;
  std::vector<std::pair<py::ssize_t, darray>> columns;

  explicit TableColumns(py::object table) : x(std::move(table)) {}
  darray column(py::ssize_t j) {
    for (const auto &c : columns) {
      if (c.first == j) return c.second;
    }
    darray values = rows::column_at(x, j, nullptr);
    columns.emplace_back(j, values);
    return values;
  }

  // Gathers the columns `cols` not gathered yet in one pass down the table.
  void gather(const std::vector<py::ssize_t> &cols) {
    std::vector<py::ssize_t> missing;
    for (py::ssize_t j : cols) {
      bool have = false;
      for (const auto &c : columns) have = have || c.first == j;
      if (!have && std::find(missing.begin(), missing.end(), j) == missing.end()) missing.push_back(j);
    }
    if (missing.size() < 2) return;  // one column costs one pass either way
    std::vector<kernels::ValueRange> ranges;
    std::vector<darray> values = rows::columns_at(x, missing, nullptr, ranges);
    for (std::size_t c = 0; c < missing.size(); ++c) columns.emplace_back(missing[c], values[c]);
  }
};

struct RowSet {
  py::object x, y, pred, w;  // pred and w may be None
  larray idx;                // positions of the set's rows in x, y, pred and w, checked; unused when `all`
  bool all = true;

  // The set's own arrays, read as they are.
  static RowSet whole(py::object x, py::object y, py::object pred, py::object w) {
    RowSet s;
    s.x = std::move(x), s.y = std::move(y), s.pred = std::move(pred), s.w = std::move(w);
    return s;
  }

  // The rows at `positions` of the whole data; the positions are checked against its rows once:
  // here, unless `smallest` is given, which says that they were bounded against these rows
  // already and is their smallest (negative ones are then resolved here without a second bound).
  // Sets of one table of floats may share its gathered columns.
  static RowSet subset(py::object x, py::object y, py::object pred, py::object w, py::handle positions,
                       std::shared_ptr<TableColumns> shared = nullptr,
                       std::optional<std::int64_t> smallest = std::nullopt) {
    RowSet s = whole(std::move(x), std::move(y), std::move(pred), std::move(w));
    s.idx = smallest ? rows::resolved_positions(positions, py::len(s.x), *smallest)
                     : rows::valid_positions(positions, py::len(s.x));
    s.all = false;
    if (shared && float_table(s.x) && shared->x.is(s.x)) s.table_ = std::move(shared);
    return s;
  }

  py::ssize_t size() const { return all ? py::ssize_t(py::len(x)) : idx.size(); }

  // a at the set's rows (a[idx], gathered natively where it can be), a itself for a whole set;
  // None stays None.
  py::object cut(py::handle a) const {
    if (a.is_none() || all) return py::reinterpret_borrow<py::object>(a);
    return take(a, idx);
  }

  // Positions in the arrays of the rows `local` of the set (positions among its rows, checked).
  larray positions(const larray &local) const {
    if (all) return local;
    return rows::positions_at(idx, local);
  }

  // a at the rows `local` of the set; None stays None.
  py::object at(py::handle a, const larray &local) const {
    if (a.is_none()) return py::none();
    return take(a, positions(local));
  }

  // Sets obj.<name> to a at the set's rows; with `later`, for rows of the whole data, the rows
  // are cut when the attribute is first read (see defer_cut).
  void keep(py::handle obj, const char *name, py::object a, bool later) const {
    if (later && !all && py::isinstance<py::array>(a) && py::len(a) == py::len(x)) {
      defer_cut(obj, name, std::move(a), idx);
    } else {
      obj.attr(name) = cut(a);
    }
  }

  // Column j of the feature rows of the set, as contiguous floats, gathered on first use with its
  // extremes (range(j)); the arrays are shared by every reader and only read.
  darray column(py::handle j) const { return gathered(j.cast<py::ssize_t>()).values; }

  // Gathers the columns `cols` (positions, a Python sequence) that are not gathered yet together,
  // in one pass down the feature rows, for a reader that needs them all (a two-feature search).
  void gather(py::handle cols) const {
    if (!float_table(x)) return;
    std::vector<py::ssize_t> missing;
    for (py::handle h : cols) {
      const py::ssize_t j = h.cast<py::ssize_t>();
      bool have = false;
      for (const auto &c : columns_) have = have || c.j == j;
      if (!have && std::find(missing.begin(), missing.end(), j) == missing.end()) missing.push_back(j);
    }
    if (missing.size() < 2) return;  // one column costs one pass either way
    if (table_) {
      table_->gather(missing);
      return;  // each set then picks its rows from the shared columns
    }
    std::vector<kernels::ValueRange> ranges;
    std::vector<darray> values = rows::columns_at(x, missing, all ? nullptr : &idx, ranges);
    for (std::size_t c = 0; c < missing.size(); ++c) columns_.push_back({missing[c], values[c], ranges[c]});
  }
  kernels::ValueRange range(py::handle j) const { return gathered(j.cast<py::ssize_t>()).range; }

  // Gathers the first two of the columns `cols` (the searched ones) for both sets of a fit in one
  // pass down their shared table, when neither holds them yet and the positions of each ascend;
  // else each set gathers them on its own, as gather does.
  static void gather_both(const RowSet &a, const RowSet &b, py::handle cols) {
    std::vector<py::ssize_t> wanted;
    for (py::handle h : cols) {
      if (wanted.size() == 2) break;
      const py::ssize_t j = h.cast<py::ssize_t>();
      if (std::find(wanted.begin(), wanted.end(), j) == wanted.end()) wanted.push_back(j);
    }
    const bool shared = !a.all && !b.all && a.table_ && a.table_ == b.table_ && a.columns_.empty() &&
                        b.columns_.empty() && !wanted.empty();
    if (shared) {
      std::vector<std::vector<kernels::ValueRange>> ranges;
      auto values = rows::columns_at_sets(a.x, wanted, {&a.idx, &b.idx}, ranges);
      if (!values.empty()) {
        for (std::size_t c = 0; c < wanted.size(); ++c) {
          a.columns_.push_back({wanted[c], values[0][c], ranges[0][c]});
          b.columns_.push_back({wanted[c], values[1][c], ranges[1][c]});
        }
        return;
      }
    }
    a.gather(cols);
    b.gather(cols);
  }

  // The set's rows whose value in column j lies in [lb, ub), or [lb, ub] when closed: positions
  // among its rows, ascending, found once for every reader of the fit (the search that scores an
  // interval and the recount of the region it became).
  larray members(py::handle j, double lb, double ub, bool closed) const {
    const py::ssize_t k = j.cast<py::ssize_t>();
    for (const auto &m : members_) {
      if (m.j == k && m.lb == lb && m.ub == ub && m.closed == closed) return m.rows;
    }
    larray rows = boxes::interval_members(column(j), lb, ub, closed);
    members_.push_back({k, lb, ub, closed, rows});
    return rows;
  }

 private:
  // The positions were checked against the rows of x: an array of another length is left to
  // numpy, which checks them against its own.
  py::object take(py::handle a, const larray &p) const {
    if (py::len(a) != py::len(x)) return a[p];
    return rows::take_checked(a, p);
  }

  struct Gathered {
    py::ssize_t j;
    darray values;
    kernels::ValueRange range;
  };

  const Gathered &gathered(py::ssize_t j) const {
    for (const auto &c : columns_) {
      if (c.j == j) return c;
    }
    Gathered c{j, darray(), {}};
    c.values = table_ ? rows::values_at(table_->column(j), idx, &c.range)
                      : rows::column_at(x, j, all ? nullptr : &idx, &c.range);
    columns_.push_back(std::move(c));
    return columns_.back();
  }

  struct Members {
    py::ssize_t j;
    double lb, ub;
    bool closed;
    larray rows;
  };

  mutable std::vector<Gathered> columns_;
  mutable std::vector<Members> members_;
  std::shared_ptr<TableColumns> table_;
};

// The smallest of the positions `positions` when the base diagnoser bounded this very array
// against `rows` rows in the fit under way: it records (rows, {name: (positions, smallest)}) as
// `_checked_rows`. Nothing otherwise (other positions, another length, no record), and the row
// set then bounds them itself.
inline std::optional<std::int64_t> checked_smallest(py::handle diagnoser, const char *name, py::handle positions,
                                                    py::ssize_t rows) {
  py::dict d = diagnoser.attr("__dict__");
  if (!d.contains("_checked_rows") || !larray::check_(positions)) return std::nullopt;
  py::object record = d["_checked_rows"];
  if (!py::isinstance<py::tuple>(record) || py::len(record) != 2) return std::nullopt;
  py::tuple r = record;
  if (!py::isinstance<py::int_>(r[0]) || r[0].cast<py::ssize_t>() != rows || !py::isinstance<py::dict>(r[1])) {
    return std::nullopt;
  }
  py::dict sets = r[1];
  if (!sets.contains(name)) return std::nullopt;
  py::object entry = sets[name];
  if (!py::isinstance<py::tuple>(entry) || py::len(entry) != 2) return std::nullopt;
  py::tuple e = entry;
  if (py::object(e[0]).ptr() != positions.ptr() || py::reinterpret_borrow<py::array>(positions).ndim() != 1 ||
      !py::isinstance<py::int_>(e[1])) {
    return std::nullopt;
  }
  return e[1].cast<std::int64_t>();
}

// Arrays that a fitted object keeps for its views but that its fit reads only in part (the
// feature rows of a set, of which a search reads one or two columns) are cut when first read:
// defer_cut records where their rows come from instead of setting the attribute; the class's
// __getattr__ (read_deferred) then cuts them, sets the attribute as fit would have set it, and
// forgets the record; its __getstate__ (state_of) cuts whatever is left, so that copies and
// pickles hold the arrays themselves.
inline const char *deferred_key() { return "_deferred_cuts"; }

// Forgets the cuts a previous fit left pending.
inline void drop_deferred(py::handle obj) {
  py::dict d = obj.attr("__dict__");
  if (d.contains(deferred_key())) d.attr("pop")(deferred_key());
}

// obj.<name> will be a[idx], cut when first read; the positions must be checked against the rows
// of a.
inline void defer_cut(py::handle obj, const char *name, py::object a, const larray &idx) {
  py::dict d = obj.attr("__dict__");
  if (d.contains(name)) d.attr("pop")(name);
  if (!d.contains(deferred_key())) d[deferred_key()] = py::dict();
  py::dict pending = d[deferred_key()];
  pending[name] = py::make_tuple(std::move(a), idx);
}

// The __getattr__ of a class whose objects defer cuts: called only for an attribute that is not
// set, it cuts a pending one, else fails as attribute lookup does.
inline py::object read_deferred(py::object self, py::str name) {
  py::dict d = self.attr("__dict__");
  if (d.contains(deferred_key())) {
    py::dict pending = d[deferred_key()];
    if (pending.contains(name)) {
      py::tuple cut = pending[name];
      py::object a = cut[0];
      larray idx = cut[1].cast<larray>();
      py::object value = rows::take_checked(a, idx);
      d[name] = value;
      pending.attr("pop")(name);
      if (py::len(pending) == 0) d.attr("pop")(deferred_key());
      return value;
    }
  }
  throw py::attribute_error(py::str("'{}' object has no attribute '{}'")
                                .format(py::type::handle_of(self).attr("__name__"), name)
                                .cast<std::string>());
}

// The __getstate__ of such a class: its attributes with every pending cut made.
inline py::dict state_of(py::object self) {
  py::dict d = self.attr("__dict__");
  if (d.contains(deferred_key())) {
    py::list names = py::list(py::dict(d[deferred_key()]).attr("keys")());
    for (py::handle name : names) read_deferred(self, py::reinterpret_borrow<py::str>(name));
  }
  return py::dict(self.attr("__dict__"));
}

}  // namespace quib::rowset
