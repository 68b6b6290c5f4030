// The settings records to and from their JSON form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/settings_codec.h"
#include "record_text.h"
#include "reply_case.h"
#include "scripted_peer.h"

using namespace kiv::device;

namespace {

using kiv::test::CaseName;
using kiv::test::expect_read;
using kiv::test::http_reply;
using kiv::test::record_text;
using kiv::test::ReplyCase;
using kiv::test::UnusableReply;
using kiv::test::with_unusable_replies;

// Wraps a body in a 200 reply, so the cases built with it differ only in what the body holds.
std::string ok(const std::string& body) { return http_reply(200, body); }

// Replies that hold no JSON value, and what every reader answers for them,
// leaving its record.
const UnusableReply kUnusableReplies[] = {
    {"nothing_after_the_head", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n", Status::NoBody},
    {"head_not_ended", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n{\"a\":1}", Status::NoBody},
    {"body_not_json", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", Status::NotJson},
    {"json_cut_short", "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n{\"a\":1", Status::NotJson},
    {"blanks_only", "HTTP/1.0 200 OK\r\n\r\n   \r\n", Status::NotJson},
};

// Every field starts with a value no reply in the network table sends, so a field the reader kept
// can be told from one it wrote.
net_kiv_cfg_network marked_network()
{
    // The numbers go to commandPort, heartbeatPort and udpPort in that order, as in every network
    // record below.
    net_kiv_cfg_network cfg{"old-ip", "old-mask", "old-gw", "old-mac", 7, 8, 9};
    return cfg;
}

// A text field holds 32 bytes with its NUL. 31 characters therefore just fit, and 32 leave no room
// for the NUL.
const std::string k31(31, 'g');
const std::string k32(32, 'h');

// Builds the record expected when a reply carries a gateway and nothing else: the other texts stay
// as marked and the ports become -1. The gateway must be at most 31 bytes, since the copy has no
// bound of its own and adds no NUL.
net_kiv_cfg_network network_with_gateway(const std::string& gateway)
{
    net_kiv_cfg_network cfg = marked_network();
    // Clearing the whole field removes "old-gw" and supplies the NUL after the copied text; for 31
    // bytes that is the last byte of the field.
    std::memset(cfg.gateway, 0, sizeof cfg.gateway);
    std::memcpy(cfg.gateway, gateway.data(), gateway.size());
    cfg.commandPort = cfg.heartbeatPort = cfg.udpPort = -1;
    return cfg;
}

// Each row gives a name, the reply, the record before the read, the status and the record after
// it. Text and ports follow different rules: a text that is absent, too long or not a string keeps
// its old value, while an absent port becomes -1 and a port sent as a string becomes 0. Numbers
// outside int32 go to the nearest limit, so 3e9 gives 2147483647. A body that is valid JSON but
// not an object counts as one with no members and is still Ok.
const ReplyCase<net_kiv_cfg_network> kNetworkReplies[] = {
    {"only_ip_and_command_port",
     ok(R"({"ipaddr":"192.168.1.10","commandPort":8000})"),
     net_kiv_cfg_network{},
     Status::Ok,
     {"192.168.1.10", "", "", "", 8000, -1, -1}},
    {"all_members_in_another_order",
     ok(R"({"udpPort":3,"macaddr":"m","heartbeatPort":2,"gateway":"g","commandPort":1,"submask":"s","ipaddr":"i"})"),
     marked_network(),
     Status::Ok,
     {"i", "s", "g", "m", 1, 2, 3}},
    {"gateway_of_31_bytes", ok("{\"gateway\":\"" + k31 + "\"}"), marked_network(), Status::Ok,
     network_with_gateway(k31)},
    {"gateway_of_32_bytes_is_ignored",
     ok("{\"gateway\":\"" + k32 + "\"}"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "old-mac", -1, -1, -1}},
    {"port_as_string_gives_0",
     ok(R"({"commandPort":"8000"})"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "old-mac", 0, -1, -1}},
    {"text_as_number_leaves_the_field",
     ok(R"({"ipaddr":5,"submask":null,"gateway":["x"]})"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "old-mac", -1, -1, -1}},
    {"names_in_other_case",
     ok(R"({"IPADDR":"a","HeartbeatPort":2,"UDPPORT":3,"CommandPORT":1})"),
     marked_network(),
     Status::Ok,
     {"a", "old-mask", "old-gw", "old-mac", 1, 2, 3}},
    {"first_match_wins",
     ok(R"({"commandPort":1,"COMMANDPORT":2,"ipaddr":"first","IpAddr":"second"})"),
     marked_network(),
     Status::Ok,
     {"first", "old-mask", "old-gw", "old-mac", 1, -1, -1}},
    {"numbers_beyond_int32_saturate",
     ok(R"({"commandPort":3e9,"heartbeatPort":-1e300,"udpPort":1e400})"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "old-mac", INT32_MAX, INT32_MIN, INT32_MAX}},
    {"escaped_text_is_unescaped",
     ok(R"({"macaddr":"a\"b\\c\u00e9"})"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "a\"b\\c\xc3\xa9", -1, -1, -1}},
    {"array_body", ok("[]"), marked_network(), Status::Ok, {"old-ip", "old-mask", "old-gw", "old-mac", -1, -1, -1}},
    {"number_body", ok("5"), marked_network(), Status::Ok, {"old-ip", "old-mask", "old-gw", "old-mac", -1, -1, -1}},
    {"trailing_bytes_are_ignored",
     ok("{\"udpPort\":4}garbage\x01"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "old-mac", -1, -1, 4}},
    {"leading_control_bytes_are_skipped",
     ok("\x01\x1f \n{\"udpPort\":4}"),
     marked_network(),
     Status::Ok,
     {"old-ip", "old-mask", "old-gw", "old-mac", -1, -1, 4}},
};

using DeviceNetworkReader = testing::TestWithParam<ReplyCase<net_kiv_cfg_network>>;

// The reader is passed as a function, so the network, smart and OSD suites share one check.
TEST_P(DeviceNetworkReader, AppliesTheMembers) { expect_read(GetParam(), network_from_reply); }

// The unusable replies join the table here with the marked record as their start, where a stray
// write to any field would show.
INSTANTIATE_TEST_SUITE_P(Replies, DeviceNetworkReader,
                         testing::ValuesIn(with_unusable_replies(kNetworkReplies, kUnusableReplies, marked_network())),
                         CaseName());

// The records as the host passes them in, so that a field the reader did not
// write shows.
const net_kiv_cfg_smart kSmartFives{5, 5, 5, 5, 5};
// Four different values, because the reader may keep the first three fields and a mix-up between
// them must show. The smart record can use one value throughout, as a successful read replaces all
// of its fields.
const net_kiv_cfg_osd kOsdStart{5, 6, 7, 8};

// An absent switch becomes -1, while one that is present but not a number or boolean becomes 0.
// Booleans give 1 and 0, and fractions are cut toward zero: 2.7 gives 2 and -1.9 gives -1.
const ReplyCase<net_kiv_cfg_smart> kSmartReplies[] = {
    {"all_switches",
     ok(R"({"gray_image_enable":1,"imu_enable":0,"tof_enable":1,"tof_deep_image_enable":0,)"
        R"("tof_amp_image_enable":1})"),
     kSmartFives,
     Status::Ok,
     {1, 0, 1, 0, 1}},
    {"kinds_and_truncation",
     ok(R"({"gray_image_enable":true,"imu_enable":false,"tof_enable":2.7,)"
        R"("tof_deep_image_enable":-1.9,"tof_amp_image_enable":null})"),
     kSmartFives,
     Status::Ok,
     {1, 0, 2, -1, 0}},
    {"strings_arrays_objects_give_0",
     ok(R"({"gray_image_enable":"1","imu_enable":[1],"tof_enable":{"v":1}})"),
     kSmartFives,
     Status::Ok,
     {0, 0, 0, -1, -1}},
    {"empty_object", ok("{}"), kSmartFives, Status::Ok, {-1, -1, -1, -1, -1}},
    {"array_body", ok("[]"), kSmartFives, Status::Ok, {-1, -1, -1, -1, -1}},
    {"names_in_other_case", ok(R"({"IMU_ENABLE":1,"Tof_Enable":1})"), kSmartFives, Status::Ok, {-1, 1, 1, -1, -1}},
};

using DeviceSmartReader = testing::TestWithParam<ReplyCase<net_kiv_cfg_smart>>;

TEST_P(DeviceSmartReader, AppliesTheMembers) { expect_read(GetParam(), smart_from_reply); }

INSTANTIATE_TEST_SUITE_P(Replies, DeviceSmartReader,
                         testing::ValuesIn(with_unusable_replies(kSmartReplies, kUnusableReplies, kSmartFives)),
                         CaseName());

// The first three fields come from the DateTime member and are handled as a group. Without
// DateTime they keep their old values, so an array body gives {5, 6, 7, -1}. Once DateTime is
// present, even as a plain number, whatever it lacks becomes -1: {"x":3} gives -1, 3, -1. The
// fourth field sits outside DateTime and becomes -1 whenever it is absent.
const ReplyCase<net_kiv_cfg_osd> kOsdReplies[] = {
    {"full",
     ok(R"({"dispaly_feature_pots":1,"DateTime":{"display":0,"x":10,"y":20}})"),
     kOsdStart,
     Status::Ok,
     {0, 10, 20, 1}},
    {"without_date_time_keeps_the_overlay", ok(R"({"dispaly_feature_pots":1})"), kOsdStart, Status::Ok, {5, 6, 7, 1}},
    {"partial_date_time", ok(R"({"DateTime":{"x":3}})"), kOsdStart, Status::Ok, {-1, 3, -1, -1}},
    {"date_time_in_other_case", ok(R"({"datetime":{"DISPLAY":1,"X":2,"Y":3}})"), kOsdStart, Status::Ok, {1, 2, 3, -1}},
    {"date_time_not_an_object", ok(R"({"DateTime":5})"), kOsdStart, Status::Ok, {-1, -1, -1, -1}},
    {"array_body", ok("[]"), kOsdStart, Status::Ok, {5, 6, 7, -1}},
};

using DeviceOsdReader = testing::TestWithParam<ReplyCase<net_kiv_cfg_osd>>;

TEST_P(DeviceOsdReader, AppliesTheMembers) { expect_read(GetParam(), osd_from_reply); }

INSTANTIATE_TEST_SUITE_P(Replies, DeviceOsdReader,
                         testing::ValuesIn(with_unusable_replies(kOsdReplies, kUnusableReplies, kOsdStart)),
                         CaseName());

TEST(DeviceSettingsReaders, NullRecordIsMissingOutput)
{
    // The reply is a usable one, so the null pointer is the only thing left that can decide the
    // status.
    const std::string reply = ok(R"({"commandPort":1})");
    EXPECT_EQ(network_from_reply(reply, nullptr), Status::MissingOutput);
    EXPECT_EQ(smart_from_reply(reply, nullptr), Status::MissingOutput);
    EXPECT_EQ(osd_from_reply(reply, nullptr), Status::MissingOutput);
}

TEST(DeviceSettingsWriters, TextFieldsAreEscapedAndIntegersPlain)
{
    // The texts cover quote and backslash, the controls with short escapes, the controls without
    // one, and bytes above 0x7F. The last text ends in 0x80, which is not valid UTF-8 there.
    net_kiv_cfg_network cfg{"q\"b\\s", "\b\f\n\r\t", "\x01\x1f", "\xc3\xa9\x80", INT32_MIN, -1, INT32_MAX};
    std::string body;
    EXPECT_EQ(network_to_json(body, &cfg), Status::Ok);
    // The exact text also fixes the order of the members: heartbeatPort is written before
    // commandPort, although the record holds them the other way round. Bytes above 0x7F pass
    // through unchanged, valid UTF-8 or not.
    EXPECT_EQ(body,
              "{\"ipaddr\":\"q\\\"b\\\\s\",\"submask\":\"\\b\\f\\n\\r\\t\",\"gateway\":\"\\u0001\\u001f\","
              "\"macaddr\":\"\xc3\xa9\x80\",\"heartbeatPort\":-1,\"commandPort\":-2147483648,"
              "\"udpPort\":2147483647}");
}

// A host that fills all 32 bytes of a text field gets exactly those bytes
// sent, not the bytes of the fields that follow.
TEST(DeviceSettingsWriters, TextFieldWithoutNulEndsAtItsLastByte)
{
    // Zeroing leaves the gateway empty and the two unset ports at 0, which the expected body
    // relies on.
    net_kiv_cfg_network cfg{};
    std::memset(cfg.ipaddr, 'A', sizeof cfg.ipaddr);
    // Ten bytes are the nine characters and their NUL. Reading past ipaddr would append this text
    // to the 32 letters.
    std::memcpy(cfg.submask, "255.0.0.0", 10);
    std::memset(cfg.macaddr, 'M', sizeof cfg.macaddr);
    cfg.commandPort = 0x41414141;  // would read as "AAAA" past the field
    std::string body;
    ASSERT_EQ(network_to_json(body, &cfg), Status::Ok);
    EXPECT_EQ(body, "{\"ipaddr\":\"" + std::string(32, 'A') +
                        "\",\"submask\":\"255.0.0.0\",\"gateway\":\"\","
                        "\"macaddr\":\"" +
                        std::string(32, 'M') +
                        "\",\"heartbeatPort\":0,\"commandPort\":1094795585,"
                        "\"udpPort\":0}");
}

TEST(DeviceSettingsWriters, NetworkWithoutRecordAppendsNothing)
{
    std::string body;
    // A writer reports a null record as MissingRecord, where the readers answer MissingOutput.
    EXPECT_EQ(network_to_json(body, nullptr), Status::MissingRecord);
    EXPECT_TRUE(body.empty());
}

// Writes `record` as a body, reads it back from a 200 reply carrying that
// body and expects the same record.
template <typename Record, typename Write, typename Read>
void expect_round_trip(const char* what, const Record& record, Write write, Read read)
{
    // Names the record in any failure below, since all three kinds run through the same lines.
    SCOPED_TRACE(what);
    std::string body;
    // A failed ASSERT leaves only this helper, so the caller still goes on to the next kind of
    // record.
    ASSERT_EQ(write(body, &record), Status::Ok);
    // Starts zeroed and not as a copy of the record, so a non-zero value can only have come from
    // the JSON.
    Record back{};
    ASSERT_EQ(read(ok(body), &back), Status::Ok);
    EXPECT_EQ(record_text(back), record_text(record));
}

TEST(DeviceSettingsWriters, WrittenRecordsReadBackEqual)
{
    const net_kiv_cfg_network network{"10.0.0.2", "255.255.0.0", "10.0.0.1", "aa:bb:cc:dd:ee:ff", 80, 81, -82};
    // Both int32 limits must survive the way through JSON without being rounded or clipped.
    const net_kiv_cfg_smart smart{1, 0, INT32_MIN, INT32_MAX, -1};
    const net_kiv_cfg_osd osd{1, -10, 20000, 0};
    expect_round_trip("network", network, network_to_json, network_from_reply);
    expect_round_trip("smart", smart, smart_to_json, smart_from_reply);
    expect_round_trip("osd", osd, osd_to_json, osd_from_reply);
}

}  // namespace
