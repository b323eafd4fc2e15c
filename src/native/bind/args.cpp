// quib._native.refusal: the argument checks of args.hpp for the Python companions (quib.checks),
// so that a Python module refuses a value with the same words as the C++ modules.
#include <quib/args.hpp>
#include <quib/registry.hpp>

#include <climits>
#include <string>

namespace {
namespace py = pybind11;
namespace args = quib::args;

// Refuses values for Python callers through the native checks: a kind's name and its limits go to
// kind_of, which builds the matching args::Kind, and refusal applies it to the value and hands
// back the message or None. The limits matter to some kinds alone: least to int_at_least and
// int_between, most to int_between, members to one_of and names. A name that matches nothing
// raises ValueError, whatever the value.
args::Kind kind_of(const std::string &kind, long least, long long most, py::object members) {
  if (kind == "positive_int") return args::positive_int();
  if (kind == "int_at_least") return args::int_at_least(least);
  if (kind == "int_between") return args::int_between(least, most);
  if (kind == "positive_real") return args::positive_real();
  if (kind == "finite_real") return args::finite_real();
  if (kind == "at_least_zero") return args::at_least_zero();
  if (kind == "fraction") return args::fraction();
  if (kind == "open_fraction") return args::open_fraction();
  if (kind == "flag") return args::flag();
  if (kind == "size") return args::size();
  if (kind == "one_of") return args::one_of(py::list(members));
  if (kind == "names") return args::names(py::list(members));
  if (kind == "listing") return args::listing();
  throw py::value_error("Unknown argument kind " + kind + ".");
}

py::object refusal(const std::string &kind, py::handle value, const std::string &name, bool required, long least,
                   py::object members, long long most) {
  // The Kind is built first, so a misspelt kind raises even for a value that would pass. An empty
  // message stands for acceptance and becomes None.
  std::string why = args::refusal(kind_of(kind, least, most, members), value, name, required);
  if (why.empty()) return py::none();
  return py::str(why);
}

void bind_args(py::module_ &m) {
  // The names follow refusal's parameter order, members before most. With most at LLONG_MAX,
  // int_between called without it has no upper limit below the type's own.
  m.def("refusal", &refusal, py::arg("kind"), py::arg("value"), py::arg("name"), py::arg("required") = false,
        py::arg("least") = 0, py::arg("members") = py::tuple(),
        py::arg("most") = LLONG_MAX,
        "The message refusing `value` for an argument `name` of this kind, or None when it is accepted.");
}

quib::RegisterBinder reg(&bind_args);
}  // namespace
