// The module's one exported entry point and its execution step.
#include "frame.hpp"
#include "registration.hpp"

namespace {

// A negative init_module result leaves the lambda through throw_py, and guarded_int turns it into
// -1 with a Python exception set.
int module_exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "the execution step needs a module object");
    return -1;
  }
  return rrpy::guarded_int([&] {
    if (rrpy::init_module(module) < 0) rrpy::throw_py();
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_ririru_revoroze",
    "The `_ririru_revoroze` extension module.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Hands back the definition instead of a finished module, so the import machinery creates the
// module and then runs module_slots.
extern "C" PyMODINIT_FUNC PyInit__ririru_revoroze() { return PyModuleDef_Init(&module_def); }
