// The Python boundary of the AUC kernel: labels, scores and bins are checked here, the walk runs
// without the GIL, and each bin's AUC comes back as a numpy array. quib._native binds it; the
// region searches call it directly.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/auc.hpp>
#include <quib/pooled.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quib::auc {
namespace py = pybind11;


// Each bin's AUC as roc_auc_score gives it without weights, from one walk over rows sorted by
// ascending score (see kernels::bin_auc); `bin_of` places them in `nbins` bins (-1: none).
// With `whole`, one value more: the AUC of all rows, from the same walk. Nothing when a row read
// (binned, or any with `whole`) has a label other than 0 and 1 or a score that is not finite,
// where the scoring function gives its own answer.
inline std::optional<darray> bin_auc(py::handle y_in, py::handle score_in, py::handle bin_of_in, py::ssize_t nbins,
                                     bool whole = false) {
  darray y = array_arg<darray>(y_in, "y", 1), score = array_arg<darray>(score_in, "score", 1);
  larray bin_of = index_arg(bin_of_in, "bin_of");
  const py::ssize_t n = y.size();
  same_length(n, score.size(), "y and score");
  same_length(n, bin_of.size(), "y and bin_of");
  if (nbins < 0) throw py::value_error("nbins must be at least 0.");
  darray out(nbins + (whole ? 1 : 0));
  kernels::AucWalk walk;
  {
    quib::Unlocked release;
    walk = kernels::bin_auc(view(y), view(score), bin_of.data(), std::size_t(nbins), out.mutable_data(),
                            whole ? out.mutable_data() + nbins : nullptr);
  }
  const char *refused = walk == kernels::AucWalk::bin_outside ? "bin_of holds a bin outside -1..nbins - 1."
                        : walk == kernels::AucWalk::unsorted  ? "score must be sorted in ascending order."
                                                              : nullptr;
  const bool done = walk == kernels::AucWalk::done;
  if (refused) throw py::value_error(refused);
  if (!done) return std::nullopt;
  return out;
}

}  // namespace quib::auc
