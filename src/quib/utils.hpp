// Names that other modules take from quib.utils.
// Results, the request checks and the entry-point wrapper of the companion utilities.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::utils {

inline constexpr Name TestResult{"quib.utils", "TestResult"};
// A data frame that a notebook shows with its names as typed and whole.
inline constexpr Name typed_frame{"quib.utils", "typed_frame"};
inline constexpr Name TestDataResult{"quib.utils", "TestDataResult"};
inline constexpr Name QbWidget{"quib.utils", "QbWidget"};
inline constexpr Name safe_execute{"quib.utils", "safe_execute"};
inline constexpr Name quietly{"quib.utils", "quietly"};
inline constexpr Name progress{"quib.utils", "progress"};
inline constexpr Name warn{"quib.utils", "warn"};
inline constexpr Name parameter_check{"quib.utils", "parameter_check"};
inline constexpr Name render_validation{"quib.utils", "render_validation"};

}  // namespace quib::link::utils

namespace quib {

// A progress bar of quib.utils.progress over `total` steps, for work that may take more than a few
// seconds; it shows only in a notebook, and is closed when it leaves scope, also on an error.
class Progress {
 public:
  Progress(long total, const char *what) : bar_(load(link::utils::progress)(total, what)) {}
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  ~Progress() {
    try {
      bar_.attr("close")();
    } catch (...) {  // a bar that cannot close must not hide the error that ended the work
    }
  }
  void step() { bar_.attr("update")(); }

 private:
  pybind11::object bar_;
};

}  // namespace quib
