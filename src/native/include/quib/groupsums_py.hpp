// The Python boundary of the group-sum kernels of the fairness metrics: the per-pair, per-segment
// membership totals of the ratio metrics (adverse impact, precision, recall) and the moments of the
// standardized mean difference, every pair in one call. The fairness engine computes its metrics
// from them, and a sweep over decision thresholds calls them once per threshold with that
// threshold's outcome.
//
//   ratio_sums(kind, favorable, outcome, positive, codes, nseg, references, protecteds)
//       -> (sums of shape (pairs, nseg, 4): protected and reference totals over the numerator
//           rows, then over the denominator rows; counts of shape (nseg,): denominator rows)
//   smd_moments(outcome, codes, nseg, references, protecteds)
//       -> (sums of shape (pairs, nseg, 4): protected total, reference total, sum of outcome x
//           protected, sum of outcome x reference; spread (nseg,): standard deviation of the
//           outcome, ddof 1, NaN below two values; counts (nseg,): rows)
//
// `codes` is None (every row in one segment; nseg is then 1) or one int64 code per row: negative
// for a row in no segment, else below nseg (an IndexError otherwise, never a read). `references`
// and `protecteds` are sequences of equally many groups, each either a one-dimensional array of
// numbers as long as the outcome, or a member list: a tuple (rows, values) of the rows whose value
// is not 0, ascending integers below the outcome's length, and their values. A group object given
// for several pairs is summed once. The kernels run without the GIL; see quib/kernels/groupsums.hpp
// for the sums.
//
// Layers: kernels < boundaries (this header) < kits. Arrays are checked by quib/arrays.hpp.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/groupsums.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace quib::groupsums {
namespace py = pybind11;

// The guarded ratio of two groups' rates, for the metrics computed from the totals.
using kernels::guarded_ratio;

// Which ratio a kind word names: "adverse_impact_ratio", "precision_ratio" or "recall_ratio".
inline kernels::RatioKind ratio_kind(const std::string &kind) {
  if (kind == "adverse_impact_ratio") return kernels::RatioKind::adverse_impact;
  if (kind == "precision_ratio") return kernels::RatioKind::precision;
  if (kind == "recall_ratio") return kernels::RatioKind::recall;
  throw py::value_error("Unknown ratio kind: " + kind + ".");
}

namespace detail {

inline kernels::View<double> view(const darray &a) { return {a.data(), std::size_t(a.size())}; }

// The outcome, the codes and the groups of the pairs, checked against one another; keeps the
// arrays alive. A group object that several pairs name (by identity) is one column.
struct Inputs {
  darray outcome;
  larray codes;
  bool has_codes = false;
  std::size_t nseg = 1;
  std::vector<darray> dense;
  std::vector<larray> rows;
  std::vector<kernels::GroupColumn> columns;
  std::vector<kernels::GroupPair> pairs;
  std::vector<PyObject *> seen;

  // The column of one group, added when its object is new.
  std::size_t column(py::handle group, const char *name) {
    for (std::size_t c = 0; c < seen.size(); ++c) {
      if (seen[c] == group.ptr()) return c;
    }
    const py::ssize_t n = outcome.size();
    kernels::GroupColumn col;
    if (py::isinstance<py::tuple>(group)) {
      const py::tuple member = py::reinterpret_borrow<py::tuple>(group);
      if (member.size() != 2) throw py::value_error(std::string(name) + ": a member list is a tuple (rows, values).");
      larray at = index_arg(member[0], std::string(name) + " rows");
      darray values = array_arg<darray>(member[1], std::string(name) + " values", 1);
      same_length(at.size(), values.size(), std::string(name) + " rows and values");
      const std::int64_t *r = at.data();
      for (py::ssize_t j = 0; j < at.size(); ++j) {
        if (r[j] < 0 || r[j] >= n || (j > 0 && r[j] <= r[j - 1])) {
          throw py::value_error(std::string(name) + " rows must ascend, each from 0 to below " + std::to_string(n) +
                                ".");
        }
      }
      col.rows = at.data();
      col.values = values.data();
      col.count = std::size_t(at.size());
      rows.push_back(std::move(at));
      dense.push_back(std::move(values));
    } else {
      darray values = array_arg<darray>(group, name, 1);
      same_length(n, values.size(), std::string("outcome and ") + name);
      col.dense = view(values);
      dense.push_back(std::move(values));
    }
    columns.push_back(col);
    seen.push_back(group.ptr());
    return columns.size() - 1;
  }

  Inputs(py::handle outcome_in, py::handle codes_in, long long nseg_in, py::handle references,
         py::handle protecteds) {
    outcome = array_arg<darray>(outcome_in, "outcome", 1);
    const py::ssize_t n = outcome.size();
    if (!codes_in.is_none()) {
      codes = index_arg(codes_in, "codes");
      same_length(n, codes.size(), "outcome and codes");
      if (nseg_in < 0) throw py::value_error("nseg must not be negative.");
      // Rows are keyed by segment in 32 bits.
      if (nseg_in > (1LL << 29)) throw py::value_error("nseg must be at most 2**29.");
      has_codes = true;
      nseg = std::size_t(nseg_in);
    } else if (nseg_in != 1) {
      throw py::value_error("Without codes every row is in one segment: nseg must be 1.");
    }
    const py::sequence refs = py::reinterpret_borrow<py::sequence>(references);
    const py::sequence pros = py::reinterpret_borrow<py::sequence>(protecteds);
    if (py::len(refs) != py::len(pros)) throw py::value_error("Give as many protected columns as reference columns.");
    for (std::size_t p = 0; p < py::len(refs); ++p) {
      const std::size_t r = column(refs[p], "reference");
      pairs.push_back({r, column(pros[p], "protected")});
    }
  }

  const std::int64_t *code_data() const { return has_codes ? codes.data() : nullptr; }
  void out_of_range() const {
    throw py::index_error("A segment code is at or beyond the " + std::to_string(nseg) + " segments.");
  }
};

}  // namespace detail

inline std::tuple<darray, larray> ratio_sums(const std::string &kind, double favorable, py::handle outcome,
                                             py::handle positive_in, py::handle codes, long long nseg,
                                             py::handle references, py::handle protecteds) {
  const kernels::RatioKind k = ratio_kind(kind);
  detail::Inputs in(outcome, codes, nseg, references, protecteds);
  // The rows whose label is 1: read by precision and recall only.
  barray positive;
  if (k != kernels::RatioKind::adverse_impact) {
    positive = array_arg<barray>(positive_in, "positive", 1);
    same_length(in.outcome.size(), positive.size(), "outcome and positive");
  }
  const py::ssize_t npairs = py::ssize_t(in.pairs.size()), ns = py::ssize_t(in.nseg);
  darray sums({npairs, ns, py::ssize_t(4)});
  larray counts(ns);
  bool inside;
  {
    quib::Unlocked release;
    inside = kernels::ratio_sums(k, favorable, detail::view(in.outcome), positive ? positive.data() : nullptr,
                                 in.code_data(), in.nseg, in.columns.data(), in.columns.size(), in.pairs.data(),
                                 in.pairs.size(), sums.mutable_data(), counts.mutable_data());
  }
  if (!inside) in.out_of_range();
  return {sums, counts};
}

inline std::tuple<darray, darray, larray> smd_moments(py::handle outcome, py::handle codes, long long nseg,
                                                      py::handle references, py::handle protecteds) {
  detail::Inputs in(outcome, codes, nseg, references, protecteds);
  const py::ssize_t npairs = py::ssize_t(in.pairs.size()), ns = py::ssize_t(in.nseg);
  darray sums({npairs, ns, py::ssize_t(4)});
  darray spread(ns);
  larray counts(ns);
  bool inside;
  {
    quib::Unlocked release;
    inside = kernels::smd_moments(detail::view(in.outcome), in.code_data(), in.nseg, in.columns.data(),
                                  in.columns.size(), in.pairs.data(), in.pairs.size(), sums.mutable_data(),
                                  spread.mutable_data(), counts.mutable_data());
  }
  if (!inside) in.out_of_range();
  return {sums, spread, counts};
}

}  // namespace quib::groupsums
