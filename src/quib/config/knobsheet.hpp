// Names that other modules take from quib.config.knobsheet.
// The model tables, reached through the configuration package that hands them on.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::config::knobsheet {

inline constexpr Name INTERPRET_SUPPORT{"quib.config", "INTERPRET_SUPPORT"};
inline constexpr Name model_name_items{"quib.config", "model_name_items"};
inline constexpr Name model_param_items{"quib.config.knobsheet", "model_param_items"};
inline constexpr Name model_param_specific{"quib.config.knobsheet", "model_param_specific"};
inline constexpr Name INSIGHTVIEW_SETTING{"quib.config", "INSIGHTVIEW_SETTING"};
inline constexpr Name param_render{"quib.config", "param_render"};

}  // namespace quib::link::config::knobsheet
