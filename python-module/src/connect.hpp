#pragma once
// The static `connect` constructors of the five client classes.
#include "pyutil.hpp"

namespace rrpy {

PyObject* exchange_connect(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* derivatives_connect(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* advanced_orders_connect(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* user_data_connect(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* ws_execution_connect(PyObject* cls, PyObject* args, PyObject* kwargs);

}  // namespace rrpy
