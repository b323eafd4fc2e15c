// A keyword that a callable does not take, refused in one form wherever it is typed: Python's own
// words, the call named as the user made it, then the keywords the callable takes.
//
//   PDP.__init__() got an unexpected keyword argument 'grid_size'; it takes estimator, ...
//   ExplainAPI.model_explain(show='pdp') got an unexpected keyword argument 'uni_featur'; it takes ...
//
// The native classes' methods (the class builder's method objects, quib/kit/pyclass.hpp), the
// desks' dispatchers (quib/kit/desk.hpp, which name the request by its show key and list what its
// view reads) and the Python companions (quib.exceptions, through quib._native.keyword_refusal)
// all make the message here.
//
// Layers: kernels < boundaries (this header) < companions < kits.
#pragma once

#include <quib/messages.hpp>

#include <pybind11/pybind11.h>

#include <string>

namespace quib::keywords {
namespace py = pybind11;

// How a refusal names the call: "PDP.__init__()", or with the request's show key where the
// callable takes one and it was given as text, "DataAPI.eda(show='bivariate')".
inline std::string call_text(const std::string &qualname, py::handle show) {
  if (show && py::isinstance<py::str>(show)) return qualname + "(show=" + py::repr(show).cast<std::string>() + ")";
  return qualname + "()";
}

// The message refusing the first of `keywords` (names) that is not among `accepted` (any
// container of names) for the call `call` (call_text), which lists `taken` (names, in the order
// shown); None where each keyword is accepted.
inline py::object refusal(const std::string &call, py::handle keywords, py::handle accepted, py::handle taken) {
  for (py::handle keyword : keywords) {
    if (accepted.contains(keyword)) continue;
    py::object listed = py::len(taken) ? py::object(py::str(", ").attr("join")(taken)) : py::object(py::str("no argument"));
    return py::str(quib::messages::UNKNOWN_KEYWORD).attr("__mod__")(py::make_tuple(call, keyword, listed));
  }
  return py::none();
}

// What the parameters of `callable` take, as a tuple: the names a keyword reaches (every one but
// the positional-only), those a refusal lists (the same, but self and cls), and the place of its
// argument `show` among the positional ones (-1 where it has none there). None where it takes any
// keyword (**kwargs) or has no signature to read.
inline py::object parameters(py::handle callable) {
  py::object found;
  try {
    found = py::module_::import("inspect").attr("signature")(callable).attr("parameters");
  } catch (py::error_already_set &) {
    return py::none();
  }
  py::list accepted, taken;
  py::ssize_t position = -1, at = 0;
  for (py::handle p : found.attr("values")()) {
    const int kind = py::int_(p.attr("kind")).cast<int>();
    if (kind == 4) return py::none();  // VAR_KEYWORD: any keyword is taken
    const std::string name = py::str(p.attr("name"));
    if (name == "show" && kind < 2) position = at;
    ++at;
    if (kind == 0 || kind == 2) continue;  // positional-only, *args: no keyword reaches them
    accepted.append(p.attr("name"));
    if (name != "self" && name != "cls") taken.append(p.attr("name"));
  }
  return py::make_tuple(py::frozenset(accepted), taken, position);
}

// The show key of a call (its argument `show`, by keyword or at `position` among `args`), or a
// null handle where it was not given.
inline py::handle show_of(py::handle args, py::handle kwargs, py::ssize_t position) {
  if (kwargs && kwargs.contains("show")) return kwargs[py::str("show")];
  if (position >= 0 && args && position < py::ssize_t(py::len(args))) return args[py::int_(position)];
  return py::handle();
}

// Raises the refusal (a TypeError) for the first keyword of `kwargs` that `callable`, called as
// `qualname` with `args` and `kwargs`, does not take; returns where each is taken, or where it
// takes any keyword or has no signature to read.
inline void refuse_unknown(py::handle callable, const std::string &qualname, py::handle args, py::handle kwargs) {
  py::object found = parameters(callable);
  if (found.is_none()) return;
  const auto position = found[py::int_(2)].cast<py::ssize_t>();
  py::object message = refusal(call_text(qualname, show_of(args, kwargs, position)), kwargs, found[py::int_(0)],
                               found[py::int_(1)]);
  if (!message.is_none()) throw py::type_error(message.cast<std::string>());
}

}  // namespace quib::keywords
