// Garbage collection for the bound types that hold Python handlers: a
// handler that refers back to its Device or Stream makes a reference cycle,
// which the collector can only see and break through tp_traverse/tp_clear.
// Collections and deallocations may run on the library's threads too (a
// handler allocates), where the instance cannot be closed.
#pragma once

#include <memory>

#include "common.h"

namespace kiv::python {

namespace detail_gc {

// The C++ object of a bound instance; null while it has none yet (or no more).
template <class T>
std::shared_ptr<T>* holder(PyObject* self)
{
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    py::detail::value_and_holder held = instance->get_value_and_holder(nullptr, false);
    if (!held || !held.holder_constructed()) return nullptr;
    return &held.template holder<std::shared_ptr<T>>();
}

}  // namespace detail_gc

// Lets the collector see the handlers a T holds. T provides
//   int visit_handlers(visitproc visit, void* arg): Py_VISIT each handler;
//   void drop_handlers(): clear them (tp_clear);
//   static void close_for_collection(const std::shared_ptr<T>& self):
//     close before the cycle is broken (tp_finalize), while its handlers
//     are still whole; on a handler's thread, which cannot close it (it
//     would wait for itself), drop the handlers and close it on a thread of
//     its own, which then holds the C++ object (also from tp_dealloc).
// The GIL is held throughout.
template <class T>
py::custom_type_setup collectable()
{
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
        PyTypeObject* type = &heap_type->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
            Py_VISIT(Py_TYPE(self));
            if (auto* held = detail_gc::holder<T>(self))
                if (*held) return (*held)->visit_handlers(visit, arg);
            return 0;
        };
        type->tp_clear = [](PyObject* self) -> int {
            if (auto* held = detail_gc::holder<T>(self))
                if (*held) (*held)->drop_handlers();
            return 0;
        };
        type->tp_finalize = [](PyObject* self) {
            PyObject *error_type, *error_value, *error_traceback;
            PyErr_Fetch(&error_type, &error_value, &error_traceback);
            if (auto* held = detail_gc::holder<T>(self))
                if (*held) (*held)->close_for_collection(*held);
            PyErr_Restore(error_type, error_value, error_traceback);
        };
        // Untracked first: the C++ destructor releases the GIL, and a
        // collection meanwhile must not traverse a half-destroyed instance.
        // On a handler's thread the C++ object goes on to a thread of its
        // own, where it is closed and destroyed.
        type->tp_dealloc = [](PyObject* self) {
            PyObject_GC_UnTrack(self);
            if (in_handler())
                if (auto* held = detail_gc::holder<T>(self))
                    if (*held) T::close_for_collection(*held);
            py::detail::pybind11_object_dealloc(self);
        };
    });
}

}  // namespace kiv::python
