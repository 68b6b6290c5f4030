// The command and configuration exports against the simulated device: every
// setting written and read back, every calibration read and compared with
// the device's own JSON decoded independently, the commands accepted, and
// no request the device would refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "kiv_handle.h"
#include "record_text.h"
#include "sim_process.h"
#include "device/device_exchange.h"
#include "transport/http_exchange.h"

using namespace kiv::transport;

namespace {

using kiv::test::record_text;

// Each test gets a new fixture and with it its own simulator, so settings, counters and a shutdown
// in one test cannot reach another.
class DeviceSim : public testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the test body, so no test runs against a simulator that did not
        // start.
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        std::strcpy(handle_.ip, "127.0.0.1");
        handle_.command_port = sim_.command_port();
        handle_.timeout_ms = 3000;
    }

    // Runs after every test of the fixture, so a request the device refused fails the test even
    // when the results checked in its body were as expected. The counters are printed to show
    // which one moved.
    void TearDown() override { EXPECT_EQ(sim_.counter("/bad_requests"), 0u) << sim_.counters().dump(); }

    // The device's JSON for `path`, parsed by another JSON library than the
    // one the codecs use.
    nlohmann::json device_json(const std::string& path)
    {
        std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        std::string reply;
        int32_t code = 0;
        // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
        // failure the parse below still runs on whatever arrived.
        EXPECT_EQ(http_exchange(kiv::device::command_endpoint(handle_), request, reply, code), Status::Ok) << path;
        EXPECT_EQ(code, 200) << path;
        std::string body;
        http_get_body(reply, body);
        // With exceptions off, bad JSON gives a discarded value instead of a throw; the at() calls
        // of the tests then throw on it and fail the test.
        return nlohmann::json::parse(body, nullptr, false);
    }

    kiv::test::SimProcess sim_;
    net_kiv_handle handle_;
};

float as_float(const nlohmann::json& value) { return static_cast<float>(value.get<double>()); }

TEST_F(DeviceSim, NetworkWrittenReadsBackWithTheDevicesOwnPorts)
{
    // Ports 1 and 2 are not the simulator's own, so reading them back unchanged would show. The
    // udpPort has no such exception and must return as 40001.
    const net_kiv_cfg_network written{"10.20.30.40", "255.255.0.0", "10.20.0.1", "02:aa:bb:cc:dd:ee", 1, 2, 40001};
    ASSERT_EQ(net_kiv_set_cfg_network(&handle_, &written), 1);
    net_kiv_cfg_network read{};
    ASSERT_EQ(net_kiv_get_cfg_network(&handle_, &read), 1);
    // The simulator keeps serving on the ports it listens on and reports them.
    net_kiv_cfg_network expected = written;
    expected.commandPort = sim_.command_port();
    expected.heartbeatPort = sim_.notification_port();
    EXPECT_EQ(record_text(read), record_text(expected));
}

// Writes each record in turn and reads it back equal.
template <typename Record, typename Set, typename Get>
void expect_each_reads_back(net_kiv_handle* handle, std::initializer_list<Record> records, Set set, Get get)
{
    for (const Record& written : records) {
        SCOPED_TRACE("written " + record_text(written));
        // A result of 1 means success. Stopping here avoids comparing a record the device never
        // took.
        ASSERT_EQ(set(handle, &written), 1);
        Record read{};
        ASSERT_EQ(get(handle, &read), 1);
        EXPECT_EQ(record_text(read), record_text(written));
    }
}

TEST_F(DeviceSim, SmartWrittenReadsBackEqual)
{
    // The second record is the opposite of the first, so each switch is seen both on and off and a
    // setting that ignores writes cannot pass.
    expect_each_reads_back(&handle_, {net_kiv_cfg_smart{1, 0, 1, 0, 1}, net_kiv_cfg_smart{0, 1, 0, 1, 0}},
                           net_kiv_set_cfg_smart, net_kiv_get_cfg_smart);
}

TEST_F(DeviceSim, OsdWrittenReadsBackEqual)
{
    // The second record changes every field and includes a negative position.
    expect_each_reads_back(&handle_, {net_kiv_cfg_osd{1, 10, 20, 0}, net_kiv_cfg_osd{0, -5, 1080, 1}},
                           net_kiv_set_cfg_osd, net_kiv_get_cfg_osd);
}

TEST_F(DeviceSim, LensOfEveryCameraMatchesTheDevicesJson)
{
    // The order must match that of fields below, as the two arrays are paired by index.
    static const char* const kKeys[] = {
        "focal_length_x",           "focal_length_y",           "optical_center_point_x",   "optical_center_point_y",
        "radia_distortion_coef_k1", "radia_distortion_coef_k2", "tangential_distortion_p1", "tangential_distortion_p2"};
    int cameras = 0;
    // The number of cameras is not known here, so the loop has no upper bound. It ends at the
    // first 404, and any other result but 1 fails the test.
    for (int camera = 0;; ++camera) {
        net_kiv_cfg_lens lens{};
        const int result = net_kiv_get_cfg_lens(&handle_, camera, &lens);
        if (result == 404) break;  // past the device's last camera
        ASSERT_EQ(result, 1) << camera;
        ++cameras;
        const nlohmann::json json = device_json("/Config/lens?Camera=" + std::to_string(camera));
        const float fields[8] = {lens.focal_length_x,           lens.focal_length_y,
                                 lens.optical_center_point_x,   lens.optical_center_point_y,
                                 lens.radia_distortion_coef_k1, lens.radia_distortion_coef_k2,
                                 lens.tangential_distortion_p1, lens.tangential_distortion_p2};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(fields[i], as_float(json.at(kKeys[i]))) << camera << " " << kKeys[i];
    }
    // Without this, a device answering 404 for camera 0 would pass with nothing compared.
    EXPECT_GE(cameras, 1);
}

TEST_F(DeviceSim, ImuNoiseMatchesTheDevicesJson)
{
    net_kiv_cfg_imu_inter imu{};
    ASSERT_EQ(net_kiv_get_cfg_imu_inter(&handle_, &imu), 1);
    const nlohmann::json json = device_json("/Config/imuInter");
    EXPECT_EQ(imu.acc_n, as_float(json.at("acc_n")));
    EXPECT_EQ(imu.acc_w, as_float(json.at("acc_w")));
    EXPECT_EQ(imu.gyr_n, as_float(json.at("gyr_n")));
    EXPECT_EQ(imu.gyr_w, as_float(json.at("gyr_w")));
}

using ExtrinsicGetter = int(KIV_CALL*)(net_kiv_handle*, net_kiv_cfg_extrinsic*);

TEST_F(DeviceSim, EveryExtrinsicMatchesTheDevicesJson)
{
    const std::pair<const char*, ExtrinsicGetter> transforms[] = {
        {"/Config/cam2imu", net_kiv_get_cfg_cam2imu},
        {"/Config/imu2cam", net_kiv_get_cfg_imu2cam},
        {"/Config/tof2imu", net_kiv_get_cfg_tof2imu},
        {"/Config/imu2tof", net_kiv_get_cfg_imu2tof},
    };
    for (const auto& [path, getter] : transforms) {
        net_kiv_cfg_extrinsic matrix{};
        ASSERT_EQ(getter(&handle_, &matrix), 1) << path;
        const nlohmann::json json = device_json(path);
        // Checked before the loop, because at() throws on a shorter array and extra numbers in a
        // longer one would go unseen.
        ASSERT_EQ(json.size(), 12u) << path;
        // The device sends the matrix as one flat list, row by row: k = 7 is row 1, column 3.
        for (int k = 0; k < 12; ++k) EXPECT_EQ(matrix.matrix[k / 4][k % 4], as_float(json.at(k))) << path << " " << k;
    }
}

TEST_F(DeviceSim, CommandsAreAccepted)
{
    const net_kiv_cfg_extrinsic pose{{{0.5f, 0, 0, 1.25f}, {0, 1, 0, -2}, {0, 0, 1, 0.1f}}};
    EXPECT_EQ(net_kiv_relocation(&handle_, &pose), 1);
    EXPECT_EQ(net_kiv_add_key_frame(&handle_), 1);
    EXPECT_EQ(net_kiv_save_key_frame(&handle_), 1);
    for (int action = 0; action < 4; ++action) EXPECT_EQ(net_kiv_algorithm_control(&handle_, 0, action), 1) << action;
    EXPECT_EQ(net_kiv_algorithm_control(&handle_, -5, 1), 404);  // no such algorithm: the device's answer
    // Exactly one request per call, so a command sent twice would fail even though each answer was
    // 1.
    EXPECT_EQ(sim_.request_count("PUT", "/Smart/relocation"), 1u);
    EXPECT_EQ(sim_.request_count("PUT", "/Smart/addKeyFrame"), 1u);
    EXPECT_EQ(sim_.request_count("PUT", "/Smart/saveKeyFrame"), 1u);
}

TEST_F(DeviceSim, RebootIsAcceptedAndCounted)
{
    EXPECT_EQ(net_kiv_system_reboot(&handle_), 1);
    // Waits for the count instead of reading it once, as it may rise only after the reply has
    // arrived.
    EXPECT_EQ(sim_.wait_for_counter("/reboots", 1), 1u);
}

TEST_F(DeviceSim, ShutdownIsAcceptedAndThenNothingAnswers)
{
    EXPECT_EQ(net_kiv_system_shutdown(&handle_), 1);
    EXPECT_EQ(sim_.wait_for_counter("/shutdowns", 1), 1u);
    // The device closes its command port after the reply: no exchange (0).
    net_kiv_cfg_smart smart{};
    // Starts at a non-zero value so that the loop is entered.
    int result = 1;
    // The port may still answer for a moment, so any non-zero result is tried again after 20 ms. A
    // hundred tries give the device about two seconds, plus the time of the exchanges.
    for (int attempt = 0; attempt < 100 && result != 0; ++attempt) {
        result = net_kiv_get_cfg_smart(&handle_, &smart);
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, 0);
}

}  // namespace

// A device that takes 50 ms for every reply: the waits of each exchange span
// many of a host's timer signals when the suite runs under signal_storm.*.
TEST(DeviceSimSlowReplies, EveryTypedReadOfADeviceAnsweringIn50MsSucceeds)
{
    // Built here and not through the fixture, because this simulator needs its own arguments.
    kiv::test::SimProcess sim({"--fault", "stall_reply=50"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    net_kiv_handle handle;
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = sim.command_port();
    handle.timeout_ms = 3000;
    // Twenty reads wait at least a second in all. The timeout of 3000 ms is far above the 50 ms of
    // a reply, so the delay alone cannot cause a failure.
    for (int read = 0; read < 20; ++read) {
        net_kiv_cfg_osd osd{};
        EXPECT_EQ(net_kiv_get_cfg_osd(&handle, &osd), 1) << "read " << read;
    }
}
