// Names that other modules take from quib.diagnoser.accuracy.
// The accuracy diagnosers, reached through the quib.diagnoser namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::accuracy {

inline constexpr Name Accuracy{"quib.diagnoser", "Accuracy"};
inline constexpr Name AccuracyComp{"quib.diagnoser", "AccuracyComp"};

}  // namespace quib::link::diagnoser::accuracy
