// _quib_kitpanel: the panel kit's pieces, each reachable from Python, for the kit's tests: a small
// panel whose pages, controls and callbacks come from Python.
#include <quib/kit/panel.hpp>

namespace py = pybind11;
using namespace pybind11::literals;
namespace panel = quib::panel;

namespace {

// Any string other than "tab" or "dropdown" gives a toggle, so a misspelled kind raises nothing
// and quietly tests the toggle switcher.
panel::Switch switch_of(const std::string &kind) {
  if (kind == "tab") return panel::Switch::tab;
  if (kind == "dropdown") return panel::Switch::dropdown;
  return panel::Switch::toggle;
}

// A frame of the pages `builders` (label -> callable), `kept` labels never rebuilt, the rule
// `stale` (a callable or None), `eager` behind the caption bar. Returns root, cache, switcher, area.
py::tuple frame(const std::string &kind, py::dict builders, py::list kept, py::object stale, bool eager,
                py::object before_show, py::object also, std::string wrap, py::object button_width) {
  panel::Frame f(switch_of(kind));
  // Pages are added in the dict's own order. The handles met in the loop are borrowed, so `build`
  // takes its own reference, and the lambda copies it to keep the callable alive for as long as
  // the page can call it.
  for (auto item : builders) {
    py::object build = py::reinterpret_borrow<py::object>(item.second);
    std::string label = py::str(item.first);
    f.page(label, [build] { return build(); }, "<p>Calculating " + label + "...</p>");
    // `kept` is matched against the original key, not its text: for a key 1 the page label is "1",
    // but `kept` has to hold 1. The call to kept() names no label, so it must come straight after
    // the page() it concerns.
    if (kept.contains(item.first)) f.kept();
  }
  // The answer is read by Python truthiness, so a rule that returns None, 0 or an empty container
  // counts as not stale.
  if (!stale.is_none()) f.stale([stale] { return py::bool_(stale()).cast<bool>(); });
  if (!before_show.is_none()) f.before_show([before_show](py::object label) { before_show(label); });
  if (!also.is_none()) f.also(also);
  if (eager) f.eager("Building:");
  f.wrap(wrap.c_str());
  if (!button_width.is_none()) f.button_width(py::str(button_width).cast<std::string>().c_str());
  // build() stands in its own statement because C++ leaves the evaluation order of make_tuple's
  // arguments open; inside the call, the cache, switcher or area could be read before the frame
  // was built.
  py::object root = f.build();
  return py::make_tuple(root, f.cache(), f.switcher(), f.area());
}

}  // namespace

PYBIND11_MODULE(_quib_kitpanel, m) {
  quib::set_module(m);
  panel::bind(m);

  // Defaults are created once, at import, so every call that omits `kept` shares one list. That
  // holds up because frame() only looks labels up in it.
  m.def("frame", &frame, "kind"_a, "builders"_a, "kept"_a = py::list(), "stale"_a = py::none(), "eager"_a = false,
        "before_show"_a = py::none(), "also"_a = py::none(), "wrap"_a = "inner-padding", "button_width"_a = py::none());
  m.def("setup", [](py::object self, py::object platform) { panel::setup(self, platform); });
  m.def("require_api", [](py::object api) { panel::require_api(api, "reasondesk", "ExplainPanel", "an ExplainAPI", "model_explain"); });
  m.def("run_button", [](py::object area, py::object body, py::object scope) {
    py::object b = panel::button("RUN", "play");
    panel::on_run(b, area, [body] { body(); }, scope);
    return b;
  });
  // The controls' values arrive as one dict and are spread into keywords, so the dict's keys must
  // be parameter names that `callback` accepts.
  m.def("view", [](py::dict controls, py::object callback, bool busy, py::object scope) {
    return panel::bind_output([callback](py::dict v) { callback(**v); }, controls, panel::View{busy, scope});
  }, "controls"_a, "callback"_a, "busy"_a = false, "scope"_a = py::none());
  // The inner lambda borrows `request` and `v` by reference, so it is valid only while this
  // callback is running and must not be stored beyond it.
  m.def("shown_view", [](py::dict controls, py::object request) {
    return panel::bind_output([request](py::dict v) { panel::ask_and_show([&] { return request(**v); }); }, controls);
  });
  m.def("told_view", [](py::dict controls, py::object request) {
    return panel::bind_output([request](py::dict v) { panel::ask_and_tell([&] { return request(**v); }); }, controls);
  });
  // A number box of the argument `argument` (kind `kind` where the API declares none) and the
  // rule that reads it: check(value) gives the value or refuses it.
  m.def("number_box", [](py::object api, const char *argument, const std::string &kind, double value, double hi,
                         double step, py::object show) {
    namespace args = quib::args;
    // An unrecognised kind falls through to at_least_zero. "grid" sets a floor of 2, so under that
    // rule 1 is refused and 2 passes.
    args::Kind k = kind == "positive_int" ? args::positive_int()
                   : kind == "grid"       ? args::int_at_least(2)
                   : kind == "fraction"   ? args::fraction()
                   : kind == "finite"     ? args::finite_real()
                                          : args::at_least_zero();
    // `s` owns the characters that the c_str() below points to, so it has to outlive the
    // number_box call. None becomes a null pointer, which keeps "no text given" distinct from an
    // empty string.
    std::string s = show.is_none() ? "" : py::str(show).cast<std::string>();
    panel::Number n = panel::number_box(api, argument, k, "Bins", value, hi, step, show.is_none() ? nullptr : s.c_str());
    // `n` is copied into the function, since Python may call check long after this lambda has
    // returned.
    py::cpp_function check([n](py::object v) { return n.checked(v); });
    return py::make_tuple(n.box, check);
  }, "api"_a, "argument"_a, "kind"_a, "value"_a, "hi"_a, "step"_a, "show"_a = py::none());
  m.def("watch", [](py::dict controls, py::object fn, py::object area) {
    panel::watch(controls, [fn](py::dict v) { fn(**v); }, area);
  });
  // `hold` lives until the lambda's scope ends, so the batch spans the whole of fn() and is also
  // closed when fn raises.
  m.def("batch", [](py::object fn) {
    panel::Batch hold;
    fn();
  });
  // The total is fixed from the list's length before the first step: two names give a total of 2
  // and two step() calls. With `finish` false, done() is skipped and the bar comes back as the
  // last step left it.
  m.def("steps", [](py::list names, bool finish) {
    panel::Steps steps(static_cast<int>(py::len(names)), "Training:");
    for (py::handle n : names) steps.step(py::str(n));
    if (finish) steps.done();
    return steps.bar();
  });
  m.def("status", [](py::object area, std::string text, const char *kind) { panel::status(area, text, kind); });
  m.def("muted_area", &panel::muted_area);
  m.def("desk_dropdown", [](py::object api, const char *argument, py::object show) {
    std::string s = show.is_none() ? "" : py::str(show).cast<std::string>();
    return panel::desk_dropdown(api, argument, py::none(), show.is_none() ? nullptr : s.c_str());
  }, "api"_a, "argument"_a, "show"_a = py::none());
  m.def("controls", [] {
    return py::dict("int_box"_a = panel::int_box(10, 1, 100), "float_box"_a = panel::float_box(0.9, 0.01, 0.99, 0.01),
                    "int_text"_a = panel::int_text(5), "checkbox"_a = panel::checkbox(true, "Centered"),
                    "labelled"_a = panel::labelled("Sliced:", panel::checkbox(false), "60px", "40%"),
                    "text"_a = panel::text("", "a name"), "slider"_a = panel::float_slider(0.5, 0, 1, 0.01, "Threshold:"),
                    "range"_a = panel::float_range_slider(0.2, 0.8, 0, 1, 0.05), "upload"_a = panel::file_upload(".csv"),
                    "icon"_a = panel::icon_button("cog", "Settings"), "button"_a = panel::button("ADD"));
  });
  m.def("set_bounds", [](py::object slider, double lo, double hi) { panel::set_bounds(slider, lo, hi); });
  m.def("uploaded", [](py::object upload) { return panel::uploaded(upload); });
  m.def("named", [](py::object w, const char *name) { return panel::named(w, name); });
  m.def("find", [](py::object root, const char *name) { return panel::find(root, name); });
  // TableStyle is filled by position, so these three values must stay in the order of its fields.
  m.def("table", [](py::object frame, py::object formats, py::object row_styles, bool hide_index) {
    return panel::table(frame, panel::TableStyle{formats, row_styles, hide_index});
  }, "frame"_a, "formats"_a = py::none(), "row_styles"_a = py::none(), "hide_index"_a = true);
  // Only the first field is set here; the heading and run label keep the struct's own defaults
  // unless `relabel` is truthy.
  m.def("checklist", [](py::object self, py::object config_output, bool checked, py::object relabel) {
    panel::Checklist how{checked};
    if (py::bool_(relabel)) {
      how.heading = "<h4 style='margin: 10px 0px;'>Customize Model</h4>";
      how.run_label = "Method name:";
    }
    return panel::model_checklist(self, config_output, how);
  }, "self"_a, "config_output"_a, "checked"_a = false, "relabel"_a = false);
}
