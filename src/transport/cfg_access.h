// Generic configuration access: any configuration path of the device, read
// or written as raw JSON through the transfer library (libcurl's easy
// interface), one transfer per call to "http://<ip>:<command port><path>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/endpoint.h"
#include "transport/status.h"

namespace kiv::transport {

constexpr size_t kCfgUrlBufferSize = 512;
constexpr size_t kCfgHeaderLineSize = 256;
constexpr long kCfgTransferTimeoutSeconds = 3;
constexpr long kCfgConnectTimeoutSeconds = 3;

// Prints the transfer address of `path` on the device into `url`. False,
// leaving a URL that must not be used, when it does not fit.
bool compose_cfg_url(char (&url)[kCfgUrlBufferSize], const Endpoint& device, const char* path);

// A read of `path` into the host's buffer of `buffer_size` bytes: Ok when
// the transfer completed with at least one byte.
Status get_cfg(const Endpoint& device, const char* path, char* buffer, int32_t buffer_size);

// A write of `body_length` bytes of JSON to `path`: set_cfg_result of the
// reply once the transfer completed.
Outcome set_cfg(const Endpoint& device, const char* path, const char* body, int32_t body_length);

// The answer of a write from the device's reply text: Ok for an "errCode" of
// 200, DeviceRefused with the errCode otherwise; NotJson when the reply is
// not a JSON object, NoErrCode when it has no errCode.
Outcome set_cfg_result(const std::string& reply);

// What net_kiv_get_cfg and net_kiv_set_cfg return for an outcome: 1 for Ok,
// the errCode for DeviceRefused, 0 for every failure.
int32_t transfer_export_result(const Outcome& outcome);

// The most of a write's reply that is kept: an errCode object is a few bytes;
// a longer reply is not read as JSON at all (the write then returns 0).
constexpr size_t kCfgWriteReplyLimit = 64 * 1024;

// A reply body as the host can use it: its first `limit` bytes, and how many
// bytes the device sent in all. Whatever lies beyond the limit is dropped as
// it arrives, so no device can make a transfer hold more than `limit` bytes.
struct ReplyCollector {
    explicit ReplyCollector(size_t byte_limit) : limit(byte_limit) {}
    std::string kept;
    size_t limit;
    size_t total = 0;
    bool overflowed() const { return total > kept.size(); }
};

// Write callback for the transfer library (its own calling convention):
// keeps size * count bytes in the ReplyCollector at `collector` (when not
// null) up to its limit, counts them all and takes them all. Only when the
// kept text cannot grow does it take none, which makes the transfer fail
// rather than report a cut reply as complete.
size_t collect_reply_bytes(char* data, size_t size, size_t count, void* collector);

}  // namespace kiv::transport
