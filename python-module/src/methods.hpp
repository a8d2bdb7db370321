#pragma once
// The shared shape of the client classes' methods: bind, owner-thread
// check, borrow, body.
#include "frame.hpp"
#include "objects.hpp"
#include "results.hpp"
#include "rr/clock.hpp"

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
    o->polls.forget();
    return body(a, *o);
  });
}

// Runs `body` with the object, on its owner thread, under its exclusive borrow.
template <class Obj, class Body>
PyObject* on_client(PyObject* self, const char* path, Body&& body) {
  return guarded([&]() -> PyObject* {
    Obj* o = reinterpret_cast<Obj*>(self);
    ensure_owner_thread(o->owner, path);
    ExclusiveBorrow borrow(o->borrow);
    return body(*o);
  });
}

// A client method without parameters (the interpreter refuses arguments).
template <class Obj, class Body>
PyObject* client_method_noargs(PyObject* self, const char* path, Body&& body) {
  return on_client<Obj>(self, path, [&](Obj& o) -> PyObject* {
    o.polls.forget();
    return body(o);
  });
}

// poll_events: the next batch of the backlog, after `ask` has had the adapter
// poll into it. A poll that could find nothing new (rr::toolkit::QuietPolls)
// asks nothing: it neither gives up the interpreter lock nor touches the
// adapter, and hands out an empty list.
template <class Obj, class Ask>
PyObject* client_poll(PyObject* self, const char* path, Ask&& ask) {
  return on_client<Obj>(self, path, [&](Obj& o) -> PyObject* {
    if (o.polls.enabled()) {
      const int64_t now_ms = rr::steady_clock_ms();
      if (o.backlog.waiting() == 0 && o.polls.quiet(now_ms)) return PyRef::checked(PyList_New(0)).release();
      o.polls.asking(now_ms);
    }
    ask(o);
    if (o.backlog.waiting() == 0) o.polls.found_nothing();
    return hand_out_events(o.backlog).release();
  });
}

}  // namespace rrpy
