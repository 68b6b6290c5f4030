// Binds a plain record as a Python class whose fields are attributes, named
// in order in `fields` (the float32 ones also in `_float32_fields`); the
// keyword construction, repr, to_dict() and equality are kiv/_records.py.
// Every field takes a docstring: help() shows nothing else of it.
#pragma once

#include <pybind11/pybind11.h>

#include <charconv>
#include <cstring>
#include <string>
#include <type_traits>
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
    RecordClass(py::handle scope, const char* name, const char* doc) : cls_(scope, name, doc) {}

    template <class T>
    RecordClass& number(const char* name, T R::*member, const char* doc)
    {
        cls_.def_readwrite(name, member, doc);
        names_.push_back(name);
        if (std::is_same<T, float>::value) float_names_.push_back(name);
        return *this;
    }

    // A NUL-terminated text field of N bytes: at most N-1 bytes of UTF-8.
    template <std::size_t N>
    RecordClass& text(const char* name, char (R::*member)[N], const char* doc)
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
            },
            doc);
        names_.push_back(name);
        return *this;
    }

    // A read-only computed field (health counters).
    template <class Get>
    RecordClass& computed(const char* name, Get get, const char* doc)
    {
        cls_.def_property_readonly(
            name, [get](const R& r) { return py::object(get(r)); }, doc);
        names_.push_back(name);
        return *this;
    }

    // Records built by keyword (kiv/_records.py); this is the empty one.
    RecordClass& keyword_init()
    {
        cls_.def(py::init<>());
        return *this;
    }

    py::class_<R>& finish()
    {
        cls_.attr("fields") = tuple_of(names_);
        cls_.attr("_float32_fields") = tuple_of(float_names_);
        cls_.def("__copy__", [](const R& r) { return R(r); });
        cls_.def("__deepcopy__", [](const R& r, py::dict) { return R(r); });
        return cls_;
    }

private:
    static py::tuple tuple_of(const std::vector<std::string>& names)
    {
        py::tuple out(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = py::str(names[i]);
        return out;
    }

    py::class_<R> cls_;
    std::vector<std::string> names_;
    std::vector<std::string> float_names_;
};

}  // namespace kiv::python
