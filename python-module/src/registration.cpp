/*
 * Populates the module object: init_module adds the version, then each class, through module_add.
 * The first failure stops it with the Python error set, and entries already added stay.
 */
#include "registration.hpp"

#include "objects.hpp"

namespace rrpy {

int module_add(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    // Only a missing attribute leads to a new list; other lookup errors go to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return -1;
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return -1;
    }
  } else if (!PyList_Check(all)) {
    Py_DECREF(all);
    PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
    return -1;
  }
  PyObject* text = PyUnicode_FromString(name);
  const int appended = text ? PyList_Append(all, text) : -1;
  Py_XDECREF(text);
  Py_DECREF(all);
  if (appended < 0) return -1;
  return PyObject_SetAttrString(module, name, value);
}

int init_module(PyObject* module) {
  watch_interpreter_exit();
  PyObject* version = PyUnicode_FromString("0.2.0");
  if (!version) return -1;
  const int r = module_add(module, "__version__", version);
  Py_DECREF(version);
  if (r < 0) return -1;
  // Relies on the ClassId values running from 0 to kClassCount - 1 without gaps.
  for (int i = 0; i < kClassCount; ++i) {
    const ClassId id = ClassId(i);
    PyTypeObject* type = lazy_class_object(id);
    if (!type) return -1;
    // `type` is a borrowed reference, so unlike `version` it isn't released here.
    if (module_add(module, class_name(id), reinterpret_cast<PyObject*>(type)) < 0) return -1;
  }
  return 0;
}

}  // namespace rrpy
