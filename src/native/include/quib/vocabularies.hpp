// The word lists that several modules offer or check, each written once: the desks declare their
// arguments over them (the desk kit's distance_metric and psi_buckets, DataAPI's split_method and corr_algorithm),
// the panels offer what the desks declare, and the Python modules take the same lists from
// quib.checks, which has them from quib._native (bind/vocabularies.cpp), so that a list a panel
// offers and a list a companion checks cannot drift apart.
//
// Like messages.hpp, this header stands with the boundaries, so that every layer above can read it.
#pragma once

#include <quib/py.hpp>

#include <array>

// One line per vocabulary: its name (also its name in Python) and its words, in the order offered.
//   DISTANCE_METRICS     the distances between two samples of a feature that the desks offer (the
//                        distance companion adds "Euclidean" for its own callers)
//   BUCKET_TYPES         how the buckets of a bucketed distance (PSI) are cut: evenly over the
//                        reference's range, or at its quantiles
//   SPLIT_METHODS        how a data set splits its rows into training and test rows
//   CORRELATION_METHODS  the correlations a selection by correlation takes; the selection chart
//                        names the first two by title, and the feature-selection page offers those
#define QUIB_VOCABULARIES(X)                                \
  X(DISTANCE_METRICS, "PSI", "WD1", "KS")                   \
  X(BUCKET_TYPES, "uniform", "quantile")                    \
  X(SPLIT_METHODS, "random", "outer-sample", "kmeans")      \
  X(CORRELATION_METHODS, "pearson", "spearman", "kendall")

namespace quib::vocab {

#define QUIB_VOCABULARY_CONSTANT(name, ...) inline constexpr std::array name{__VA_ARGS__};
QUIB_VOCABULARIES(QUIB_VOCABULARY_CONSTANT)
#undef QUIB_VOCABULARY_CONSTANT

// The first `count` words of a vocabulary (all of them by default), as the list a kind checks
// against or a control offers.
template <std::size_t N>
py::list words(const std::array<const char *, N> &vocabulary, std::size_t count = N) {
  py::list out;
  for (std::size_t i = 0; i < count && i < N; ++i) out.append(vocabulary[i]);
  return out;
}

}  // namespace quib::vocab
