// The AUC kernel: the area under the ROC curve of every bin's rows from one walk over rows sorted
// by score, as the region searches score bins by AUC. It gives what roc_auc_score gives on each
// bin's rows. Plain C++ over contiguous arrays; the callers validate shapes at the boundary.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// The area under the ROC curve of each bin's rows, exactly as roc_auc_score gives it for labels
// 0 and 1 without weights: the curve's points at every distinct score, highest first, the points
// on a straight segment dropped, rates divided by the bin's totals, trapezoids summed in numpy's
// pairwise order. Rows come sorted by ascending score (any order among equal scores), so the
// bins' rows, taken in that order, need no sort; bin_of[i] is the bin of row i, in [0, nbins), or
// -1 for a row in no bin. out[k] is NaN for a bin without both labels. `whole`, when given,
// receives the area of all rows, binned or not. The curves are walked on threads, a long one in
// stretches, each with the points, terms and sum of a single walk. The pass that counts the bins
// also checks what the walk needs, and nothing is written unless all holds: a bin_of outside
// -1..nbins - 1 (bin_outside; no bin is counted for it), scores that fall or hold a NaN before
// their end (unsorted), a row read (binned, or any with `whole`) with a label other than 0 and 1
// or a score that is not finite (refused: the scoring function's own answer, an error among
// them, is then the caller's to ask for).
enum class AucWalk { done, refused, bin_outside, unsorted };
AucWalk bin_auc(View<double> y, View<double> score, const std::int64_t *bin_of, std::size_t nbins, double *out,
                double *whole = nullptr);

}  // namespace quib::kernels
