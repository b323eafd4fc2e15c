// Links between the package's own modules, written so that the includes show them.
//
// A module that others take names from publishes them in a small header beside its source:
// src/quib/diagnoser/accuracy.cpp publishes src/quib/diagnoser/accuracy.hpp, the Python companion
// src/quib/utils.py publishes src/quib/utils.hpp, a package's src/quib/config/__init__.py
// publishes src/quib/config/__init__.hpp. Each header holds one constant per name, in a namespace
// that mirrors the file's path:
//
//   namespace quib::link::diagnoser::accuracy {
//   inline constexpr Name Accuracy{"quib.diagnoser", "Accuracy"};  // reached through the namespace
//   }
//
// The first field is the module a caller imports the name from: the module itself, or the package
// that hands it on (the desks reach the diagnosers and explainers through quib.diagnoser and
// quib.explainer, which load each one on first use). A caller includes the header and binds the
// name at load time, then looks it up on its own module when it runs, so that a test can still
// patch the attribute:
//
//   #include <quib/diagnoser/accuracy.hpp>
//   quib::import_from(m, quib::link::diagnoser::accuracy::Accuracy);   // in PYBIND11_MODULE
//   G(quib::link::diagnoser::accuracy::Accuracy)(estimator, ...);     // when it runs
//
// So a renamed class fails to compile where it is used, and a reader (or a tool) that follows the
// includes sees which module stands on which. The layers, from the ground up: kernels, their
// boundaries (with the pybind11 helpers they stand on: py.hpp, args.hpp, this file), the Python
// companions (exceptions, utils, plots, metrics, config lists, the diagnosers' base), the C++ kits
// that bind companion names (desk, comparator, wrapper), the diagnosers, models, explainers, data
// modules and the configuration tables, the desks (quib.workflow.*, quib.verdictprobe), and the
// dashboards. A module links only to its own layer or below; tests/test_layers.py holds the table.
#pragma once

#include <quib/py.hpp>

namespace quib {

// One name of one module: `from <module> import <name>`.
struct Name {
  const char *module;
  const char *name;
};

// `from <module> import <name> [as <alias>]` at load time.
inline void import_from(py::module_ &m, const Name &link, const char *alias = nullptr) {
  import_from(m, link.module, link.name, alias);
}

// The attribute the import bound on the module being run (the name, when bound without alias),
// looked up now.
inline py::object G(const Name &link) { return G(link.name); }

// The name, imported when first needed rather than at load time: for a module whose loading
// would pull in a heavy library that only some calls use.
inline py::object load(const Name &link) { return py::module_::import(link.module).attr(link.name); }

}  // namespace quib
