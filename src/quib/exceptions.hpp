// Names that other modules take from quib.exceptions.
// The exception classes every module raises its one-sentence messages with.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::exceptions {

inline constexpr Name QuibError{"quib.exceptions", "QuibError"};
inline constexpr Name QuibInfo{"quib.exceptions", "QuibInfo"};
inline constexpr Name QuibWarning{"quib.exceptions", "QuibWarning"};
inline constexpr Name QuibNotice{"quib.exceptions", "QuibNotice"};

}  // namespace quib::link::exceptions
