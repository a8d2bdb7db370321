/*
 * Reads type names through ordinary attribute lookups, turning each failure into a return value
 * instead of a Python exception.
 */
#include "pyutil.hpp"

namespace rrpy {

// Call with no exception pending, since a failure clears whatever is set; `out` changes only on
// success.
bool read_str_attr(PyObject* obj, const char* name, std::string& out) {
  PyObject* v = PyObject_GetAttrString(obj, name);
  if (!v) {
    PyErr_Clear();
    return false;
  }
  bool ok = false;
  if (PyUnicode_Check(v)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v, &n);
    if (s) {
      // Copied before the decref below, because `s` points into memory owned by `v`.
      out.assign(s, size_t(n));
      ok = true;
    }
  }
  Py_DECREF(v);
  if (!ok) PyErr_Clear();
  return ok;
}

std::string type_qualname(PyObject* obj) {
  std::string name;
  if (!read_str_attr(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__", name))
    return "<failed to extract type name>";
  return name;
}

std::string type_full_name(PyTypeObject* type) {
  std::string module, qual;
  PyObject* t = reinterpret_cast<PyObject*>(type);
  if (!read_str_attr(t, "__module__", module) || !read_str_attr(t, "__qualname__", qual)) return {};
  if (module == "builtins" || module == "__main__") return qual;
  return module + "." + qual;
}

}  // namespace rrpy
