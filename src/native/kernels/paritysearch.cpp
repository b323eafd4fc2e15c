// The fairness searches' kernels: the threshold sweep and the in-place coarsening (see the header).
#include <quib/kernels/binning.hpp>
#include <quib/kernels/groupsums.hpp>
#include <quib/kernels/paritysearch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace quib::kernels::paritysearch {
namespace {

// A pair's totals over a set of rows: its two groups over all of them, and over those with label 1.
struct Totals {
  double pro = 0, ref = 0, pro_pos = 0, ref_pos = 0;
};

}  // namespace

void threshold_codes(View<double> scores, View<double> ascending, std::int64_t *codes) {
  const double *begin = ascending.data, *end = ascending.data + ascending.size;
  for_chunks(scores.size, pass_workers(scores.size), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double s = scores[i];
      codes[i] = std::isnan(s) ? 0 : std::int64_t(std::upper_bound(begin, end, s) - begin);
    }
  });
}

void ratios_from_bins(const double *all, const double *positive, std::size_t npairs, std::size_t nbins, Ratio ratio,
                      Favourable favourable, double *out) {
  std::vector<Totals> above(nbins), below(nbins);
  for (std::size_t p = 0; p < npairs; ++p) {
    auto bin = [&](const double *sums, std::size_t b, int k) { return sums[(p * nbins + b) * 4 + k]; };
    // above[j]: bins j + 1 .. nbins - 1 (the rows at or above threshold j); below[j]: bins 0 .. j.
    Totals acc;
    for (std::size_t j = nbins; j-- > 0;) {
      above[j] = acc;
      acc.pro += bin(all, j, 0);
      acc.ref += bin(all, j, 1);
      acc.pro_pos += bin(positive, j, 0);
      acc.ref_pos += bin(positive, j, 1);
    }
    const Totals whole = acc;
    acc = Totals();
    for (std::size_t j = 0; j < nbins; ++j) {
      acc.pro += bin(all, j, 0);
      acc.ref += bin(all, j, 1);
      below[j] = acc;
    }
    for (std::size_t j = 0; j < nbins; ++j) {
      const Totals &s = above[j];
      double v = 0.0;
      switch (ratio) {
        case Ratio::adverse_impact: {
          if (favourable == Favourable::none) {  // no decision is favourable, in the reference group neither
            v = std::numeric_limits<double>::quiet_NaN();
            break;
          }
          const Totals &f = favourable == Favourable::one ? s : below[j];
          v = guarded_ratio(f.pro, whole.pro, f.ref, whole.ref, whole.pro, whole.ref);
          break;
        }
        case Ratio::precision: v = guarded_ratio(s.pro_pos, s.pro, s.ref_pos, s.ref, whole.pro, whole.ref); break;
        case Ratio::recall:
          v = guarded_ratio(s.pro_pos, whole.pro_pos, s.ref_pos, whole.ref_pos, whole.pro, whole.ref);
          break;
      }
      out[j * npairs + p] = v;
    }
  }
}

void decide(View<double> scores, double t, double *out) {
  for (std::size_t i = 0; i < scores.size; ++i) out[i] = scores[i] >= t ? 1.0 : 0.0;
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

}  // namespace quib::kernels::paritysearch
