// The command port's reply reader over a real socket, the whole reply at once
// or in pieces, against the model of reply_model.h; on a 200 the reply then
// goes to each of the six record readers.
//
// Input: one byte choosing the delivery (0: all before reading; n: pieces of
// n bytes written while the reader runs), then the bytes the device sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/calibration_codec.h"
#include "device/settings_codec.h"
#include "fuzz_input.h"
#include "reply_model.h"
#include "transport/common_socket.h"
#include "transport/http_exchange.h"

using namespace kiv;

namespace {

void write_all(int fd, const std::string& bytes, size_t piece)
{
    for (size_t at = 0; at < bytes.size();) {
        const size_t count = piece == 0 || bytes.size() - at < piece ? bytes.size() - at : piece;
        const ssize_t sent = ::send(fd, bytes.data() + at, count, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at += static_cast<size_t>(sent);
        if (piece) std::this_thread::yield();
    }
    ::shutdown(fd, SHUT_WR);
}

// A reader that fails must leave the record as it was.
template <typename Record>
void check_untouched_on_failure(transport::Status (*reader)(const std::string&, Record*), const std::string& reply)
{
    Record record;
    std::memset(&record, 0x5A, sizeof record);
    Record before = record;
    if (reader(reply, &record) != transport::Status::Ok && std::memcmp(&record, &before, sizeof record) != 0)
        std::abort();
}

}  // namespace

static void run_record_readers(const std::string& reply)
{
    check_untouched_on_failure(device::network_from_reply, reply);
    check_untouched_on_failure(device::smart_from_reply, reply);
    check_untouched_on_failure(device::osd_from_reply, reply);
    check_untouched_on_failure(device::lens_from_reply, reply);
    check_untouched_on_failure(device::imu_inter_from_reply, reply);
    check_untouched_on_failure(device::extrinsic_from_reply, reply);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiv::fuzz::FuzzInput input(data, size);
    const size_t piece = input.byte();
    const std::string sent = input.rest();
    // Beyond what the socket pair holds at once: the delivery would block.
    if (sent.size() > 100000) return 0;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    transport::CCommonSocket socket(3000);
    socket.m_socket = ends[0];
    std::string reply;
    transport::Status result = transport::Status::Ok;
    if (piece == 0) {
        write_all(ends[1], sent, 0);
        result = transport::http_read_reply(socket, reply);
    } else {
        std::thread device([&] { write_all(ends[1], sent, piece); });
        result = transport::http_read_reply(socket, reply);
        // The device may still be sending what the reader left: closing its
        // end ends the device's sends.
        socket.Close();
        device.join();
    }
    ::close(ends[1]);

    const kiv::fuzz::ModelReply expected = kiv::fuzz::model_read_reply(sent);
    if ((result == transport::Status::Ok) != expected.complete) std::abort();
    if (!expected.complete) return 0;
    if (reply != expected.text) std::abort();

    const auto status = kiv::fuzz::model_status(reply);
    int32_t code = 0;
    const bool parsed = transport::http_parse_status(reply, code) == transport::Status::Ok;
    if (parsed != status.has_value() || (parsed && code != static_cast<int32_t>(*status))) std::abort();
    if (parsed && code == transport::kStatusOk) run_record_readers(reply);
    return 0;
}
