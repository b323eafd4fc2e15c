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
// and `protecteds` are sequences of equally many one-dimensional arrays of numbers, each as long as
// the outcome. The kernels run without the GIL; see quib/kernels/groupsums.hpp for the sums.
//
// Layers: kernels < boundaries (this header) < kits. Arrays are checked by quib/arrays.hpp.
#pragma once

#include <quib/arrays.hpp>
#include <quib/kernels/groupsums.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace quib::groupsums {
namespace py = pybind11;

// Which ratio a kind word names: "adverse_impact_ratio", "precision_ratio" or "recall_ratio".
inline kernels::RatioKind ratio_kind(const std::string &kind) {
  if (kind == "adverse_impact_ratio") return kernels::RatioKind::adverse_impact;
  if (kind == "precision_ratio") return kernels::RatioKind::precision;
  if (kind == "recall_ratio") return kernels::RatioKind::recall;
  throw py::value_error("Unknown ratio kind: " + kind + ".");
}

namespace detail {

inline kernels::View<double> view(const darray &a) { return {a.data(), std::size_t(a.size())}; }

// The outcome, the codes and the pairs, checked against one another; keeps the arrays alive.
struct Inputs {
  darray outcome;
  larray codes;
  bool has_codes = false;
  std::size_t nseg = 1;
  std::vector<darray> kept;
  std::vector<kernels::GroupPair> pairs;

  Inputs(py::handle outcome_in, py::handle codes_in, long long nseg_in, py::handle references,
         py::handle protecteds) {
    outcome = array_arg<darray>(outcome_in, "outcome", 1);
    const py::ssize_t n = outcome.size();
    if (!codes_in.is_none()) {
      codes = index_arg(codes_in, "codes");
      same_length(n, codes.size(), "outcome and codes");
      if (nseg_in < 0) throw py::value_error("nseg must not be negative.");
      has_codes = true;
      nseg = std::size_t(nseg_in);
    } else if (nseg_in != 1) {
      throw py::value_error("Without codes every row is in one segment: nseg must be 1.");
    }
    const py::sequence refs = py::reinterpret_borrow<py::sequence>(references);
    const py::sequence pros = py::reinterpret_borrow<py::sequence>(protecteds);
    if (py::len(refs) != py::len(pros)) throw py::value_error("Give as many protected columns as reference columns.");
    kept.reserve(2 * py::len(refs));
    for (std::size_t p = 0; p < py::len(refs); ++p) {
      kept.push_back(array_arg<darray>(refs[p], "reference", 1));
      kept.push_back(array_arg<darray>(pros[p], "protected", 1));
      same_length(n, kept[kept.size() - 2].size(), "outcome and reference");
      same_length(n, kept.back().size(), "outcome and protected");
    }
    for (std::size_t p = 0; p < kept.size(); p += 2) pairs.push_back({view(kept[p]), view(kept[p + 1])});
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
    py::gil_scoped_release release;
    inside = kernels::ratio_sums(k, favorable, detail::view(in.outcome), positive ? positive.data() : nullptr,
                                 in.code_data(), in.nseg, in.pairs.data(), in.pairs.size(), sums.mutable_data(),
                                 counts.mutable_data());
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
    py::gil_scoped_release release;
    inside = kernels::smd_moments(detail::view(in.outcome), in.code_data(), in.nseg, in.pairs.data(), in.pairs.size(),
                                  sums.mutable_data(), spread.mutable_data(), counts.mutable_data());
  }
  if (!inside) in.out_of_range();
  return {sums, spread, counts};
}

}  // namespace quib::groupsums
