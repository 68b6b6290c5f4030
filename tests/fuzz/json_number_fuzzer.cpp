// Number printing and reading against number_model.h, in a locale whose
// decimal separator is a comma when one can be set (KIV_FUZZ_LOCALE, else
// de_DE): neither direction may depend on the host's locale.
//
// Input: one byte; even: the next eight bytes are a double to print; odd:
// the rest is the text of a received number.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "fuzz_input.h"
#include "json/conversions.h"
#include "json/json_fields.h"
#include "json/json_number.h"
#include "json/json_tree.h"
#include "number_model.h"

using namespace kiv;

namespace {

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// JSON's own number grammar; cJSON reads at most 63 characters of a number.
bool json_number_text(const std::string& text)
{
    static const std::regex grammar("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
    return !text.empty() && text.size() <= 63 && std::regex_match(text, grammar);
}

void check_printing(double value)
{
    std::string printed;
    const bool ok = json::json_print_number(printed, value);
    const std::string expected = kiv::fuzz::model_print_number(value);
    if (ok != !expected.empty() || printed != expected) {
        std::fprintf(stderr, "%a printed \"%s\", expected \"%s\"\n", value, printed.c_str(), expected.c_str());
        std::abort();
    }
    if (!ok) return;
    // What the device reads back is what the text says.
    json::JsonTree parsed(cJSON_Parse(printed.c_str()));
    if (!parsed || !cJSON_IsNumber(parsed.get())) std::abort();
    if (!same(parsed.get()->valuedouble, kiv::fuzz::model_read_number(printed))) std::abort();
}

void check_reading(const std::string& text)
{
    if (!json_number_text(text)) return;
    const std::string object = "{\"v\":" + text + "}";
    json::JsonTree root(cJSON_Parse(object.c_str()));
    if (!root) std::abort();
    const double expected = kiv::fuzz::model_read_number(text);
    const double value = json::json_get_double(root.get(), "v", -1.0);
    if (!same(value, expected)) {
        std::fprintf(stderr, "\"%s\" read as %a, expected %a\n", text.c_str(), value, expected);
        std::abort();
    }
    if (json::json_get_int(root.get(), "v", -1) != kiv::fuzz::model_int_field(expected)) std::abort();
    if (!same_float(json::double_to_float(value), kiv::fuzz::model_float_field(expected))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* wanted = std::getenv("KIV_FUZZ_LOCALE");
    const char* names[] = {wanted ? wanted : "de_DE.UTF-8", "de_DE.ISO-8859-1", "de_DE"};
    for (const char* name : names) {
        if (std::setlocale(LC_ALL, name)) break;
    }
    std::fprintf(stderr, "json_number_fuzzer: locale %s, decimal separator \"%s\"\n", std::setlocale(LC_ALL, nullptr),
                 std::localeconv()->decimal_point);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiv::fuzz::FuzzInput input(data, size);
    if (input.byte() % 2 == 0) {
        check_printing(input.value<double>());
    } else {
        check_reading(input.rest());
    }
    return 0;
}
