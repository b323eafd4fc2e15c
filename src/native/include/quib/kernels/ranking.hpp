// Ranking kernels: the stable ascending order of rows by a numeric key, as numpy's stable argsort
// gives it, sorted on threads, with columns carried along in that order. The region searches rank
// their rows by score with it (quib/binning_py.hpp). Plain C++ over contiguous arrays; the callers
// validate shapes and lengths at the boundary.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// The stable ascending order of the keys: order[p] is the row at place p, rows of equal key in
// ascending position (np.argsort(key, kind="stable")). Numbers are ordered as values, -0.0 equal
// to 0.0 and NaN after every other value. Sorted on threads (a sample sort, radix sorts inside
// the buckets).
void rank_order(View<double> key, std::int64_t *order);
void rank_order(View<std::int64_t> key, std::int64_t *order);

// rank_order of `key` with columns carried along: sorted[c][p] = columns[c][order[p]] for each of
// the ncolumns columns (of key.size values each), and, when place_of is given,
// place_of[order[p]] = p.
void rank_with(View<double> key, const double *const *columns, double *const *sorted, std::size_t ncolumns,
               std::int64_t *order, std::int64_t *place_of);

}  // namespace quib::kernels
