#pragma once
// The shared shape of the client classes' methods: bind, owner-thread
// check, borrow, body.
#include "frame.hpp"
#include "objects.hpp"

namespace rrpy {

inline PyCFunction kw_method(PyCFunctionWithKeywords f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// A client method with parameters; the body gets the bound arguments and the
// object, under the object's exclusive borrow.
template <class Obj, class Body>
PyObject* client_method(PyObject* self, const MethodDesc& d, PyObject* args, PyObject* kwargs, const char* path,
                        Body&& body) {
  return guarded([&]() -> PyObject* {
    Bound a = bind(d, args, kwargs);
    Obj* o = reinterpret_cast<Obj*>(self);
    ensure_owner_thread(o->owner, path);
    ExclusiveBorrow borrow(o->borrow);
    return body(a, *o);
  });
}

// A client method without parameters (the interpreter refuses arguments).
template <class Obj, class Body>
PyObject* client_method_noargs(PyObject* self, const char* path, Body&& body) {
  return guarded([&]() -> PyObject* {
    Obj* o = reinterpret_cast<Obj*>(self);
    ensure_owner_thread(o->owner, path);
    ExclusiveBorrow borrow(o->borrow);
    return body(*o);
  });
}

}  // namespace rrpy
