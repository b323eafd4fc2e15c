// Interventional Shapley values of a sum of decision trees over a background of rows: the value of
// a feature set S for a row x and a background row z is the trees' output at the row that takes x
// on S and z elsewhere; each feature's value is its Shapley value of that game, averaged over the
// background rows. Computed exactly by walking each tree once per (x, z) pair; for a class's
// probability, the softmax of several outputs, from every output's value on every feature set.
// Plain C++ over contiguous row-major arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// Words of a category set: categories 0..255, bit c % 32 of word c / 32.
constexpr std::size_t kCategoryWords = 8;

// The nodes of all trees in positions 0..nodes-1. A node v is a leaf where feature[v] < 0, and then
// adds value[v] to output tree_output of its tree. Otherwise it splits on column feature[v] < p and
// sends a row to left[v] or right[v], positions greater than v:
// - a missing value (NaN) goes left where missing_left[v];
// - a numeric split (category_row[v] < 0) sends a value <= threshold[v] left;
// - a categorical split reads the value's category (its integer part): a category in row
//   category_row[v] of left_categories goes left, one in that row of right_categories goes right,
//   and any other (negative, past 255, or in neither set) goes where a missing value goes.
// Tree t starts at root[t]. The boundary checks all of that before a kernel sees it.
struct Forest {
  const std::int64_t *feature = nullptr;
  const double *threshold = nullptr;
  const std::int64_t *left = nullptr;
  const std::int64_t *right = nullptr;
  const double *value = nullptr;
  const std::uint8_t *missing_left = nullptr;
  const std::int64_t *category_row = nullptr;
  const std::uint32_t *left_categories = nullptr;   // category rows x kCategoryWords
  const std::uint32_t *right_categories = nullptr;  // category rows x kCategoryWords
  const std::int64_t *root = nullptr;
  const std::int64_t *tree_output = nullptr;
  std::size_t nodes = 0;
  std::size_t trees = 0;
  std::size_t outputs = 1;
  std::size_t p = 0;
};

// out (n x outputs, row-major): each output's sum of the leaves that the n rows of x (n x p) reach.
void forest_output(const double *x, std::size_t n, const Forest &forest, double *out);

// out (n x p x outputs, row-major): for each of the n rows of x, each feature's Shapley value of
// each output, averaged over the m background rows (m x p; m >= 1). For each row the values add up
// to its output less the background's mean output.
void interventional_values(const double *x, std::size_t n, const double *background, std::size_t m,
                           const Forest &forest, double *out);

// The most features that probability_values takes: it holds a value for every set of the features
// on which a row and a background row part, 2^p numbers an output.
constexpr std::size_t kMostProbabilityFeatures = 20;

// out (n x p, row-major): for each of the n rows of x, each feature's Shapley value of the
// probability of class `explained` (< outputs), averaged over the m background rows (m x p;
// m >= 1; p <= kMostProbabilityFeatures). That probability is the softmax of the outputs, each the
// trees' sum plus offset[k], at the row that takes x on the feature set and z elsewhere; compared
// exactly with each split, as the trees compare. For each row the values add up to its
// probability less the background's mean probability.
void probability_values(const double *x, std::size_t n, const double *background, std::size_t m,
                        const Forest &forest, const double *offset, std::size_t explained, double *out);

}  // namespace quib::kernels
