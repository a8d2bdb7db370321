#pragma once
// Small helpers over the limited C API: owned references, the "a Python
// exception is set" signal, and str building.
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace rrpy {

// Thrown after a Python exception was set; unwinds to the method entry, which
// returns NULL with that exception still current.
struct PyErrSet {};

[[noreturn]] inline void throw_py() { throw PyErrSet{}; }

// Owned (strong) reference.
class PyRef {
 public:
  PyRef() = default;
  // Takes ownership of a new reference; null is allowed.
  static PyRef steal(PyObject* o) { PyRef r; r.p_ = o; return r; }
  // Adds a reference to a borrowed one.
  static PyRef borrow(PyObject* o) { Py_XINCREF(o); return steal(o); }
  // A new reference that must be non-null, or the current exception is thrown.
  static PyRef checked(PyObject* o) {
    if (!o) throw_py();
    return steal(o);
  }
  PyRef(const PyRef& o) : p_(o.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// A str from UTF-8 bytes; bytes that are not valid UTF-8 are replaced rather
// than failing the whole result.
inline PyRef make_str(std::string_view s) {
  return PyRef::checked(PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace"));
}

// Raises `type` with the UTF-8 text and throws.
[[noreturn]] inline void raise(PyObject* type, std::string_view text) {
  PyObject* msg = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
  if (msg) {
    PyErr_SetObject(type, msg);
    Py_DECREF(msg);
  }
  throw_py();
}

// `__qualname__` of the object's type, or the fixed stand-in.
std::string type_qualname(PyObject* obj);
// Full name of a type: module "." qualname, or the qualname alone for the
// builtins and __main__ modules; empty when either cannot be read.
std::string type_full_name(PyTypeObject* type);
// The str attribute `name` of `obj` as UTF-8, or nothing (no exception left set).
bool read_str_attr(PyObject* obj, const char* name, std::string& out);

}  // namespace rrpy
