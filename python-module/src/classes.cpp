// Class objects, instance creation and release.
#include <array>
#include <new>
#include <string>

#include "convert.hpp"
#include "docs.hpp"
#include "objects.hpp"

namespace rrpy {

namespace {

template <class Obj>
Obj* as(PyObject* o) {
  return reinterpret_cast<Obj*>(o);
}

void free_instance(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(tp));  // instances of heap types own their type
}

void credentials_dealloc(PyObject* self) {
  auto* o = as<CredentialsObject>(self);
  o->record.wipe();
  o->record.~Credentials();
  o->borrow.~BorrowFlag();
  free_instance(self);
}

void order_request_dealloc(PyObject* self) {
  auto* o = as<OrderRequestObject>(self);
  o->record.~OrderRequest();
  o->borrow.~BorrowFlag();
  free_instance(self);
}

// Client objects release their payload on whichever thread drops the last
// reference: the credential copy is wiped and the adapter closed right here
// rather than kept alive for the rest of the process.
void exchange_dealloc(PyObject* self) {
  auto* o = as<ExchangeObject>(self);
  o->polls.~QuietPolls();
  o->backlog.~EventBacklog();
  o->backend.~ExchangeBackend();
  o->owner.~id();
  o->borrow.~BorrowFlag();
  free_instance(self);
}

template <class Iface>
void client_dealloc(PyObject* self) {
  auto* o = as<ClientObject<Iface>>(self);
  o->polls.~QuietPolls();
  o->backlog.~EventBacklog();
  o->iface.~unique_ptr<Iface>();
  o->owner.~id();
  o->borrow.~BorrowFlag();
  free_instance(self);
}

// Classes that Python may not instantiate directly.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  std::string module, qual;
  PyObject* t = reinterpret_cast<PyObject*>(type);
  if (!read_str_attr(t, "__module__", module)) module = "<unknown>";
  if (!read_str_attr(t, "__qualname__", qual)) qual = "<unknown>";
  std::string text = "cannot create '" + module + "." + qual + "' instances";
  PyErr_SetString(PyExc_TypeError, text.c_str());
  return nullptr;
}

struct ClassSpec {
  const char* name;       // bare class name
  const char* type_name;  // "builtins.<name>"
  const char* doc;
  int basicsize;
  destructor dealloc;
  PyMethodDef* (*methods)();
  newfunc tp_new;
  reprfunc repr;
};

const ClassSpec& class_spec(ClassId id) {
  static const std::array<ClassSpec, kClassCount> specs = {{
      {"Credentials", "builtins.Credentials", kCredentialsDoc, int(sizeof(CredentialsObject)), credentials_dealloc,
       nullptr, credentials_new, nullptr},
      {"OrderRequest", "builtins.OrderRequest", kOrderRequestDoc, int(sizeof(OrderRequestObject)),
       order_request_dealloc, order_request_methods, refuse_new, order_request_repr},
      {"Exchange", "builtins.Exchange", kExchangeDoc, int(sizeof(ExchangeObject)), exchange_dealloc, exchange_methods,
       refuse_new, nullptr},
      {"Derivatives", "builtins.Derivatives", kDerivativesDoc, int(sizeof(DerivativesObject)),
       client_dealloc<rr::Derivatives>, derivatives_methods, refuse_new, nullptr},
      {"AdvancedOrders", "builtins.AdvancedOrders", kAdvancedOrdersDoc, int(sizeof(AdvancedOrdersObject)),
       client_dealloc<rr::AdvancedOrders>, advanced_orders_methods, refuse_new, nullptr},
      {"UserData", "builtins.UserData", kUserDataDoc, int(sizeof(UserDataObject)), client_dealloc<rr::UserData>,
       user_data_methods, refuse_new, nullptr},
      {"WsExecution", "builtins.WsExecution", kWsExecutionDoc, int(sizeof(WsExecutionObject)),
       client_dealloc<rr::WsExecution>, ws_execution_methods, refuse_new, nullptr},
  }};
  return specs[size_t(id)];
}

PyObject* allocate(ClassId id) {
  PyTypeObject* tp = lazy_class_object(id);
  if (!tp) {
    PyErr_WriteUnraisable(nullptr);
    throw rr::Fault(std::string("failed to create type object for `") + class_name(id) + "`");
  }
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (!self) throw_py();
  return self;
}

}  // namespace

const char* class_name(ClassId id) { return class_spec(id).name; }

namespace {

// The object a method entry puts into the class dictionary, as the
// interpreter itself would make it from a method table.
PyRef method_entry(PyTypeObject* type, PyMethodDef* def) {
  if (!(def->ml_flags & METH_STATIC)) return PyRef::steal(PyDescr_NewMethod(type, def));
  PyRef fn = PyRef::steal(PyCFunction_NewEx(def, reinterpret_cast<PyObject*>(type), nullptr));
  if (!fn) return {};
  PyRef builtins = PyRef::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return {};
  PyRef wrap = PyRef::steal(PyObject_GetAttrString(builtins.get(), "staticmethod"));
  if (!wrap) return {};
  return PyRef::steal(PyObject_CallFunctionObjArgs(wrap.get(), fn.get(), nullptr));
}

// Fills the dictionary with the class's methods, in table order. A failure
// is raised as RuntimeError naming the class, caused by the underlying error.
int fill_class_dict(PyTypeObject* type, const ClassSpec& cs, ClassEntrySetter set) {
  if (!cs.methods) return 0;
  for (PyMethodDef* def = cs.methods(); def->ml_name; ++def) {
    PyRef value = method_entry(type, def);
    if (value && set(reinterpret_cast<PyObject*>(type), def->ml_name, value.get()) == 0) continue;
    PyObject *cause_type, *cause, *trace;
    PyErr_Fetch(&cause_type, &cause, &trace);
    PyErr_NormalizeException(&cause_type, &cause, &trace);
    if (cause && trace) PyException_SetTraceback(cause, trace);
    Py_XDECREF(cause_type);
    Py_XDECREF(trace);
    const std::string text = std::string("An error occurred while initializing `") + cs.name + ".__dict__`";
    PyObject* err = PyObject_CallFunction(PyExc_RuntimeError, "s", text.c_str());
    if (!err) {
      Py_XDECREF(cause);
      return -1;
    }
    if (cause) PyException_SetCause(err, cause);  // takes the reference
    PyErr_SetObject(PyExc_RuntimeError, err);
    Py_DECREF(err);
    return -1;
  }
  return 0;
}

}  // namespace

PyTypeObject* build_class_object(ClassId id, ClassEntrySetter set) {
  const ClassSpec& cs = class_spec(id);
  std::array<PyType_Slot, 5> slots{};
  size_t n = 0;
  slots[n++] = {Py_tp_doc, const_cast<char*>(cs.doc)};
  slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(cs.dealloc)};
  slots[n++] = {Py_tp_new, reinterpret_cast<void*>(cs.tp_new)};
  if (cs.repr) slots[n++] = {Py_tp_repr, reinterpret_cast<void*>(cs.repr)};
  slots[n] = {0, nullptr};
  PyType_Spec spec{cs.type_name, cs.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) return nullptr;
  if (fill_class_dict(reinterpret_cast<PyTypeObject*>(type), cs, set) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

PyTypeObject* lazy_class_object(ClassId id) {
  // Filled under the interpreter lock and never emptied.
  static std::array<PyTypeObject*, kClassCount> cells{};
  PyTypeObject*& cell = cells[size_t(id)];
  if (cell) return cell;
  PyTypeObject* type = build_class_object(id, PyObject_SetAttrString);
  if (!type) return nullptr;
  // Another thread may have filled the cell while the interpreter ran code
  // during creation; keep the first.
  if (cell) {
    Py_DECREF(reinterpret_cast<PyObject*>(type));
    return cell;
  }
  cell = type;
  return cell;
}

PyRef create_credentials_object(rr::Credentials&& record) {
  rr::Credentials local(std::move(record));  // wiped on every path by its destructor
  PyObject* self = allocate(ClassId::Credentials);
  auto* o = as<CredentialsObject>(self);
  new (&o->borrow) BorrowFlag(0);
  new (&o->record) rr::Credentials(std::move(local));
  return PyRef::steal(self);
}

PyRef create_order_request_object(rr::OrderRequest&& record) {
  PyObject* self = allocate(ClassId::OrderRequest);
  auto* o = as<OrderRequestObject>(self);
  new (&o->borrow) BorrowFlag(0);
  new (&o->record) rr::OrderRequest(std::move(record));
  return PyRef::steal(self);
}

PyRef create_exchange_object(ExchangeBackend&& backend) {
  ExchangeBackend local(std::move(backend));
  PyObject* self = allocate(ClassId::Exchange);
  auto* o = as<ExchangeObject>(self);
  new (&o->borrow) BorrowFlag(0);
  new (&o->owner) std::thread::id(std::this_thread::get_id());
  new (&o->backend) ExchangeBackend(std::move(local));
  new (&o->backlog) rr::toolkit::EventBacklog();
  new (&o->polls) rr::toolkit::QuietPolls();
  return PyRef::steal(self);
}

namespace {
template <class Iface>
PyRef create_client(ClassId id, std::unique_ptr<Iface> iface) {
  PyObject* self = allocate(id);
  auto* o = as<ClientObject<Iface>>(self);
  new (&o->borrow) BorrowFlag(0);
  new (&o->owner) std::thread::id(std::this_thread::get_id());
  new (&o->iface) std::unique_ptr<Iface>(std::move(iface));
  new (&o->backlog) rr::toolkit::EventBacklog();
  new (&o->polls) rr::toolkit::QuietPolls();
  return PyRef::steal(self);
}
}  // namespace

PyRef create_derivatives_object(std::unique_ptr<rr::Derivatives> iface) {
  return create_client(ClassId::Derivatives, std::move(iface));
}
PyRef create_advanced_orders_object(std::unique_ptr<rr::AdvancedOrders> iface) {
  return create_client(ClassId::AdvancedOrders, std::move(iface));
}
PyRef create_user_data_object(std::unique_ptr<rr::UserData> iface) {
  return create_client(ClassId::UserData, std::move(iface));
}
PyRef create_ws_execution_object(std::unique_ptr<rr::WsExecution> iface) {
  return create_client(ClassId::WsExecution, std::move(iface));
}

namespace {
template <class Obj>
HeldArg<Obj> read_instance(PyObject* v, ClassId id) {
  PyTypeObject* tp = lazy_class_object(id);
  if (!tp) throw_py();
  if (!PyObject_TypeCheck(v, tp)) type_error_not_instance(v, class_name(id));
  Obj* o = as<Obj>(v);
  return HeldArg<Obj>{o, SharedBorrow(o->borrow)};
}
}  // namespace

HeldArg<OrderRequestObject> read_order_request(PyObject* v) {
  return read_instance<OrderRequestObject>(v, ClassId::OrderRequest);
}
HeldArg<CredentialsObject> read_credentials(PyObject* v) {
  return read_instance<CredentialsObject>(v, ClassId::Credentials);
}

}  // namespace rrpy
