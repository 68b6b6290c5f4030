/*
 * Turns an export's arguments into the text of one HTTP request. Builders without a record go
 * straight to composing; those with one first have a codec write the JSON body, and hand the
 * codec's status back unchanged if that fails. Because the body is finished before the request is
 * started, such a failure leaves the request text untouched.
 */
#include "device/request_builders.h"

#include <cstdio>

#include "device/calibration_codec.h"
#include "device/settings_codec.h"
#include "transport/http_exchange.h"

namespace kiv::device {

namespace {

// Method selectors for http_build_request. They share their values with the `write` flag of the
// settings builders, but the two are not interchangeable.
constexpr int32_t kGet = 0;
constexpr int32_t kPut = 1;

Status compose_without_body(std::string& text, int32_t method, const char* path)
{
    return transport::http_build_request(text, method, path, nullptr, 0);
}

Status compose_with_body(std::string& text, int32_t method, const char* path, const std::string& body)
{
    // The length is passed alongside the pointer, taken from the string's own size.
    return transport::http_build_request(text, method, path, body.c_str(), static_cast<int32_t>(body.size()));
}

// A path holding one number, printed "%d"-style with its minus sign.
struct NumberedPath {
    NumberedPath(const char* pattern, int32_t number)
    {
        std::snprintf(text, sizeof text, pattern, static_cast<int>(number));
    }
    // The longest use is "/Config/lens?Camera=" with -2147483648: 20 + 11 characters and the NUL
    // make 32 bytes, so 48 leaves room. A longer pattern must be checked against this size, since
    // snprintf would cut the path silently.
    char text[48] = {};
};

// A settings record: read with GET, write with PUT of the writer's body.
template <typename Record, typename Writer>
Status build_settings_request(std::string& text, int32_t write, const Record* cfg, const char* path, Writer writer)
{
    // The read branch comes before the null check because a read passes the caller's output
    // record, which may be null. Any nonzero `write` takes the PUT branch.
    if (write == 0) return compose_without_body(text, kGet, path);
    if (!cfg) return Status::MissingRecord;
    std::string body;
    const Status written = writer(body, cfg);
    if (written != Status::Ok) return written;
    return compose_with_body(text, kPut, path, body);
}

}  // namespace

Status build_add_key_frame_request(std::string& text) { return compose_without_body(text, kPut, "/Smart/addKeyFrame"); }
Status build_save_key_frame_request(std::string& text)
{
    return compose_without_body(text, kPut, "/Smart/saveKeyFrame");
}
Status build_system_reboot_request(std::string& text) { return compose_without_body(text, kPut, "/System/reboot"); }
Status build_system_shutdown_request(std::string& text) { return compose_without_body(text, kPut, "/System/shutdown"); }

Status build_hardware_status_request(std::string& text)
{
    return compose_without_body(text, kGet, "/System/hardware_status");
}
Status build_imu_inter_request(std::string& text) { return compose_without_body(text, kGet, "/Config/imuInter"); }
Status build_cam2imu_request(std::string& text) { return compose_without_body(text, kGet, "/Config/cam2imu"); }
Status build_imu2cam_request(std::string& text) { return compose_without_body(text, kGet, "/Config/imu2cam"); }
Status build_tof2imu_request(std::string& text) { return compose_without_body(text, kGet, "/Config/tof2imu"); }
Status build_imu2tof_request(std::string& text) { return compose_without_body(text, kGet, "/Config/imu2tof"); }

// The action is the index into the pattern table, so the order of the entries is part of the
// interface: action 2 with algorithm 5 gives "/Algorithm/reboot/5".
Status build_algorithm_request(std::string& text, int32_t algorithm, int32_t action)
{
    static const char* const kPatterns[] = {"/Algorithm/disable/%d", "/Algorithm/enable/%d", "/Algorithm/reboot/%d",
                                            "/Algorithm/reset/%d"};
    // Must stay ahead of the table access, which has entries for 0 to 3 only.
    if (action < 0 || action > 3) return Status::UnknownAction;
    return compose_without_body(text, kPut, NumberedPath(kPatterns[action], algorithm).text);
}

Status build_relocation_request(std::string& text, const net_kiv_cfg_extrinsic* matrix)
{
    if (!matrix) return Status::MissingRecord;
    std::string body;
    // The matrix is encoded into a separate string, so a NaN entry returns Unencodable before any
    // request text exists.
    const Status written = matrix_to_json(body, matrix);
    if (written != Status::Ok) return written;
    return compose_with_body(text, kPut, "/Smart/relocation", body);
}

Status build_network_request(std::string& text, int32_t write, const net_kiv_cfg_network* cfg)
{
    return build_settings_request(text, write, cfg, "/System/network", network_to_json);
}

Status build_osd_request(std::string& text, int32_t write, const net_kiv_cfg_osd* cfg)
{
    return build_settings_request(text, write, cfg, "/Config/osd", osd_to_json);
}

Status build_smart_request(std::string& text, int32_t write, const net_kiv_cfg_smart* cfg)
{
    return build_settings_request(text, write, cfg, "/Config/smart", smart_to_json);
}

Status build_lens_request(std::string& text, int32_t camera)
{
    // The temporary NumberedPath lives until the end of the full expression, so its text stays
    // valid for the whole call; keeping only the pointer in a variable would leave it dangling.
    return compose_without_body(text, kGet, NumberedPath("/Config/lens?Camera=%d", camera).text);
}

Status build_stream_request(std::string& text, int32_t channel)
{
    return compose_without_body(text, kGet, NumberedPath("/Stream?Channel=%d", channel).text);
}

}  // namespace kiv::device
