// The panel kit, construction: what a panel binds on its module, sets up, and refuses as its API.
//
// `bind` puts the widget library, the display functions and the dashboard companions on the
// panel's module; `setup` stores the platform and the widths it gives; `require_api` refuses, by
// the argument's name, an object that is not the API the panel serves; `refuse` raises the
// system's error for a page. A part of the panel kit: <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/dashboard/utils.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel/shell.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>

#include <initializer_list>
#include <string>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// Binds on the panel's module, in this order: ipywidgets as `widgets`, IPython's `display` and
// `clear_output`, expand_colab_cell_height, the dashboard companions the panel names, QbWidget.
inline void bind(py::module_ &m, std::initializer_list<Name> companions = {}) {
  import_as(m, "widgets", "ipywidgets");
  import_from(m, "IPython.display", "display");
  import_from(m, "IPython.display", "clear_output");
  import_from(m, link::dashboard::utils::expand_colab_cell_height);
  for (const Name &c : companions) import_from(m, c);
  import_from(m, link::utils::QbWidget);
}

// Panel widths by platform: a result column and the filler that closes a result row.
inline bool on_colab(py::handle platform) { return str_eq(platform, "colab"); }

struct Widths {
  const char *colab_widget = "36%";
  const char *widget = "45%";
  const char *colab_space = "18%";
  const char *space = "1%";
};

// Stores `platform` and the widths it gives (widget_size, space_size, and space_style
// "space-between") on the panel, and loads the panels' style sheet into the notebook.
inline void setup(py::object self, py::object platform, Widths w = {}) {
  self.attr("platform") = platform;
  bool colab = on_colab(platform);
  self.attr("widget_size") = colab ? w.colab_widget : w.widget;
  self.attr("space_size") = colab ? w.colab_space : w.space;
  self.attr("space_style") = "space-between";
  G(link::dashboard::utils::expand_colab_cell_height)(platform);
  claim_cell_widgets();
}

inline const char *kWrongApi = "{panel} needs {kind} as `{argument}`; got {got}.";

// Refuses a panel's construction or page with the system's error and `message`.
[[noreturn]] inline void refuse(const std::string &message) { raise(load(link::exceptions::QuibError), message); }

// Refuses, before anything is stored, an object that is not the API the panel serves: None, a
// text, a pipeline or a data set handed where the API belongs would otherwise fail later, on a
// missing attribute, in the middle of a page. The API is recognised by its entry operation.
inline void require_api(py::handle api, const char *argument, const char *panel_name, const char *kind,
                        const char *entry) {
  if (!api.is_none() && py::hasattr(api, entry) && !py::isinstance<py::str>(api)) return;
  std::string got = api.is_none() ? std::string("None") : "a " + py::str(py::type::of(api).attr("__name__")).cast<std::string>();
  raise(load(link::exceptions::QuibError),
        py::str(kWrongApi).format("panel"_a = panel_name, "kind"_a = kind, "argument"_a = argument, "got"_a = got));
}

}  // namespace quib::panel
