// pybind11 writes a function's parameters only into the first line of its
// docstring, which inspect.signature (and what is built on it: stubtest,
// IDEs, help()'s header) cannot read. The interpreter reads a builtin's
// signature from a docstring that begins "name(params)\n--\n\n": this puts
// such a line, made from the function's own record, before pybind11's text.
#include "signatures.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kiv::python {

namespace {

using Record = py::detail::function_record;

// The record of a function pybind11 made; nullptr for any other callable.
Record* record_of(PyObject* callable)
{
    if (PyInstanceMethod_Check(callable)) callable = PyInstanceMethod_GET_FUNCTION(callable);
    if (!PyCFunction_Check(callable)) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(callable);
    if (!self || !PyCapsule_CheckExact(self)) return nullptr;
    const py::capsule capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) return nullptr;
    return capsule.get_pointer<Record>();
}

std::string parameter(const Record& rec, std::size_t i)
{
    const bool named = i < rec.args.size() && rec.args[i].name && rec.args[i].name[0] != '\0';
    // Not "$self": a function of a pybind11 class has a __self__ (its
    // record), which inspect would take for a bound object and drop self.
    if (rec.is_method && i == 0) return "self";
    if (rec.has_kwargs && i + 1 == rec.nargs) return "**" + std::string(named ? rec.args[i].name : "kwargs");
    if (rec.has_args && i == rec.nargs_pos) return "*" + std::string(named ? rec.args[i].name : "args");
    std::string name = named ? rec.args[i].name : "arg" + std::to_string(i - (rec.is_method ? 1 : 0));
    if (i < rec.args.size() && rec.args[i].value) name += "=" + py::repr(rec.args[i].value).cast<std::string>();
    return name;
}

std::string text_signature(const Record& rec)
{
    std::string out = std::string(rec.name) + "(";
    for (std::size_t i = 0; i < rec.nargs; ++i) {
        if (i > 0) out += ", ";
        // Keyword-only parameters follow a bare * where no *args stands.
        const std::size_t keyword_end = rec.nargs - (rec.has_kwargs ? 1u : 0u);
        if (i == rec.nargs_pos && !rec.has_args && i < keyword_end) out += "*, ";
        out += parameter(rec, i);
        if (i + 1 == rec.nargs_pos_only && !(rec.is_method && i == 0)) out += ", /";
    }
    return out + ")";
}

// Overloads share one docstring that lists them all: they keep it.
void add_text_signature(PyObject* callable)
{
    Record* rec = record_of(callable);
    if (!rec || rec->next || !rec->name) return;
    PyObject* function = PyInstanceMethod_Check(callable) ? PyInstanceMethod_GET_FUNCTION(callable) : callable;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
    const char* old_doc = def->ml_doc ? def->ml_doc : "";
    const std::string doc = text_signature(*rec) + "\n--\n\n" + old_doc;
    // The docstring is pybind11's, allocated with malloc and freed with free.
    char* new_doc = static_cast<char*>(std::malloc(doc.size() + 1));
    if (!new_doc) return;
    std::memcpy(new_doc, doc.c_str(), doc.size() + 1);
    std::free(const_cast<char*>(def->ml_doc));
    def->ml_doc = new_doc;
}

void add_to_class(py::handle cls)
{
    py::dict members = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
    for (auto item : members) {
        PyObject* member = item.second.ptr();
        if (PyObject_TypeCheck(member, &PyStaticMethod_Type)) {
            py::object function = py::reinterpret_borrow<py::object>(member).attr("__func__");
            add_text_signature(function.ptr());
        } else {
            add_text_signature(member);
        }
    }
}

}  // namespace

void add_text_signatures(py::module_& m)
{
    for (auto item : m.attr("__dict__").cast<py::dict>()) {
        if (PyType_Check(item.second.ptr()))
            add_to_class(item.second);
        else
            add_text_signature(item.second.ptr());
    }
}

}  // namespace kiv::python
