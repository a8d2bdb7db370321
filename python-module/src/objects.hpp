#pragma once
// The seven classes: instance layouts, payloads, class objects and the
// routines that wrap a native payload into a new instance.
#include <memory>
#include <thread>
#include <variant>

#include "frame.hpp"
#include "pyutil.hpp"
#include "rr/interfaces.hpp"
#include "rr/paper.hpp"
#include "rr/records.hpp"
#include "rr/streams.hpp"

namespace rrpy {

enum class ClassId : int { Credentials, OrderRequest, Exchange, Derivatives, AdvancedOrders, UserData, WsExecution };
inline constexpr int kClassCount = 7;

// The payload of an Exchange object; the variant never changes.
class ExchangeBackend {
 public:
  struct PaperBackend {
    std::unique_ptr<rr::Paper> account;
  };
  struct ReplayBackend {
    std::unique_ptr<rr::Replay> account;
  };
  struct LiveBackend {
    std::unique_ptr<rr::Exchange> adapter;
  };

  static ExchangeBackend paper(std::unique_ptr<rr::Paper> p) { return ExchangeBackend(PaperBackend{std::move(p)}); }
  static ExchangeBackend replay(std::unique_ptr<rr::Replay> r) { return ExchangeBackend(ReplayBackend{std::move(r)}); }
  static ExchangeBackend live(std::unique_ptr<rr::Exchange> a) { return ExchangeBackend(LiveBackend{std::move(a)}); }

  rr::Exchange& iface() {
    switch (v_.index()) {
      case 0: return *std::get<0>(v_).account;
      case 1: return *std::get<1>(v_).account;
      default: return *std::get<2>(v_).adapter;
    }
  }
  rr::Paper* paper_account() { return v_.index() == 0 ? std::get<0>(v_).account.get() : nullptr; }
  bool is_paper() const { return v_.index() == 0; }
  bool is_replay() const { return v_.index() == 1; }
  // Live venues wait on the network; only they give up the interpreter lock.
  bool is_live() const { return v_.index() == 2; }

 private:
  using Variant = std::variant<PaperBackend, ReplayBackend, LiveBackend>;
  explicit ExchangeBackend(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// Instance layouts. The payload is constructed in place after allocation and
// destroyed in the deallocation slot.
struct CredentialsObject {
  PyObject_HEAD BorrowFlag borrow;
  rr::Credentials record;
};

struct OrderRequestObject {
  PyObject_HEAD BorrowFlag borrow;
  rr::OrderRequest record;
};

struct ExchangeObject {
  PyObject_HEAD BorrowFlag borrow;
  std::thread::id owner;
  ExchangeBackend backend;
  rr::toolkit::EventBacklog backlog;  // polled events not handed out yet
  rr::toolkit::QuietPolls polls;      // enabled for adapters on the real transports
};

template <class Iface>
struct ClientObject {
  PyObject_HEAD BorrowFlag borrow;
  std::thread::id owner;
  std::unique_ptr<Iface> iface;
  rr::toolkit::EventBacklog backlog;  // UserData's polled events not handed out yet
  rr::toolkit::QuietPolls polls;      // enabled for adapters on the real transports
};
using DerivativesObject = ClientObject<rr::Derivatives>;
using AdvancedOrdersObject = ClientObject<rr::AdvancedOrders>;
using UserDataObject = ClientObject<rr::UserData>;
using WsExecutionObject = ClientObject<rr::WsExecution>;

inline constexpr const char* kExchangePath = "_ririru_revoroze::PyExchange";
inline constexpr const char* kDerivativesPath = "_ririru_revoroze::PyDerivatives";
inline constexpr const char* kAdvancedOrdersPath = "_ririru_revoroze::PyAdvancedOrders";
inline constexpr const char* kUserDataPath = "_ririru_revoroze::PyUserData";
inline constexpr const char* kWsExecutionPath = "_ririru_revoroze::PyWsExecution";

// The class object, created on first need and kept for the life of the
// process (borrowed reference); null with an exception set on failure.
PyTypeObject* lazy_class_object(ClassId id);
const char* class_name(ClassId id);

// Puts one entry into a class dictionary being filled: 0, or -1 with the
// error set.
using ClassEntrySetter = int (*)(PyObject* type, const char* name, PyObject* value);
// A new class object (owned reference) built from the class's specification,
// its dictionary filled through `set`; null with the error set on failure.
// lazy_class_object builds each class once with PyObject_SetAttrString.
PyTypeObject* build_class_object(ClassId id, ClassEntrySetter set);

// Each takes the payload and returns a new instance, or throws with the
// interpreter error set. On failure the payload is released at once.
PyRef create_credentials_object(rr::Credentials&& record);
PyRef create_order_request_object(rr::OrderRequest&& record);
PyRef create_exchange_object(ExchangeBackend&& backend);
PyRef create_derivatives_object(std::unique_ptr<rr::Derivatives> iface);
PyRef create_advanced_orders_object(std::unique_ptr<rr::AdvancedOrders> iface);
PyRef create_user_data_object(std::unique_ptr<rr::UserData> iface);
PyRef create_ws_execution_object(std::unique_ptr<rr::WsExecution> iface);

// An argument that must be an instance of `id`; held under a shared borrow
// while the returned guard lives.
template <class Obj>
struct HeldArg {
  Obj* obj;
  SharedBorrow borrow;
};
HeldArg<OrderRequestObject> read_order_request(PyObject* v);
HeldArg<CredentialsObject> read_credentials(PyObject* v);

// Method tables, defined with the method bodies.
PyMethodDef* order_request_methods();
PyObject* order_request_repr(PyObject* self);
PyObject* credentials_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyMethodDef* exchange_methods();
PyMethodDef* derivatives_methods();
PyMethodDef* advanced_orders_methods();
PyMethodDef* user_data_methods();
PyMethodDef* ws_execution_methods();

}  // namespace rrpy
