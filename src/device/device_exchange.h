// The one sequence behind every command and configuration export: compose,
// exchange on a fresh connection, turn the reply into an outcome.
//
// Outcomes: Ok for status 200 (for a read: and the record was filled); the
// reader's status with code 200 for a read whose body could not be turned
// into the record; DeviceRefused with any other status code; the builder's
// status when nothing was composed; the transport's when the exchange
// failed; MissingHandle for a null handle.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_tree.h"
#include "kiv_handle.h"
#include "transport/endpoint.h"
#include "transport/http_exchange.h"
#include "transport/status.h"

namespace kiv::device {

using transport::Outcome;
using transport::Status;

using transport::kStatusOk;

// The handle's device as the command exchange needs it.
transport::Endpoint command_endpoint(const net_kiv_handle& handle);

// Parses the body of an HTTP reply into `root`: NoBody when the reply has
// no body (no empty line, or nothing after it), NotJson when the body does
// not start with a JSON value. Bytes after the first complete value are
// ignored.
Status parse_reply_body(const std::string& reply, json::JsonTree& root);

// The exchange's outcome, or the builder's status (`composed`) when there is
// nothing to send. The request is composed before the handle is checked, so
// a request that cannot be composed fails so even without handle.
Outcome exchange_reply(const net_kiv_handle* handle, Status composed, const std::string& request, std::string& reply);

// A command or write: the reply body is not looked at.
Outcome run_command(const net_kiv_handle* handle, Status composed, const std::string& request);

// A read: on status 200 the reply goes to `reader`. The record is touched by
// the reader only, and only after a 200.
template <typename Record>
Outcome run_read(const net_kiv_handle* handle, Status composed, const std::string& request,
                 Status (*reader)(const std::string&, Record*), Record* cfg)
{
    std::string reply;
    const Outcome exchanged = exchange_reply(handle, composed, request, reply);
    if (exchanged.status != Status::Ok) return exchanged;
    return {reader(reply, cfg), exchanged.code};
}

}  // namespace kiv::device
