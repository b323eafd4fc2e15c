// The panel kit, the frame: named pages behind one switcher, eager or lazy, with a rebuild rule.
//
// `Frame` switches its pages by toggle buttons, tabs or a drop-down, builds them eagerly behind the
// caption progress bar (`Progress`) or on first show, and rebuilds those not kept when its rule
// says so. A part of the panel kit: <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/exceptions.hpp>
#include <quib/kit/panel/layout.hpp>
#include <quib/kit/panel/output.hpp>
#include <quib/kit/panel/views.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// The progress row that a panel shows while it builds its pages: a bar in one area and the caption
// of the page being built in another, under a top margin.
class Progress {
 public:
  Progress(int maximum, const char *description, const char *top_margin) {
    bar_ = widget("IntProgress")("min"_a = 0, "max"_a = maximum, "description"_a = description,
                                 "style"_a = py::dict("description_width"_a = "initial"));
    bar_.attr("value") = 0;
    bar_out_ = widget("Output")();
    caption_out_ = widget("Output")();
    py::object row = box("HBox", listed(bar_out_, margin_right("5px"), caption_out_), py::dict("align_items"_a = "center"));
    G("display")(widget("VBox")(listed(margin_top(top_margin), row)));
    within(bar_out_, [&] { G("display")(bar_); });
    captions().append(caption_out_);  // what a request tells while the pages are built shows here
  }
  ~Progress() {
    try {
      py::list &frames = captions();
      if (!frames.empty() && caption_out_.is(frames[frames.size() - 1])) frames.attr("pop")();
    } catch (py::error_already_set &) {
    }
  }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  // Replaces the caption (an HTML text).
  void caption(const std::string &text) {
    within(caption_out_, [&] {
      G("clear_output")();
      G("display")(html(text));
    });
  }
  void step(int value) { bar_.attr("value") = value; }
  int value() const { return bar_.attr("value").cast<int>(); }
  // Empties the bar's area, then the caption's; the empty row stays.
  void done() {
    within(bar_out_, [] { G("clear_output")(); });
    within(caption_out_, [] { G("clear_output")(); });
  }

 private:
  py::object bar_, bar_out_, caption_out_;
};

// Marks the switcher of every frame, so that a panel's frames can be counted.
inline const char *kFrameTrait = "_qb_frame";

// How a frame switches its pages.
enum class Switch { toggle, tab, dropdown };

// Named pages behind one switcher: toggle buttons, a Tab with the labels as titles, or a drop-down
// section switcher. Pages are built eagerly behind the caption progress bar, or lazily on first
// show; the cache keeps them, and the rebuild rule (`stale`), checked before every show, rebuilds
// every page not kept. A failed build or show is a notice in the page's area.
class Frame {
 public:
  explicit Frame(Switch kind = Switch::toggle) : s_(std::make_shared<State>()) { s_->kind = kind; }

  Frame &page(const std::string &label, std::function<py::object()> build, const std::string &caption = "") {
    s_->pages.push_back({label, std::move(build), caption, false});
    return *this;
  }
  // The page last added is never rebuilt by the rule.
  Frame &kept() {
    s_->pages.back().kept = true;
    return *this;
  }
  Frame &stale(std::function<bool()> rule) {
    s_->stale = std::move(rule);
    return *this;
  }
  // The order an eager frame builds its pages in, when it is not the order of the labels.
  Frame &build_order(std::vector<std::string> labels) {
    s_->build_order = std::move(labels);
    return *this;
  }
  Frame &before_show(std::function<void(py::object)> hook) {
    s_->before_show = std::move(hook);
    return *this;
  }
  // Pages built now, in order, behind a progress bar with the page's caption (no bar without a
  // description).
  Frame &eager(const char *description = "", const char *top_margin = "5px") {
    s_->eager = true;
    s_->progress_description = description;
    s_->progress_margin = top_margin;
    return *this;
  }
  Frame &wrap(const char *css_class) {
    s_->wrap = css_class;
    return *this;
  }
  Frame &root_class(const char *css_class) {
    s_->root_class = css_class;
    return *this;
  }
  Frame &toggle_class(const char *css_class) {
    s_->toggle_class = css_class;
    return *this;
  }
  Frame &toggle_layout(py::dict settings) {
    s_->toggle_layout = std::move(settings);
    return *this;
  }
  Frame &button_width(const char *width) {
    s_->button_width = width;
    return *this;
  }
  Frame &root_layout(py::dict settings) {
    s_->root_layout = std::move(settings);
    return *this;
  }
  Frame &gap(const char *size) {
    s_->gap = size;
    return *this;
  }
  // Another control whose changes show the current page again (a data set chosen beside a
  // section switcher).
  Frame &also(py::object control) {
    s_->also.append(std::move(control));
    return *this;
  }

  // Builds the switcher and its area (and, when eager, every page first); returns the root.
  py::object build() {
    State &s = *s_;
    s.cache = py::dict();
    if (s.eager) build_all();
    py::list labels;
    for (const auto &p : s.pages) labels.append(p.label);
    if (s.kind == Switch::tab) {
      py::list areas;
      for (std::size_t i = 0; i < s.pages.size(); ++i) areas.append(widget("Output")());
      s.switcher = widget("Tab")("children"_a = areas);
      for (std::size_t i = 0; i < s.pages.size(); ++i) s.switcher.attr("set_title")(i, s.pages[i].label);
      s.area = s.switcher;
      auto state = s_;
      py::cpp_function on_select([state](py::object) {
        MainShell keep;
        show_tab(state);
      });
      keep_on_main_shell(s.switcher);
      s.switcher.attr("observe")(on_select, "selected_index");
      if (!s.pages.empty()) show_tab(s_);
    } else {
      py::dict options("options"_a = labels, "description"_a = "", "disabled"_a = false);
      if (s.kind == Switch::toggle) options["button_style"] = "";
      if (py::len(s.toggle_layout)) options["layout"] = layout(s.toggle_layout);
      if (!s.button_width.empty()) options["style"] = py::dict("button_width"_a = s.button_width);
      s.switcher = widget(s.kind == Switch::toggle ? "ToggleButtons" : "Dropdown")(**options);
      if (s.kind == Switch::toggle && s.button_width.empty()) add_class(s.switcher, "fit-toggle");
      if (s.kind == Switch::toggle) add_class(s.switcher, "qb-switch");  // its toggles show their labels whole
      py::dict watched = controls({{"toggle", s.switcher}});
      for (py::handle c : s.also) watched[py::str("also" + std::to_string(py::len(watched)))] = c;
      auto state = s_;
      // A page that cannot be drawn is a notice alone: the page shown before is not the one chosen.
      s.area = bind_output([state](py::dict v) { shown_safely([&] { show(state, v["toggle"]); }, false); }, watched);
    }
    if (!s.toggle_class.empty()) add_class(s.switcher, s.toggle_class.c_str());
    py::setattr(s.switcher, kFrameTrait, py::bool_(true));
    switches_pages(s.switcher);
    py::list children = listed(s.switcher);
    if (!s.gap.empty()) children.append(margin_top(s.gap.c_str()));
    if (s.kind != Switch::tab) children.append(s.area);
    py::object root = py::len(s.root_layout) ? box("VBox", children, s.root_layout) : widget("VBox")(children);
    if (!s.root_class.empty()) add_class(root, s.root_class.c_str());
    add_class(s.area, kPanelClass);  // a panel may show the area without the root
    return add_class(root, kPanelClass);
  }

  py::dict cache() const { return s_->cache; }
  py::object switcher() const { return s_->switcher; }
  py::object area() const { return s_->area; }

 private:
  struct PageSpec {
    std::string label;
    std::function<py::object()> build;
    std::string caption;
    bool kept;
  };
  struct State {
    Switch kind = Switch::toggle;
    std::vector<PageSpec> pages;
    std::function<bool()> stale;
    std::function<void(py::object)> before_show;
    std::vector<std::string> build_order;
    bool eager = false;
    std::string progress_description;
    std::string progress_margin = "5px";
    std::string wrap = "inner-padding";  // each setting: empty for none
    std::string root_class, toggle_class, button_width, gap;
    py::dict toggle_layout, root_layout;
    py::list also;
    py::dict cache;
    py::object switcher, area;
  };

  void build_all() {
    State &s = *s_;
    std::vector<const PageSpec *> order;
    for (const auto &p : s.pages) order.push_back(&p);
    if (!s.build_order.empty()) {
      order.clear();
      for (const auto &label : s.build_order) {
        const PageSpec *p = spec(s, py::str(label));
        if (!p) raise(load(link::exceptions::QuibError), "Unsupported page");
        order.push_back(p);
      }
    }
    if (s.progress_description.empty()) {
      for (const PageSpec *p : order) s.cache[py::str(p->label)] = p->build();
      return;
    }
    Progress progress(static_cast<int>(order.size()), s.progress_description.c_str(), s.progress_margin.c_str());
    int built = 0;
    for (const PageSpec *p : order) {
      if (!p->caption.empty()) progress.caption(p->caption);
      s.cache[py::str(p->label)] = p->build();
      progress.step(++built);
    }
    progress.done();
  }

  static const PageSpec *spec(const State &s, py::handle label) {
    for (const auto &p : s.pages) {
      if (str_eq(label, p.label.c_str())) return &p;
    }
    return nullptr;
  }

  // The page of `label`, after the rebuild rule: built when missing from the cache.
  static py::object page_of(const std::shared_ptr<State> &state, py::handle label) {
    State &s = *state;
    if (s.stale && s.stale()) {
      for (const auto &p : s.pages) {
        if (p.kept) continue;
        if (s.eager) s.cache[py::str(p.label)] = p.build();
        else if (s.cache.contains(py::str(p.label))) s.cache.attr("pop")(py::str(p.label));
      }
    }
    const PageSpec *p = spec(s, label);
    if (!p) raise(load(link::exceptions::QuibError), "Unsupported page");
    if (!s.cache.contains(py::str(p->label))) s.cache[py::str(p->label)] = p->build();
    return s.cache[py::str(p->label)];
  }

  // Shows the page of `label` in the current output area.
  static void show(const std::shared_ptr<State> &state, py::object label) {
    if (state->before_show) state->before_show(label);
    py::object page = page_of(state, label);
    if (!state->wrap.empty()) page = add_class(widget("Box")(listed(page)), state->wrap.c_str());
    G("display")(page);
  }

  static void show_tab(const std::shared_ptr<State> &state) {
    py::object index = state->switcher.attr("selected_index");
    if (index.is_none()) return;
    std::size_t i = index.cast<std::size_t>();
    py::object out = state->switcher.attr("children")[py::int_(i)];
    py::str label(state->pages[i].label);
    within(out, [&] {
      G("clear_output")("wait"_a = true);
      shown_safely([&] { show(state, label); }, false);
    });
  }

  std::shared_ptr<State> s_;
};

}  // namespace quib::panel
