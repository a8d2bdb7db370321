#include "frame.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rrpy {

namespace {

std::string full_method_name(const MethodDesc& d) {
  std::string s = d.cls;
  s += '.';
  s += d.method;
  s += "()";
  return s;
}

[[noreturn]] void raise_type_error(const std::string& text) { raise(PyExc_TypeError, text); }

}  // namespace

Bound bind(const MethodDesc& desc, PyObject* args, PyObject* kwargs) {
  Bound b;
  b.desc_ = &desc;
  const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs < 0) throw_py();
  if (nargs > desc.nparams) {
    std::string t = full_method_name(desc);
    if (desc.nrequired == desc.nparams) {
      t += " takes " + std::to_string(desc.nparams) + " positional arguments but ";
    } else {
      t += " takes from " + std::to_string(desc.nrequired) + " to " + std::to_string(desc.nparams) +
           " positional arguments but ";
    }
    t += std::to_string(nargs) + (nargs == 1 ? " was given" : " were given");
    raise_type_error(t);
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) b.v_[size_t(i)] = PyRef::borrow(PyTuple_GetItem(args, i));

  if (kwargs && PyDict_Size(kwargs) > 0) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Only C-level comparisons run here, so the borrowed references stay valid.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) raise_type_error(full_method_name(desc) + " keywords must be strings");
      int found = -1;
      for (int j = 0; j < desc.nparams; ++j) {
        if (PyUnicode_CompareWithASCIIString(key, desc.params[size_t(j)]) == 0) {
          found = j;
          break;
        }
      }
      if (PyErr_Occurred()) throw_py();
      if (found < 0) {
        PyRef msg = PyRef::checked(
            PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", full_method_name(desc).c_str(), key));
        PyErr_SetObject(PyExc_TypeError, msg.get());
        throw_py();
      }
      if (b.v_[size_t(found)]) {
        raise_type_error(full_method_name(desc) + " got multiple values for argument '" + desc.params[size_t(found)] +
                         "'");
      }
      b.v_[size_t(found)] = PyRef::borrow(value);
    }
  }

  std::vector<const char*> missing;
  for (int i = 0; i < desc.nrequired; ++i)
    if (!b.v_[size_t(i)]) missing.push_back(desc.params[size_t(i)]);
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) {
        if (missing.size() == 2)
          list += " and ";
        else if (i + 1 == missing.size())
          list += ", and ";
        else
          list += ", ";
      }
      list += '\'';
      list += missing[i];
      list += '\'';
    }
    raise_type_error(full_method_name(desc) + " missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": " + list);
  }
  return b;
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& f) : f_(f) {
  intptr_t expected = 0;
  if (!f_.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    throw_py();
  }
}

SharedBorrow::SharedBorrow(BorrowFlag& f) : f_(&f) {
  intptr_t cur = f.load(std::memory_order_relaxed);
  for (;;) {
    if (cur == -1) {
      f_ = nullptr;
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      throw_py();
    }
    if (f.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) return;
  }
}

void ensure_owner_thread(std::thread::id owner, const char* path) {
  const std::thread::id me = std::this_thread::get_id();
  if (me == owner) return;
  std::ostringstream s;
  s << "thread identity check failed: " << path << " is unsendable, but sent to another thread\n"
    << "  calling thread: " << me << "\n"
    << "  owner thread: " << owner;
  throw rr::Fault(s.str());
}

PyObject* fault_exception_type() {
  // Created once per process and never released.
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc("_ririru_revoroze.FaultException", "An internal fault inside a method call.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

void set_fault(const char* text) noexcept {
  if (!text || !*text) text = "an internal fault occurred";
  PyObject* type = fault_exception_type();
  if (!type) return;  // the failure to create it is the current exception
  PyObject* msg = PyUnicode_DecodeUTF8(text, Py_ssize_t(std::char_traits<char>::length(text)), "replace");
  if (!msg) return;
  PyErr_SetObject(type, msg);
  Py_DECREF(msg);
}

void add_argument_note(const char* name) noexcept {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (value) {
    // Interpreters before 3.11 have no notes; there the note is left out.
    PyObject* add = PyObject_GetAttrString(value, "add_note");
    if (add) {
      PyObject* note = PyUnicode_FromFormat("while processing '%s'", name);
      if (note) {
        PyObject* r = PyObject_CallFunctionObjArgs(add, note, nullptr);
        Py_XDECREF(r);
        Py_DECREF(note);
      }
      Py_DECREF(add);
    }
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

void raise_exchange_error(const rr::ExchangeError& e) { raise(PyExc_ValueError, e.to_string()); }

// ---- native calls ----------------------------------------------------------

namespace {

// Set by the exit hook, which runs on the thread that shuts the interpreter
// down, before any thread is made to exit when it takes the lock. From then
// on only that thread may take the lock back; others would be ended inside
// the library, where nothing may unwind. Never destroyed: parked threads may
// still look at it while the process exits.
struct ExitGate {
  std::shared_mutex mu;
  bool closed = false;
  std::thread::id finalizer;
};

ExitGate& exit_gate() {
  static ExitGate* gate = new ExitGate;
  return *gate;
}

// Takes the interpreter lock back unless the interpreter is shutting down.
// The gate is held while the lock is awaited, so the exit hook cannot close
// it between the look and the taking.
bool take_lock_back(PyThreadState* state) noexcept {
  ExitGate& gate = exit_gate();
  std::shared_lock<std::shared_mutex> lock(gate.mu);
  if (gate.closed && std::this_thread::get_id() != gate.finalizer) return false;
  PyEval_RestoreThread(state);
  return true;
}

[[noreturn]] void park_until_exit() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

PyObject* close_exit_gate(PyObject*, PyObject*) {
  ExitGate& gate = exit_gate();
  // Gives the lock up while waiting, so a thread holding the gate can take
  // the lock and let go of the gate.
  Py_BEGIN_ALLOW_THREADS {
    std::unique_lock<std::shared_mutex> lock(gate.mu);
    gate.closed = true;
    gate.finalizer = std::this_thread::get_id();
  }
  Py_END_ALLOW_THREADS Py_INCREF(Py_None);
  return Py_None;
}

PyMethodDef kExitHook = {"_close_native_calls", close_exit_gate, METH_NOARGS, nullptr};

}  // namespace

void watch_interpreter_exit() noexcept {
  static bool registered = false;
  if (registered) return;
  PyObject* atexit = PyImport_ImportModule("atexit");
  PyObject* hook = atexit ? PyCFunction_New(&kExitHook, nullptr) : nullptr;
  PyObject* done = hook ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  registered = done != nullptr;
  Py_XDECREF(done);
  Py_XDECREF(hook);
  Py_XDECREF(atexit);
  // Without the hook calls still work; only their end during shutdown is unguarded.
  if (!registered) PyErr_Clear();
}

NativeCall::NativeCall() {
  scope_.emplace([this] { return check_signals(); }, [this] { release(); });
}

void NativeCall::release() noexcept {
  if (released_) return;
  state_ = PyEval_SaveThread();
  released_ = true;
}

NativeCall::~NativeCall() {
  scope_.reset();
  relock();
  // A fault ended the call first: its exception is the one raised.
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

void NativeCall::relock() noexcept {
  if (!released_) return;
  if (!take_lock_back(state_)) park_until_exit();
  released_ = false;
}

bool NativeCall::check_signals() noexcept {
  if (released_ && !take_lock_back(state_)) return true;  // shutting down: stop waiting
  bool raised = false;
  if (type_ == nullptr && PyErr_CheckSignals() != 0) {
    PyErr_Fetch(&type_, &value_, &traceback_);
    raised = type_ != nullptr;
  }
  if (released_) state_ = PyEval_SaveThread();
  return raised;
}

void NativeCall::finish() {
  scope_.reset();
  relock();
  if (type_ == nullptr) return;
  PyErr_Restore(type_, value_, traceback_);
  type_ = value_ = traceback_ = nullptr;
  throw_py();
}

}  // namespace rrpy
