#pragma once
// Module body shared by the module's execution step.
#include "pyutil.hpp"

namespace rrpy {

// Appends `name` to the module's `__all__` (created when missing), then sets
// the attribute. Returns 0, or -1 with the error set.
int module_add(PyObject* module, const char* name, PyObject* value);
// Sets `__version__` and registers the seven classes in order. 0 or -1.
int init_module(PyObject* module);

}  // namespace rrpy
