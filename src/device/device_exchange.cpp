/*
 * Sends a composed request to the handle's device and sorts what comes back into an Outcome.
 * Commands stop at the status code, while record readers go on to parse the body into a JSON tree
 * that the caller owns.
 */
#include "device/device_exchange.h"

namespace kiv::device {

transport::Endpoint command_endpoint(const net_kiv_handle& handle)
{
    return {handle.ip, handle.command_port, handle.timeout_ms};
}

Outcome exchange_reply(const net_kiv_handle* handle, Status composed, const std::string& request, std::string& reply)
{
    if (composed != Status::Ok) return {composed};
    if (!handle) return {Status::MissingHandle};
    int32_t code = 0;
    const Status exchanged = transport::http_exchange(command_endpoint(*handle), request, reply, code);
    if (exchanged != Status::Ok) return {exchanged};
    // 201 and 204 count as refusals too; the code is kept so the export can return it.
    if (code != kStatusOk) return {Status::DeviceRefused, code};
    return {Status::Ok, code};
}

Status parse_reply_body(const std::string& reply, json::JsonTree& root)
{
    std::string body;
    const Status found = transport::http_get_body(reply, body);
    // On this path `root` keeps what it held before.
    if (found != Status::Ok) return found;
    // Bounded by the body's length: a body may hold NUL bytes of its own.
    root.reset(cJSON_ParseWithLength(body.data(), body.size()));
    return root ? Status::Ok : Status::NotJson;
}

Outcome run_command(const net_kiv_handle* handle, Status composed, const std::string& request)
{
    std::string reply;
    return exchange_reply(handle, composed, request, reply);
}

}  // namespace kiv::device
