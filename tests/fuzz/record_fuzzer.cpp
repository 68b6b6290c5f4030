// The six record readers on any body of a 200 reply, and every record writer
// followed by its reader: what was written reads back as written (numbers as
// number_model.h prints and reads them).
//
// Input: one byte choosing the case; cases 0-5 take the rest as the body for
// one reader, cases 6-9 take the rest as the bytes of a record to write.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/calibration_codec.h"
#include "device/settings_codec.h"
#include "fuzz_input.h"
#include "number_model.h"

using namespace kiv;
using transport::Status;

namespace {

const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";

template <typename Record>
void read_body(Status (*reader)(const std::string&, Record*), const std::string& body)
{
    Record record;
    std::memset(&record, 0x5A, sizeof record);
    const Record before = record;
    const Status result = reader(kHead + body, &record);
    // A record is given: the reader fills it or finds the body unusable.
    if (result == Status::MissingOutput) std::abort();
    if (result != Status::Ok && std::memcmp(&record, &before, sizeof record) != 0) std::abort();
}

template <typename Record>
Record record_from(kiv::fuzz::FuzzInput& input)
{
    Record record;
    std::memset(&record, 0, sizeof record);
    const std::string bytes = input.bytes(sizeof record);
    std::memcpy(&record, bytes.data(), bytes.size());
    return record;
}

// Writes and reads back; `equal` compares the written record with the read one.
template <typename Record, typename Equal>
void round_trip(Status (*writer)(std::string&, const Record*), Status (*reader)(const std::string&, Record*),
                const Record& written, Equal equal)
{
    std::string body;
    const Status status = writer(body, &written);
    // A writer that fails appends nothing; one that succeeds, a JSON object.
    if ((status == Status::Ok) == body.empty()) std::abort();
    if (status != Status::Ok) return;
    Record read;
    std::memset(&read, 0x5A, sizeof read);
    if (reader(kHead + body, &read) != Status::Ok) std::abort();
    if (!equal(written, read)) std::abort();
}

void network_round_trip(kiv::fuzz::FuzzInput& input)
{
    net_kiv_cfg_network written = record_from<net_kiv_cfg_network>(input);
    // Text fields hold at most 31 bytes and their NUL.
    for (char* field : {written.ipaddr, written.submask, written.gateway, written.macaddr}) {
        field[static_cast<unsigned char>(field[31]) % 32] = '\0';
        field[31] = '\0';
    }
    round_trip(device::network_to_json, device::network_from_reply, written,
               [](const net_kiv_cfg_network& a, const net_kiv_cfg_network& b) {
                   return std::strcmp(a.ipaddr, b.ipaddr) == 0 && std::strcmp(a.submask, b.submask) == 0 &&
                          std::strcmp(a.gateway, b.gateway) == 0 && std::strcmp(a.macaddr, b.macaddr) == 0 &&
                          a.commandPort == b.commandPort && a.heartbeatPort == b.heartbeatPort &&
                          a.udpPort == b.udpPort;
               });
}

template <typename Record>
bool same_bytes(const Record& a, const Record& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void matrix_round_trip(kiv::fuzz::FuzzInput& input)
{
    const net_kiv_cfg_extrinsic written = record_from<net_kiv_cfg_extrinsic>(input);
    bool finite = true;
    for (const auto& row : written.matrix) {
        for (float entry : row) finite = finite && std::isfinite(entry);
    }
    std::string body;
    const Status status = device::matrix_to_json(body, &written);
    if (!finite) {
        if (status != Status::Unencodable || !body.empty()) std::abort();
        return;
    }
    if (status != Status::Ok || body.empty()) std::abort();
    net_kiv_cfg_extrinsic read;
    if (device::extrinsic_from_reply(kHead + body, &read) != Status::Ok) std::abort();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            const double printed_value = static_cast<double>(written.matrix[r][c]);
            const float expected = kiv::fuzz::model_float_field(
                kiv::fuzz::model_read_number(kiv::fuzz::model_print_number(printed_value)));
            if (read.matrix[r][c] != expected) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiv::fuzz::FuzzInput input(data, size);
    const int which = input.byte() % 10;
    switch (which) {
    case 0: read_body(device::network_from_reply, input.rest()); break;
    case 1: read_body(device::smart_from_reply, input.rest()); break;
    case 2: read_body(device::osd_from_reply, input.rest()); break;
    case 3: read_body(device::lens_from_reply, input.rest()); break;
    case 4: read_body(device::imu_inter_from_reply, input.rest()); break;
    case 5: read_body(device::extrinsic_from_reply, input.rest()); break;
    case 6: network_round_trip(input); break;
    case 7:
        round_trip(device::smart_to_json, device::smart_from_reply, record_from<net_kiv_cfg_smart>(input),
                   same_bytes<net_kiv_cfg_smart>);
        break;
    case 8:
        round_trip(device::osd_to_json, device::osd_from_reply, record_from<net_kiv_cfg_osd>(input),
                   same_bytes<net_kiv_cfg_osd>);
        break;
    default: matrix_round_trip(input); break;
    }
    return 0;
}
