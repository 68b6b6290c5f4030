// Generic configuration access: any configuration path of the device, read
// or written as raw JSON through the transfer library (libcurl's easy
// interface), one transfer per call to "http://<ip>:<command port><path>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv_handle.h"

namespace kiv::transport {

constexpr size_t kCfgUrlBufferSize = 512;
constexpr size_t kCfgHeaderLineSize = 256;
constexpr long kCfgTransferTimeoutSeconds = 3;
constexpr long kCfgConnectTimeoutSeconds = 3;

// Prints the transfer address of `path` on the handle's device into `url`.
// False, leaving a URL that must not be used, when it does not fit.
bool compose_cfg_url(char (&url)[kCfgUrlBufferSize], const net_kiv_handle& handle, const char* path);

// The result of a write from the device's reply text: 1 for an "errCode" of
// 200, the errCode itself otherwise, 0 when the reply is not a JSON object or
// has no errCode.
int32_t set_cfg_result(const std::string& reply);

// Write callback for the transfer library (its own calling convention):
// appends size * count bytes to the std::string at `reply` (when not null)
// and takes them all. Only when the text cannot grow does it take none,
// which makes the transfer fail rather than report a cut reply as complete.
size_t collect_reply_bytes(char* data, size_t size, size_t count, void* reply);

}  // namespace kiv::transport
