// Arguments that several classes share, checked in one place with one message each, so that
// every diagnoser (and every later module taking the same argument) refuses bad values alike.
#pragma once

#include <quib/py.hpp>

namespace quib::args {
namespace py = pybind11;

// ---------------------------------------------------------------- region searches
// (bins, threshold, slice features, min_samples)

// ---------------------------------------------------------------- worst fractions and ratios

}  // namespace quib::args
