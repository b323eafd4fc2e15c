// Distances between two samples of one feature, and the energy distance between two point sets.
// Plain C++ over contiguous double arrays; deterministic whatever the number of threads.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quib::kernels {

// Uninitialised storage for large arrays; big blocks ask the system for huge pages, which makes
// first touch much cheaper. Throws std::bad_alloc.
void *allocate_block(std::size_t bytes);
void release_block(void *p) noexcept;

template <class T>
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t n) : data_(static_cast<T *>(allocate_block(n * sizeof(T)))), size_(n) {}
  T *data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T &operator[](std::size_t i) const { return data_.get()[i]; }
  View<T> view() const { return {data_.get(), size_}; }

 private:
  struct Release {
    void operator()(T *p) const noexcept { release_block(p); }
  };
  std::unique_ptr<T, Release> data_;
  std::size_t size_ = 0;
};

// The values of x that are not NaN, in ascending order (equal values, such as -0.0 and +0.0, in
// an unspecified but fixed order).
Block<double> sorted_values(View<double> x);

// Smallest and largest value of x that is not NaN; both NaN when there is none.
struct ValueRange {
  double min, max;
};
ValueRange value_range(View<double> x);

// Distances between the empirical distribution functions F and G of two samples.
struct EcdfDistances {
  double ks;            // max |F - G|, over the sample values
  double wasserstein1;  // integral of |F - G|
  double energy;        // 2 * integral of (F - G)^2: the energy distance (V-statistic) in one dimension
};

// Both samples sorted ascending and free of NaN; all three are NaN when either sample is empty.
EcdfDistances ecdf_distances_sorted(View<double> a, View<double> b);

// The same on unsorted samples; NaN values are ignored.
EcdfDistances ecdf_distances(View<double> a, View<double> b);

// Counts of x per bucket. `edges` (at least two, non-decreasing, no NaN) bound edges.size - 1
// buckets; the outer edges are open (values below the first edge count in the first bucket, above
// the last edge in the last one) and a value equal to an inner edge counts in the bucket on its
// right. NaN values are not counted. `counts` receives edges.size - 1 numbers.
void bucket_counts(View<double> x, View<double> edges, std::int64_t *counts);

// Distances between the bucket proportions r (reference) and w (weak) over the same edges.
struct BucketDistances {
  double psi;              // sum (w - r) * ln(w / r), each proportion floored at psi_floor
  double euclidean;        // sqrt(sum (w - r)^2)
  double total_variation;  // sum |w - r| / 2, from the counts in whole numbers: the same bits in any
                           // order of the buckets (samples of up to 2^31 values each)
};

constexpr double psi_floor = 1e-4;

// NaN when either sample has no value that is not NaN.
BucketDistances bucket_distances(View<double> reference, View<double> weak, View<double> edges);

// What a comparison of categories does with NaN, a row without a value: leaves it out of both
// samples, or counts it as a category of its own.
enum class MissingValues { left_out, counted };

// The same distances with one bucket per category: every distinct value (not NaN; -0.0 and +0.0
// are one) found in either sample, so that no two categories share a bucket and a category only
// one sample holds counts as 0 in the other. The buckets are summed in ascending order of their
// values. With MissingValues::counted the NaN of both samples are one more bucket, summed last, and
// only where some sample holds one: samples without NaN keep their distances to the last bit.
// NaN when either sample has no value counted. Over categories, the total variation is the largest
// KS distance over every order of the categories, and the 1-Wasserstein distance when any two
// different categories lie 1 apart: a distance that no naming of them changes.
BucketDistances category_distances(View<double> reference, View<double> weak,
                                   MissingValues missing = MissingValues::left_out);

// The reference's bucket edges with one more bucket on each side where the weak sample reaches
// beyond them: below, its smallest value becomes the new first edge; above, the new inner edge lies
// just above the reference's last edge (whose values stay in their bucket) and the weak's largest
// value becomes the last edge. Folded into the outer buckets, such values would score as the
// reference's own extremes, and samples that do not overlap could score 0.
std::vector<double> edges_beyond_reference(View<double> edges, View<double> weak);

// Energy distance of two point sets, rows of `cols` doubles (row-major): the V-statistic
// 2 mean|x - y| - mean|x - x'| - mean|y - y'| over all ordered pairs, Euclidean norm.
// Memory grows with n + m, never with n * m. NaN when either set is empty. Points whose squared
// distances would overflow (values of about 1e154 and more) are scaled by a power of two first,
// which leaves the result exact.
double energy_distance_rows(const double *x, std::size_t n, const double *y, std::size_t m, std::size_t cols);

}  // namespace quib::kernels
