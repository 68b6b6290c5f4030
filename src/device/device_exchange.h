// The one sequence behind every command and configuration export: compose,
// exchange on a fresh connection, turn the reply into the result.
//
// Results: 1 for status 200 (for a read: and the record was filled); 200 for
// a read whose body could not be turned into the record; any other status as
// it came; 0 when nothing was composed or the exchange failed; -1 for a null
// handle or an unreadable status line.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_tree.h"
#include "kiv_handle.h"
#include "transport/http_exchange.h"

namespace kiv::device {

using transport::kStatusOk;

// The parsed body of an HTTP reply; null when the reply has no body (no
// empty line, or nothing after it) or the body does not start with a JSON
// value. Bytes after the first complete value are ignored.
json::JsonTree parse_reply_body(const std::string& reply);

// The exchange's status, or 0 when `composed` (the builder's result) says
// there is nothing to send. The request is composed before the handle is
// checked, so a request that cannot be composed gives 0 even without handle.
int32_t exchange_reply(const net_kiv_handle* handle, int32_t composed, const std::string& request, std::string& reply);

// A command or write: the reply body is not looked at.
int32_t run_command(const net_kiv_handle* handle, int32_t composed, const std::string& request);

// A read: on status 200 the reply goes to `reader`. The record is touched by
// the reader only, and only after a 200.
template <typename Record>
int32_t run_read(const net_kiv_handle* handle, int32_t composed, const std::string& request,
                 int32_t (*reader)(const std::string&, Record*), Record* cfg)
{
    std::string reply;
    const int32_t status = exchange_reply(handle, composed, request, reply);
    if (status != kStatusOk) return status;
    return reader(reply, cfg) > 0 ? 1 : kStatusOk;
}

// Runs an export's body so that no exception reaches the host: running out
// of memory for a text means no exchange took place (0).
template <typename Body>
int32_t without_exceptions(Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return 0;
    }
}

// An export that sends a command or a write: `compose` fills the request
// text and returns the builder's result.
template <typename Compose>
int32_t command_export(const net_kiv_handle* handle, Compose compose) noexcept
{
    return without_exceptions([&] {
        std::string request;
        const int32_t composed = compose(request);
        return run_command(handle, composed, request);
    });
}

// An export that reads a record with `reader`.
template <typename Compose, typename Record>
int32_t read_export(const net_kiv_handle* handle, Compose compose, int32_t (*reader)(const std::string&, Record*),
                    Record* cfg) noexcept
{
    return without_exceptions([&] {
        std::string request;
        const int32_t composed = compose(request);
        return run_read(handle, composed, request, reader, cfg);
    });
}

}  // namespace kiv::device
