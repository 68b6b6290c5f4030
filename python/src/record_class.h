// Binds a plain record as a Python class whose fields are attributes, with
// keyword construction, repr, to_dict() and equality.
#pragma once

#include <pybind11/pybind11.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace kiv::python {

// The shortest text that reads back as the same float32 (repr of a field).
inline std::string float_text(float value)
{
    char text[32];
    const auto done = std::to_chars(text, text + sizeof text, value);
    std::string out(text, done.ptr);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

template <class R>
class RecordClass {
public:
    struct Field {
        std::string name;
        std::function<py::object(const R&)> get;
        std::function<std::string(const R&)> repr;
    };

    RecordClass(py::handle scope, const char* name, const char* doc)
        : cls_(scope, name, doc), name_(name), fields_(std::make_shared<std::vector<Field>>())
    {}

    template <class T>
    RecordClass& number(const char* name, T R::*member)
    {
        cls_.def_readwrite(name, member);
        fields_->push_back({name, [member](const R& r) { return py::cast(r.*member); },
                            [member](const R& r) { return repr_of(r.*member); }});
        return *this;
    }

    // A NUL-terminated text field of N bytes: at most N-1 bytes of UTF-8.
    template <std::size_t N>
    RecordClass& text(const char* name, char (R::*member)[N])
    {
        auto get = [member](const R& r) {
            const char* p = r.*member;
            return std::string(p, strnlen(p, N));
        };
        cls_.def_property(
            name, [get](const R& r) { return py::str(get(r)); },
            [member, name](R& r, const std::string& value) {
                if (value.size() >= N || value.find('\0') != std::string::npos)
                    throw py::value_error(std::string(name) + ": at most " + std::to_string(N - 1) +
                                          " bytes of text without NUL");
                std::memset(r.*member, 0, N);
                std::memcpy(r.*member, value.data(), value.size());
            });
        fields_->push_back({name, [get](const R& r) { return py::object(py::str(get(r))); },
                            [get](const R& r) { return py::repr(py::str(get(r))).template cast<std::string>(); }});
        return *this;
    }

    // A read-only computed field (health counters).
    template <class Get>
    RecordClass& computed(const char* name, Get get)
    {
        cls_.def_property_readonly(name, [get](const R& r) { return py::object(get(r)); });
        fields_->push_back({name, [get](const R& r) { return py::object(get(r)); },
                            [get](const R& r) { return py::repr(py::object(get(r))).template cast<std::string>(); }});
        return *this;
    }

    // Records built by keyword (R(**d) reads a to_dict() back); fields not
    // named stay zero.
    RecordClass& keyword_init()
    {
        auto fields = fields_;
        auto name = name_;
        cls_.def(py::init([fields, name](py::kwargs kwargs) {
                     R record{};
                     py::object self = py::cast(record);
                     for (auto item : kwargs) {
                         const std::string key = py::str(item.first);
                         bool known = false;
                         for (const Field& f : *fields) known = known || f.name == key;
                         if (!known) throw py::type_error(name + "() has no field '" + key + "'");
                         self.attr(key.c_str()) = item.second;
                     }
                     return self.cast<R>();
                 }),
                 "Builds the record from keyword arguments; fields not given are 0.");
        return *this;
    }

    py::class_<R>& finish()
    {
        auto fields = fields_;
        auto name = name_;
        py::tuple names(fields->size());
        for (std::size_t i = 0; i < fields->size(); ++i) names[i] = py::str((*fields)[i].name);
        cls_.attr("fields") = names;
        cls_.def(
            "to_dict",
            [fields](const R& r) {
                py::dict d;
                for (const Field& f : *fields) d[py::str(f.name)] = f.get(r);
                return d;
            },
            "The fields as a dict, in their order.");
        cls_.def("__repr__", [fields, name](const R& r) {
            std::string text = name + "(";
            for (std::size_t i = 0; i < fields->size(); ++i) {
                if (i) text += ", ";
                text += (*fields)[i].name + "=" + (*fields)[i].repr(r);
            }
            return text + ")";
        });
        cls_.def("__eq__", [fields](const R& a, py::object other) -> py::object {
            if (!py::isinstance<R>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const R& b = other.cast<const R&>();
            for (const Field& f : *fields)
                if (!f.get(a).equal(f.get(b))) return py::bool_(false);
            return py::bool_(true);
        });
        cls_.def("__copy__", [](const R& r) { return R(r); });
        cls_.def("__deepcopy__", [](const R& r, py::dict) { return R(r); });
        return cls_;
    }

private:
    static std::string repr_of(float v) { return float_text(v); }
    template <class T>
    static std::string repr_of(const T& v)
    {
        return py::repr(py::cast(v)).template cast<std::string>();
    }

    py::class_<R> cls_;
    std::string name_;
    std::shared_ptr<std::vector<Field>> fields_;
};

}  // namespace kiv::python
