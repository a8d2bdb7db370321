#pragma once
// The frame every method runs in: argument binding, the owner-thread check,
// borrow flags, argument notes, fault capture and error translation.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "pyutil.hpp"
#include "rr/error.hpp"
#include "rr/fault.hpp"
#include "rr/interrupt.hpp"
#include "rr/result.hpp"

namespace rrpy {

inline constexpr int kMaxParams = 8;

// Static description of one method's parameters.
struct MethodDesc {
  const char* cls;     // "Exchange"
  const char* method;  // "place_order"
  std::array<const char*, kMaxParams> params;
  int nparams;
  int nrequired;  // leading required parameters
};

// The bound arguments: one strong reference per parameter, null when omitted.
class Bound {
 public:
  PyObject* operator[](int i) const { return v_[size_t(i)].get(); }
  bool given(int i) const { return bool(v_[size_t(i)]); }
  // Given and not None.
  bool present(int i) const { return given(i) && v_[size_t(i)].get() != Py_None; }
  const char* name(int i) const { return desc_->params[size_t(i)]; }

 private:
  friend Bound bind(const MethodDesc&, PyObject*, PyObject*);
  const MethodDesc* desc_ = nullptr;
  std::array<PyRef, kMaxParams> v_;
};

// Binds positional and keyword arguments; raises TypeError with the binding
// texts on a mismatch.
Bound bind(const MethodDesc& desc, PyObject* args, PyObject* kwargs);

// ---- borrow flags ----------------------------------------------------------
using BorrowFlag = std::atomic<intptr_t>;

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& f);
  ~ExclusiveBorrow() { f_.store(0, std::memory_order_release); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag& f_;
};

class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& f);
  ~SharedBorrow() {
    if (f_) f_->fetch_sub(1, std::memory_order_release);
  }
  SharedBorrow(SharedBorrow&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;

 private:
  BorrowFlag* f_;
};

// ---- owner thread ----------------------------------------------------------
// Throws rr::Fault naming `path` when the caller is not the owner.
void ensure_owner_thread(std::thread::id owner, const char* path);

// ---- faults ----------------------------------------------------------------
// The exception class for internal faults, created on first use (borrowed).
PyObject* fault_exception_type();
// Sets FaultException with the text (a fixed text when empty or null).
void set_fault(const char* text) noexcept;

// Runs a method body: a set Python exception, an rr::Fault or any other C++
// exception all end as NULL with a Python exception current.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    PyObject* r = body();
    return r;
  } catch (const PyErrSet&) {
    if (!PyErr_Occurred()) set_fault("an internal error was signalled without an exception");
    return nullptr;
  } catch (const rr::Fault& e) {
    set_fault(e.what());
    return nullptr;
  } catch (const std::exception& e) {
    set_fault(e.what());
    return nullptr;
  } catch (...) {
    set_fault(nullptr);
    return nullptr;
  }
}

// Same for slots returning int (0 success, -1 failure).
template <class F>
int guarded_int(F&& body) noexcept {
  PyObject* r = guarded([&]() -> PyObject* {
    body();
    Py_INCREF(Py_None);
    return Py_None;
  });
  if (!r) return -1;
  Py_DECREF(r);
  return 0;
}

// Adds the note "while processing '{name}'" to the current exception, when the
// interpreter's exceptions support notes.
void add_argument_note(const char* name) noexcept;

// Reads one argument; a Python failure gets the argument note.
template <class F>
auto read_arg(const Bound& a, int i, F&& reader) -> decltype(reader(a[i])) {
  try {
    return reader(a[i]);
  } catch (const PyErrSet&) {
    add_argument_note(a.name(i));
    throw;
  }
}

// ---- errors and native calls -----------------------------------------------
[[noreturn]] void raise_exchange_error(const rr::ExchangeError& e);

template <class T>
T take(rr::Result<T>&& r) {
  if (!r.ok()) raise_exchange_error(r.error());
  return std::move(r).value();
}
inline void take(rr::Status&& s) {
  if (!s.ok()) raise_exchange_error(s.error());
}

// ---- native calls ----------------------------------------------------------
// Registers, once per process, the exit hook that keeps threads whose native
// call ends during interpreter shutdown from touching the interpreter.
void watch_interpreter_exit() noexcept;

// One native operation that gives up the interpreter lock when it first
// waits (rr::before_waiting: a sleep, the network, a lock a waiting thread
// may hold); one that never waits, a poll that finds its messages in
// memory, keeps the lock, as giving it up and taking it back costs more than
// the poll. While it waits, the thread takes the lock back briefly about
// every rr::kInterruptPoll to run pending signal handlers; an exception they
// raise (KeyboardInterrupt for Ctrl-C) cuts the operation's waits short and
// is raised once it returns.
// A thread that comes back while the interpreter is shutting down never
// touches it again: it is parked until the process ends.
class NativeCall {
 public:
  NativeCall();
  ~NativeCall();
  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;

  // Takes the lock back; throws PyErrSet with the handler's exception.
  void finish();

 private:
  bool check_signals() noexcept;
  void release() noexcept;
  void relock() noexcept;

  PyThreadState* state_ = nullptr;
  bool released_ = false;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  std::optional<rr::InterruptScope> scope_;
};

// Runs a native operation; with `release_lock` the interpreter lock is given
// up while it waits (the operation must not touch Python objects).
template <class F>
auto run_native(bool release_lock, F&& f) -> decltype(f()) {
  if (!release_lock) return f();
  NativeCall call;
  auto result = f();
  call.finish();
  return result;
}

inline PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

}  // namespace rrpy
