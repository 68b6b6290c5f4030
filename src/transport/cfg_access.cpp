// net_kiv_get_cfg and net_kiv_set_cfg.
#include "transport/cfg_access.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "json/json_fields.h"
#include "json/json_tree.h"
#include "kiv_handle.h"

namespace kiv::transport {

using namespace json;

namespace {

constexpr int32_t kErrCodeOk = 200;

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyTransfer = std::unique_ptr<CURL, EasyCleanup>;

struct HeaderListRelease {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListRelease>;

// Time-outs, method and address, in the order every transfer sets them.
void set_common_options(CURL* curl, const char* method, const char* url)
{
#if !defined(_WIN32)
    // Threaded hosts: the transfer library must not use signals for its
    // time-outs (it would otherwise raise SIGALRM around name resolution).
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#endif
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kCfgTransferTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kCfgConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_URL, url);
}

void set_reply_collection(CURL* curl, ReplyCollector* reply)
{
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_reply_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
}

// The two header lines of a write; null when the list cannot be built.
HeaderList json_header_lines(int32_t body_length)
{
    char length_line[kCfgHeaderLineSize] = {};
    std::snprintf(length_line, sizeof length_line, "Content-Length: %d", body_length);
    HeaderList list(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!list) return list;
    curl_slist* extended = curl_slist_append(list.get(), length_line);
    if (!extended) return HeaderList();
    return list;
}

bool transfer_succeeded(CURL* curl) { return curl_easy_perform(curl) == CURLE_OK; }

}  // namespace

Status get_cfg(const Endpoint& device, const char* path, char* buffer, int32_t buffer_size)
{
    if (!path) return Status::MissingPath;
    if (!buffer || buffer_size <= 0) return Status::MissingOutput;
    char url[kCfgUrlBufferSize] = {};
    if (!compose_cfg_url(url, device, path)) return Status::UrlTooLong;
    EasyTransfer curl(curl_easy_init());
    if (!curl) return Status::OutOfMemory;

    // The host sees at most buffer_size bytes: no more are ever kept.
    ReplyCollector reply(static_cast<size_t>(buffer_size));
    set_common_options(curl.get(), "GET", url);
    set_reply_collection(curl.get(), &reply);
    const bool completed = transfer_succeeded(curl.get());
    curl.reset();

    if (!completed) return Status::TransferFailed;
    if (reply.total == 0) return Status::NoBody;
    std::memcpy(buffer, reply.kept.data(), reply.kept.size());
    return Status::Ok;
}

Outcome set_cfg(const Endpoint& device, const char* path, const char* body, int32_t body_length)
{
    if (!path) return {Status::MissingPath};
    if (!body || body_length <= 0) return {Status::MissingRecord};
    char url[kCfgUrlBufferSize] = {};
    if (!compose_cfg_url(url, device, path)) return {Status::UrlTooLong};
    EasyTransfer curl(curl_easy_init());
    if (!curl) return {Status::OutOfMemory};
    HeaderList headers = json_header_lines(body_length);
    if (!headers) return {Status::OutOfMemory};

    ReplyCollector reply(kCfgWriteReplyLimit);
    set_common_options(curl.get(), "PUT", url);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    set_reply_collection(curl.get(), &reply);
    // No size option: the body goes out up to its terminating zero.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body);
    const bool completed = transfer_succeeded(curl.get());
    curl.reset();
    headers.reset();

    if (!completed) return {Status::TransferFailed};
    if (reply.overflowed()) return {Status::BodyTooLarge};
    return set_cfg_result(reply.kept);
}

bool compose_cfg_url(char (&url)[kCfgUrlBufferSize], const Endpoint& device, const char* path)
{
    const int printed = std::snprintf(url, sizeof url, "http://%s:%d%s", device.ip, device.port, path);
    // A cut URL would address another resource: it is not sent at all.
    return printed > 0 && static_cast<size_t>(printed) < sizeof url;
}

Outcome set_cfg_result(const std::string& reply)
{
    JsonTree root(cJSON_Parse(reply.c_str()));
    if (!root || !cJSON_IsObject(root.get())) return {Status::NotJson};
    if (!json_find_member(root.get(), "errCode")) return {Status::NoErrCode};
    const int32_t err_code = json_get_int(root.get(), "errCode", 0);
    if (err_code != kErrCodeOk) return {Status::DeviceRefused, err_code};
    return {Status::Ok, err_code};
}

int32_t transfer_export_result(const Outcome& outcome)
{
    if (outcome.status == Status::Ok) return 1;
    if (outcome.status == Status::DeviceRefused) return outcome.code;
    return 0;
}

size_t collect_reply_bytes(char* data, size_t size, size_t count, void* collector)
{
    const size_t total = size * count;
    if (!collector) return total;
    auto& reply = *static_cast<ReplyCollector*>(collector);
    const size_t room = reply.limit - reply.kept.size();
    try {
        reply.kept.append(data, std::min(total, room));
    } catch (...) {
        return 0;
    }
    reply.total += total;
    return total;
}

}  // namespace kiv::transport

using namespace kiv::transport;

namespace {

// The handle's device as a transfer address takes it: the text up to its
// NUL within the record (login always leaves one), the port printed whole.
Endpoint transfer_endpoint(const net_kiv_handle& handle) { return {handle.ip, handle.command_port, handle.timeout_ms}; }

}  // namespace

extern "C" {

KIV_API int KIV_CALL net_kiv_get_cfg(net_kiv_handle* handle, const char* path, char* buffer, int buffer_size)
{
    if (!handle) return transfer_export_result({Status::MissingHandle});
    return transfer_export_result({get_cfg(transfer_endpoint(*handle), path, buffer, buffer_size)});
}

KIV_API int KIV_CALL net_kiv_set_cfg(net_kiv_handle* handle, const char* path, const char* body, int body_length)
{
    if (!handle) return transfer_export_result({Status::MissingHandle});
    return transfer_export_result(set_cfg(transfer_endpoint(*handle), path, body, body_length));
}

}  // extern "C"
