// kiv/detail/export_result.hpp: the device exports' integer results turned
// into kiv::Result, and the one way this layer builds an Error.
#ifndef KIV_DETAIL_EXPORT_RESULT_HPP
#define KIV_DETAIL_EXPORT_RESULT_HPP

#include <string>
#include <utility>

#include <kiv/result.hpp>

namespace kiv {
namespace detail {

inline Error make_error(Errc kind, int result, const char* call, std::string text = {})
{
    Error error;
    error.kind = kind;
    error.result = result;
    error.call = call;
    error.detail = std::move(text);
    return error;
}

// The result patterns of the device exports: 1 success, 200 (reads) a reply
// that could not be decoded, other N the device's status, 0 no exchange,
// -1 an unreadable status line.
inline Errc exchange_errc(int result)
{
    if (result == 0) return Errc::NoExchange;
    if (result == -1 || result == 200) return Errc::Unreadable;
    return Errc::DeviceStatus;
}

inline Result<void> command_result(int result, const char* call)
{
    if (result == 1) return {};
    return make_error(exchange_errc(result), result, call);
}

template <class Record>
Result<Record> read_result(int result, const Record& record, const char* call)
{
    if (result == 1) return record;
    return make_error(exchange_errc(result), result, call);
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_EXPORT_RESULT_HPP
