// The fairness desk's kernels: the threshold sweep and the in-place coarsening (see the header).
#include <quib/kernels/binning.hpp>
#include <quib/kernels/paritydesk.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quib::kernels::paritydesk {
namespace {

// A pair's totals over one set of rows: the protected and the reference group's values, and the
// same over the rows whose label is 1.
struct Totals {
  double pro = 0, ref = 0, pro_pos = 0, ref_pos = 0;
  void add(const Pair &pair, const std::uint8_t *positive, std::size_t i) {
    const double p = pair.protected_[i], r = pair.reference[i];
    pro += p;
    ref += r;
    if (positive[i]) {
      pro_pos += p;
      ref_pos += r;
    }
  }
};

// Guarded ratio (a / b) / (c / d), 0 when a or c is 0, as the engine guards it.
double guarded(double a, double b, double c, double d) {
  if (a == 0 || c == 0) return 0.0;
  return (a / b) / (c / d);
}

// The group values of every row summed as np.sum sums them: over all rows, and over the rows
// whose label is 1.
Totals whole(const Pair &pair, const std::uint8_t *positive, std::size_t n) {
  Totals t;
  t.pro = pairwise_sum(pair.protected_.data, n);
  t.ref = pairwise_sum(pair.reference.data, n);
  std::vector<double> pro, ref;
  for (std::size_t i = 0; i < n; ++i) {
    if (!positive[i]) continue;
    pro.push_back(pair.protected_[i]);
    ref.push_back(pair.reference[i]);
  }
  t.pro_pos = pairwise_sum(pro.data(), pro.size());
  t.ref_pos = pairwise_sum(ref.data(), ref.size());
  return t;
}

}  // namespace

void sweep(View<double> scores, View<std::uint8_t> positive, View<double> thresholds, const Pair *pairs,
           std::size_t npairs, Ratio ratio, Favourable favourable, double *out) {
  const std::size_t n = scores.size, m = thresholds.size;
  if (m == 0 || npairs == 0) return;
  // The rows with a score, ascending (ties in row order); NaN rows are below every threshold.
  std::vector<std::size_t> rows, nan_rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) (std::isnan(scores[i]) ? nan_rows : rows).push_back(i);
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
  // The thresholds in descending order (for the rows at or above) and ascending (for the rows below).
  std::vector<std::size_t> down(m);
  std::iota(down.begin(), down.end(), std::size_t(0));
  std::stable_sort(down.begin(), down.end(), [&](std::size_t a, std::size_t b) {
    const double x = thresholds[a], y = thresholds[b];
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x > y;
  });
  const bool below = ratio == Ratio::adverse_impact && favourable == Favourable::zero;
  std::vector<Totals> at(m);
  for (std::size_t p = 0; p < npairs; ++p) {
    const Pair &pair = pairs[p];
    const Totals all = whole(pair, positive.data, n);
    if (!below) {
      // Rows at or above each threshold, from the highest threshold down.
      Totals acc;
      std::size_t k = rows.size();
      for (std::size_t j : down) {
        const double t = thresholds[j];
        if (!std::isnan(t)) {
          while (k > 0 && scores[rows[k - 1]] >= t) acc.add(pair, positive.data, rows[--k]);
          at[j] = acc;
        } else {
          at[j] = Totals();
        }
      }
    } else {
      // Rows below each threshold (NaN rows always), from the lowest threshold up.
      Totals acc;
      for (std::size_t i : nan_rows) acc.add(pair, positive.data, i);
      std::size_t k = 0;
      for (auto it = down.rbegin(); it != down.rend(); ++it) {
        const double t = thresholds[*it];
        if (std::isnan(t)) {
          at[*it] = all;  // nothing is at or above a NaN threshold
          continue;
        }
        while (k < rows.size() && scores[rows[k]] < t) acc.add(pair, positive.data, rows[k++]);
        at[*it] = acc;
      }
    }
    for (std::size_t j = 0; j < m; ++j) {
      const Totals &s = at[j];
      double v = 0.0;
      switch (ratio) {
        case Ratio::adverse_impact:
          v = favourable == Favourable::none ? 0.0 : guarded(s.pro, all.pro, s.ref, all.ref);
          break;
        case Ratio::precision: v = guarded(s.pro_pos, s.pro, s.ref_pos, s.ref); break;
        case Ratio::recall: v = guarded(s.pro_pos, all.pro_pos, s.ref_pos, all.ref_pos); break;
      }
      out[j * npairs + p] = v;
    }
  }
}

void decide(View<double> scores, double t, std::int64_t *out) {
  for (std::size_t i = 0; i < scores.size; ++i) out[i] = scores[i] >= t ? 1 : 0;
}

void coarsen(double *matrix, std::size_t rows, std::size_t cols, std::size_t col, const std::int64_t *groups,
             std::size_t ngroups) {
  if (ngroups == 0 || rows == 0) return;
  // The rows of each group in ascending position (a counting sort), their values gathered in
  // that order so that the mean is np.mean's.
  std::vector<std::size_t> offsets(ngroups + 1, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    if (groups[i] >= 0) ++offsets[std::size_t(groups[i]) + 1];
  }
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1), order(offsets[ngroups]);
  for (std::size_t i = 0; i < rows; ++i) {
    if (groups[i] >= 0) order[next[std::size_t(groups[i])]++] = i;
  }
  std::vector<double> values;
  for (std::size_t g = 0; g < ngroups; ++g) {
    const std::size_t count = offsets[g + 1] - offsets[g];
    if (count == 0) continue;
    values.resize(count);
    for (std::size_t k = 0; k < count; ++k) values[k] = matrix[order[offsets[g] + k] * cols + col];
    const double mean = pairwise_sum(values.data(), count) / double(count);
    for (std::size_t k = 0; k < count; ++k) matrix[order[offsets[g] + k] * cols + col] = mean;
  }
}

}  // namespace quib::kernels::paritydesk
