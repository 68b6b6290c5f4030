#include "device/device_exchange.h"

#include "transport/http_exchange.h"

namespace kiv::device {

// The status of the exchange, or 0 when there was nothing to send.
int32_t exchange_reply(const net_kiv_handle* handle, int32_t composed, const std::string& request, std::string& reply)
{
    if (composed <= 0) return 0;
    return transport::http_exchange(handle, request, reply);
}

json::JsonTree parse_reply_body(const std::string& reply)
{
    std::string body;
    if (transport::http_get_body(reply, body) <= 0) return nullptr;
    // Bounded by the body's length: a body may hold NUL bytes of its own.
    return json::JsonTree(cJSON_ParseWithLength(body.data(), body.size()));
}

int32_t run_command(const net_kiv_handle* handle, int32_t composed, const std::string& request)
{
    std::string reply;
    const int32_t status = exchange_reply(handle, composed, request, reply);
    return status == kStatusOk ? 1 : status;
}

}  // namespace kiv::device
