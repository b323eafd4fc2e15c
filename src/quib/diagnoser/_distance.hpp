// Names that other modules take from quib.diagnoser._distance.
// The distance between two samples, handed on by quib.diagnoser.utils.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::_distance {

inline constexpr Name calculate_distance{"quib.diagnoser.utils", "calculate_distance"};

}  // namespace quib::link::diagnoser::_distance
