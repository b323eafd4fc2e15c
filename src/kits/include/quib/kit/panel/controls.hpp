// The panel kit, controls: the house widgets, and controls made from the desk's declarations.
//
// Drop-downs, number boxes, checkboxes, texts, sliders, uploads, buttons and icons with the house
// defaults; `desk_dropdown` and `number_box` offer and bound what the desk declares for an
// argument (`declared_members`, `declared_kind`). A part of the panel kit: <quib/kit/panel.hpp>
// includes every part.
#pragma once

#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel/layout.hpp>
#include <quib/kit/panel/setup.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// The first of `items`, None when there is none.
inline py::object first_or_none(py::handle items) {
  return py::len(items) ? py::object(items[py::int_(0)]) : py::object(py::none());
}

inline py::dict initial_style() { return py::dict("description_width"_a = "initial"); }

// A drop-down with the house defaults: `value` the first option when none is given.
inline py::object dropdown(py::list options, py::object value = py::none(), const char *description = "",
                           const char *width = "auto") {
  if (value.is_none()) value = first_or_none(options);
  return widget("Dropdown")("options"_a = options, "value"_a = value, "description"_a = description, "disabled"_a = false,
                            "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
}

// The members a desk declares for one of its dispatcher's arguments (for the show key `show`
// where that argument has a kind of its own there): what a control that sets the argument offers.
inline py::list declared_members(py::handle api, const char *argument, const char *show = nullptr) {
  py::object general = py::none();
  for (py::handle d : api.attr("_arguments")()) {
    if (!str_eq(d["name"], argument) || d["members"].is_none()) continue;
    py::object shows = d["shows"];
    if (shows.is_none()) general = d["members"];
    else if (show && shows.contains(py::str(show))) return py::list(d["members"]);
  }
  if (general.is_none()) {
    raise(load(link::exceptions::QuibError), std::string("The desk declares no members for ") + argument + ".");
  }
  return py::list(general);
}

// The desk argument a control sets, on the controls made from the desk's declarations, and the
// show key whose declaration it follows when that argument has one of its own there.
inline const char *kArgumentTrait = "_qb_argument";
inline const char *kShowTrait = "_qb_show";

// A drop-down over the desk's declared members of one argument; `labels` (member -> text) gives
// a member another text to show, its value staying the member.
inline py::object desk_dropdown(py::handle api, const char *argument, py::object value = py::none(),
                                const char *show = nullptr, const char *description = "", const char *width = "auto",
                                py::dict labels = py::dict()) {
  py::list members = declared_members(api, argument, show);
  py::list options;
  for (py::handle m : members) {
    if (labels.contains(m)) options.append(py::make_tuple(labels[m], m));
    else options.append(m);
  }
  if (value.is_none()) value = first_or_none(members);
  py::object w = dropdown(options, value, description, width);
  py::setattr(w, kArgumentTrait, py::str(argument));  // what the table test reads
  py::setattr(w, kShowTrait, show ? py::object(py::str(show)) : py::object(py::none()));
  return w;
}

inline py::object int_box(long value, long lo, long hi, const char *width = "auto", long step = 1) {
  return widget("BoundedIntText")("value"_a = value, "min"_a = lo, "max"_a = hi, "step"_a = step, "disabled"_a = false,
                                  "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
}

inline py::object float_box(double value, double lo, double hi, double step, const char *width = "auto") {
  return widget("BoundedFloatText")("value"_a = value, "min"_a = lo, "max"_a = hi, "step"_a = step, "disabled"_a = false,
                                    "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
}

// An unbounded whole-number field (the API judges the value and says why it refuses one).
inline py::object int_text(long value, const char *width = "auto") {
  return widget("IntText")("value"_a = value, "disabled"_a = false, "layout"_a = layout(py::dict("width"_a = width)));
}

// The kind a desk declares for one of its dispatcher's arguments (for the show key `show` where the
// argument has a kind of its own there); `fallback` for an API that declares none.
inline args::Kind declared_kind(py::handle api, const char *argument, args::Kind fallback, const char *show = nullptr) {
  if (!py::hasattr(api, "_arguments")) return fallback;
  py::object general = py::none();
  for (py::handle d : api.attr("_arguments")()) {
    if (!str_eq(d["name"], argument)) continue;
    py::object shows = d["shows"];
    if (shows.is_none()) general = py::reinterpret_borrow<py::object>(d);
    else if (show && shows.contains(py::str(show))) general = py::reinterpret_borrow<py::object>(d);
  }
  if (general.is_none()) return fallback;
  std::string kind = py::str(general["kind"]);
  long least = general["least"].cast<long>();
  if (kind == "positive_int") return args::positive_int();
  if (kind == "int_at_least" || kind == "int_between") return args::int_at_least(least);
  if (kind == "positive_real") return args::positive_real();
  if (kind == "finite_real") return args::finite_real();
  if (kind == "at_least_zero") return args::at_least_zero();
  if (kind == "fraction") return args::fraction();
  if (kind == "open_fraction") return args::open_fraction();
  return fallback;
}

// A number box of a page, bounded as the view's argument is: its kind (the desk's declaration where
// there is one) gives the lower bound, the page the upper one. The value a request reads is checked
// by the kind once more, so that a value the box cannot bound (NaN, a bound that is open) is refused
// in the page with the kind's message, naming the box by its label.
struct Number {
  py::object box;
  args::Kind kind;
  std::string label;

  // `v` (the box's value when none is given) as the request takes it; a refusal otherwise.
  py::object checked(py::handle v) const {
    std::string why = args::refusal(kind, v, label, true);
    if (!why.empty()) refuse(why);
    return py::reinterpret_borrow<py::object>(v);
  }
  py::object value() const { return checked(box.attr("value")); }
};

// The box: whole numbers for an integer kind, from its least value; real numbers otherwise, from 0
// (from one step above it when 0 itself is refused) to `hi` (1 for a fraction), unbounded for any
// finite number.
inline Number number_box(py::handle api, const char *argument, args::Kind fallback, const char *label, double value,
                         double hi, double step, const char *show = nullptr, const char *width = "auto") {
  args::Kind kind = declared_kind(api, argument, std::move(fallback), show);
  py::dict settings("value"_a = value, "step"_a = step, "disabled"_a = false,
                    "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
  const char *type = "BoundedFloatText";
  switch (kind.type) {
    case args::Kind::IntAtLeast:
      type = "BoundedIntText";
      settings["value"] = py::int_(static_cast<long long>(value));
      settings["step"] = py::int_(static_cast<long long>(step));
      settings["min"] = kind.least;
      settings["max"] = static_cast<long long>(hi);
      break;
    case args::Kind::FiniteReal: type = "FloatText"; break;
    case args::Kind::AtLeastZero: settings["min"] = 0.0; settings["max"] = hi; break;
    case args::Kind::Fraction: settings["min"] = step; settings["max"] = std::min(hi, 1.0); break;
    case args::Kind::OpenFraction: settings["min"] = step; settings["max"] = std::min(hi, 1.0 - step); break;
    default: settings["min"] = step; settings["max"] = hi; break;
  }
  py::object box = widget(type)(**settings);
  return {box, kind, label};
}

inline py::object checkbox(bool value, const char *description = "", bool disabled = false) {
  return widget("Checkbox")("value"_a = value, "description"_a = description, "indent"_a = false, "disabled"_a = disabled);
}

// A checkbox with its caption before it: the caption in a box of at most `label_max_width`, the
// two in a row `width` wide.
inline py::object labelled(const char *caption, py::object control, const char *label_max_width, const char *width) {
  py::object label = box("Box", listed(html(caption)), py::dict("width"_a = "80%", "max_width"_a = label_max_width));
  py::object cell = box("Box", listed(control), py::dict("width"_a = "20%"));
  py::object inner = box("HBox", listed(label, cell), py::dict("width"_a = width));
  return box("HBox", listed(inner), py::dict("justify_content"_a = "flex-start"));
}

inline py::object text(const std::string &value = "", const std::string &placeholder = "", const char *width = "auto") {
  return widget("Text")("value"_a = value, "placeholder"_a = placeholder, "disabled"_a = false,
                        "layout"_a = layout(py::dict("width"_a = width)));
}

// Sliders report only where they are let go (continuous_update off): each value is a request. Each
// carries the class "qb-slider", whose rule keeps a track to drag however little room its box
// leaves it (a slider of width auto in a row shrinks to its knob).
inline py::object float_slider(double value, double lo, double hi, double step, const char *description = "",
                               const char *readout_format = ".2f", const char *width = "auto") {
  return add_class(widget("FloatSlider")("value"_a = value, "min"_a = lo, "max"_a = hi, "step"_a = step,
                                         "description"_a = description, "continuous_update"_a = false, "readout"_a = true,
                                         "readout_format"_a = readout_format,
                                         "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style()),
                   "qb-slider");
}

inline py::object float_range_slider(double low, double high, double lo, double hi, double step, const char *description = "",
                                     const char *readout_format = ".2f", const char *width = "auto") {
  return add_class(widget("FloatRangeSlider")("value"_a = py::make_tuple(low, high), "min"_a = lo, "max"_a = hi,
                                              "step"_a = step, "description"_a = description, "continuous_update"_a = false,
                                              "readout"_a = true, "readout_format"_a = readout_format,
                                              "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style()),
                   "qb-slider");
}

// Moves a slider's bounds: the max first when the range moves up, the min first when it moves
// down, so that min never passes max on the way (which ipywidgets refuses).
inline void set_bounds(py::handle slider, double lo, double hi) {
  if (lo > hi) raise(load(link::exceptions::QuibError), "A slider's lower bound should not exceed its upper bound.");
  if (hi >= slider.attr("max").cast<double>()) {
    slider.attr("max") = hi;
    slider.attr("min") = lo;
  } else {
    slider.attr("min") = lo;
    slider.attr("max") = hi;
  }
}

inline py::object file_upload(const char *accept = "", bool multiple = false, const char *description = "Upload") {
  return widget("FileUpload")("accept"_a = accept, "multiple"_a = multiple, "description"_a = description);
}

// The files of a FileUpload as [{"name": ..., "content": bytes}], in upload order, from either
// value layout (ipywidgets 8: a tuple of dicts; 7: a dict from name to {"metadata", "content"}).
inline py::list uploaded(py::handle upload) { return load(link::dashboard::component::uploaded_files)(upload); }

// The original-scale control and the box that shows it, from the dashboard companion.
inline std::pair<py::object, py::object> original_scale() {
  py::tuple pair = G(link::dashboard::component::original_scale_widget)();
  if (py::len(pair) != 2) throw py::value_error("original_scale_widget should return a control and its box.");
  return {pair[0], pair[1]};
}

// The Font Awesome 4.7.0 style sheet the buttons' icons come from, over https: a notebook served
// over https loads no plain-http style sheet.
inline const char *kIconSheet = "https://stackpath.bootstrapcdn.com/font-awesome/4.7.0/css/font-awesome.min.css";

// Shows the icon style sheet's link element in the current output; `closing` (">" or "/>") and
// `after` (a blank, or nothing) are how the page's element ends.
inline void link_icons(const char *closing = ">", const char *after = "") {
  G("display")(html(std::string("<link rel=\"stylesheet\" href=\"") + kIconSheet + "\"" + closing + after));
}

// A Font Awesome name as a button takes it: without the "fa-" prefix, which ipywidgets 8 warns
// about in the user's cell and ipywidgets 7 does not need; the icon is the same.
inline std::string icon_name(const char *icon) {
  std::string name(icon);
  return name.rfind("fa-", 0) == 0 ? name.substr(3) : name;
}

// The house button: style "danger" and class "pbtn"; an icon (Font Awesome name) before the text.
inline py::object button(const char *description, const char *icon = "", const char *style = "danger",
                         const char *width = "auto") {
  return add_class(widget("Button")("description"_a = description, "icon"_a = icon_name(icon), "button_style"_a = style,
                                    "layout"_a = layout(py::dict("width"_a = width))),
                   "pbtn");
}

// A button showing only an icon; `text` is its tooltip, and the style sheet draws a plain glyph for
// the icon classes it knows, so that the button is never a blank square when the icon font does
// not load (offline).
inline py::object icon_button(const char *icon, const char *text, const char *style = "danger", const char *width = "35px",
                              const char *height = "25px") {
  py::object b = widget("Button")("description"_a = "", "icon"_a = icon_name(icon), "tooltip"_a = text, "button_style"_a = style,
                                  "layout"_a = layout(py::dict("width"_a = width, "height"_a = height)));
  add_class(b, "pbtn");
  return add_class(b, "icon-btn");
}

}  // namespace quib::panel
