// Every endpoint of the command port, through the library's own request forms
// on plain sockets, through libcurl, and through the curl program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "sim_fixture.h"

namespace {

using kiv::test::body_json;
using kiv::test::http_get;
using kiv::test::http_put;
using kiv::test::http_raw;
using kiv::test::RawReply;
using nlohmann::json;

// Checks what must hold for a reply of any status; the body is left to the caller. These are
// EXPECT checks, so one failure does not hide the others and the caller runs on.
void expect_library_reply(const RawReply& reply, int status)
{
    EXPECT_TRUE(reply.closed) << "the device must close after the reply";
    EXPECT_TRUE(reply.well_formed) << kiv::test::parse_reply(reply.raw).raw;
    EXPECT_EQ(reply.status, status) << reply.status_line;
    // Nine characters take in the blank after the version, so a line starting HTTP/1.0x fails. An
    // empty status line compares unequal instead of throwing, because the start position is 0.
    EXPECT_EQ(reply.status_line.compare(0, 9, "HTTP/1.0 "), 0) << reply.status_line;
    EXPECT_EQ(reply.headers.count("content-type"), 1u);
}

// Accepts an object with exactly these members, all numeric. With distinct keys, equal counts plus
// the presence of each key leave no room for an extra member: five keys against a six-member
// object fail on the size alone.
bool numbers_only(const json& object, std::initializer_list<const char*> keys)
{
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (const char* key : keys) {
        if (!object.contains(key) || !object[key].is_number()) return false;
    }
    return true;
}

// Wants one flat array. Three rows of four hold twelve numbers too, but their outer size is 3, so
// they fail.
bool twelve_numbers(const json& value)
{
    if (!value.is_array() || value.size() != 12) return false;
    for (const json& entry : value) {
        if (!entry.is_number()) return false;
    }
    return true;
}

// One GET and the check of its answer. The catalogue test and the curl program test share these
// rows, so body_ok has to hold for a request sent either way.
struct GetCase {
    const char* name;
    const char* target;
    int status;
    std::function<bool(const json&)> body_ok;
};

const GetCase kGets[] = {
    {"smart", "/Config/smart", 200,
     [](const json& b) {
         return numbers_only(b, {"gray_image_enable", "imu_enable", "tof_enable", "tof_deep_image_enable",
                                 "tof_amp_image_enable"}) &&
                b["imu_enable"] == 1;
     }},
    {"osd", "/Config/osd", 200,
     [](const json& b) {
         // The size of 2 together with the two members read here rules out a third.
         return b.size() == 2 && b["dispaly_feature_pots"].is_number() &&
                numbers_only(b["DateTime"], {"display", "x", "y"});
     }},
    {"lens0", "/Config/lens?Camera=0", 200,
     [](const json& b) {
         return numbers_only(b, {"focal_length_x", "focal_length_y", "optical_center_point_x", "optical_center_point_y",
                                 "radia_distortion_coef_k1", "radia_distortion_coef_k2", "tangential_distortion_p1",
                                 "tangential_distortion_p2"});
     }},
    {"lens1", "/Config/lens?Camera=1", 200, [](const json& b) { return b.size() == 8 && b["focal_length_x"] > 100; }},
    {"lens2_unknown", "/Config/lens?Camera=2", 404,
     [](const json& b) {
         // Compares the whole object, so a member beside errCode would fail; the other 404 rows
         // look at errCode alone.
         return b == json{{"errCode", 404}};
     }},
    {"lens_negative", "/Config/lens?Camera=-1", 404, [](const json& b) { return b["errCode"] == 404; }},
    {"imu", "/Config/imuInter", 200,
     [](const json& b) {
         return numbers_only(b, {"acc_n", "acc_w", "gyr_n", "gyr_w"});
     }},
    {"cam2imu", "/Config/cam2imu", 200, twelve_numbers},
    {"imu2cam", "/Config/imu2cam", 200, twelve_numbers},
    {"tof2imu", "/Config/tof2imu", 200, twelve_numbers},
    {"imu2tof", "/Config/imu2tof", 200, twelve_numbers},
    {"hardware_status", "/System/hardware_status", 200,
     [](const json& b) {
         return b["uptime"].is_number() && b["temperatures"]["cpu"].is_number() &&
                b["versions"]["firmware"].is_string() && b["counters"]["connections"]["command"].is_number();
     }},
    {"device_info", "/System/deviceInfo", 200, [](const json& b) { return b["model"] == "KIV-SIM"; }},
    {"unknown_config", "/Config/nothing_here", 404, [](const json& b) { return b["errCode"] == 404; }},
    {"unknown_root", "/Other/thing", 404, [](const json& b) { return b["errCode"] == 404; }},
    {"unknown_channel", "/Stream?Channel=5", 404, [](const json& b) { return b["errCode"] == 404; }},
    {"negative_channel", "/Stream?Channel=-1", 404, [](const json& b) { return b["errCode"] == 404; }},
};

class GetEndpoint : public SimTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetEndpoint, AnswersTheLibrarysRequestWithItsJsonForm)
{
    RawReply reply = http_get(port(), GetParam().target);
    expect_library_reply(reply, GetParam().status);
    json body = body_json(reply);
    // Stops here on text that is not JSON, since body_ok would index into a discarded value.
    ASSERT_FALSE(body.is_discarded()) << reply.body;
    EXPECT_TRUE(GetParam().body_ok(body)) << body.dump();
    // A 404 answers a well-formed request for something unknown, so even those rows leave the
    // counter at 0. Requests of a wrong form are answered 400 and counted, as StrictCheck shows.
    EXPECT_EQ(sim().counter("/bad_requests"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, GetEndpoint, ::testing::ValuesIn(kGets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, NetworkRecordReportsThePortsReallyServed)
{
    RawReply reply = http_get(port(), "/System/network");
    expect_library_reply(reply, 200);
    json body = body_json(reply);
    // body is not const, so [] on a missing key adds a null, which fails is_string and names the
    // key.
    for (const char* key : {"ipaddr", "submask", "gateway", "macaddr"}) EXPECT_TRUE(body[key].is_string()) << key;
    EXPECT_EQ(body["commandPort"], port());
    EXPECT_EQ(body["heartbeatPort"], notify_port());
    EXPECT_TRUE(body["udpPort"].is_number());
}

// Reads the numbers into a zeroed array. A body that is no array raises no error here, but it
// leaves zeros that fail the later comparison with the identity, where the diagonal must be 1.
std::array<double, 12> matrix(uint16_t port, const std::string& target)
{
    json body = body_json(http_get(port, target));
    std::array<double, 12> m{};
    for (size_t i = 0; i < 12 && body.is_array() && i < body.size(); ++i) m[i] = body[i].get<double>();
    return m;
}

// Both arrays hold the upper three rows of a 4x4 transform, row by row: entry r,c is at 4 * r + c,
// and column 3 is the translation. The bottom row 0 0 0 1 is implied and not stored.
void expect_inverse_pair(const std::array<double, 12>& a, const std::array<double, 12>& b)
{
    // a * b, as 4x4 transforms, must be the identity.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The implied bottom row of b adds a's translation to column 3 and nothing to the
            // other columns. For r = 0 and c = 3 the sum is a[3] + a[0]*b[3] + a[1]*b[7] +
            // a[2]*b[11], which must come to 0.
            double sum = c == 3 ? a[4 * r + 3] : 0.0;
            for (int k = 0; k < 3; ++k) sum += a[4 * r + k] * b[4 * k + c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-9) << "entry " << r << "," << c;
        }
    }
}

TEST_F(SimTest, ExtrinsicsAreConsistentInversePairsOfRigidTransforms)
{
    const auto cam2imu = matrix(port(), "/Config/cam2imu");
    const auto imu2cam = matrix(port(), "/Config/imu2cam");
    const auto tof2imu = matrix(port(), "/Config/tof2imu");
    const auto imu2tof = matrix(port(), "/Config/imu2tof");
    expect_inverse_pair(cam2imu, imu2cam);
    expect_inverse_pair(imu2cam, cam2imu);
    expect_inverse_pair(tof2imu, imu2tof);
    expect_inverse_pair(imu2tof, tof2imu);
    // Determinant of the 3x3 part, expanded along its first row; indexes 3, 7 and 11 are skipped
    // because they hold the translation. A mirrored frame would give -1 and a uniform scale of 1.1
    // would give 1.331.
    double determinant = cam2imu[0] * (cam2imu[5] * cam2imu[10] - cam2imu[6] * cam2imu[9]) -
                         cam2imu[1] * (cam2imu[4] * cam2imu[10] - cam2imu[6] * cam2imu[8]) +
                         cam2imu[2] * (cam2imu[4] * cam2imu[9] - cam2imu[5] * cam2imu[8]);
    EXPECT_NEAR(determinant, 1.0, 1e-9);
}

// A PUT body and the members a later GET must show. Rows that write part of a record depend on the
// start values, because the members left out are expected to keep them.
struct WriteCase {
    const char* name;
    const char* target;
    const char* written;   // the PUT body, as the library writes it
    const char* expected;  // what GET returns afterwards (a subset when ports are involved)
};

// smart_partial sends one switch and expects the other four still at 1; osd_without_date_time
// expects the DateTime of the start, 1, 16 and 16. The network row leaves both ports out of its
// expected text, since the 1 and 2 it writes must not come back.
const WriteCase kWrites[] = {
    {"smart", "/Config/smart",
     R"({"gray_image_enable":0,"imu_enable":1,"tof_enable":0,"tof_deep_image_enable":0,"tof_amp_image_enable":1})",
     R"({"gray_image_enable":0,"imu_enable":1,"tof_enable":0,"tof_deep_image_enable":0,"tof_amp_image_enable":1})"},
    {"smart_partial", "/Config/smart", R"({"imu_enable":0})",
     R"({"gray_image_enable":1,"imu_enable":0,"tof_enable":1,"tof_deep_image_enable":1,"tof_amp_image_enable":1})"},
    {"osd", "/Config/osd", R"({"dispaly_feature_pots":0,"DateTime":{"display":1,"x":10,"y":20}})",
     R"({"dispaly_feature_pots":0,"DateTime":{"display":1,"x":10,"y":20}})"},
    {"osd_without_date_time", "/Config/osd", R"({"dispaly_feature_pots":5})",
     R"({"dispaly_feature_pots":5,"DateTime":{"display":1,"x":16,"y":16}})"},
    {"network", "/System/network",
     R"({"ipaddr":"192.168.9.9","submask":"255.255.0.0","gateway":"192.168.9.1","macaddr":"aa:bb:cc:dd:ee:ff","heartbeatPort":1,"commandPort":2,"udpPort":9000})",
     R"({"ipaddr":"192.168.9.9","submask":"255.255.0.0","gateway":"192.168.9.1","macaddr":"aa:bb:cc:dd:ee:ff","udpPort":9000})"},
};

class SettingsWrite : public SimTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWrite, ReadsBackWhatWasLastWritten)
{
    RawReply put = http_put(port(), GetParam().target, GetParam().written);
    expect_library_reply(put, 200);
    EXPECT_EQ(body_json(put), json({{"errCode", 200}}));
    json read = body_json(http_get(port(), GetParam().target));
    json expected = json::parse(GetParam().expected);
    // Walks the expected members, so members present just in the answer are ignored. A nested
    // object such as DateTime is compared as a whole.
    for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(read[it.key()], it.value()) << it.key();
    EXPECT_EQ(sim().counter("/bad_requests"), 0u);
    // target is a const char*; without the std::string this would compare addresses, not text.
    if (std::string(GetParam().target) == "/System/network") {
        // Written ports are not applied: the device still serves where it listens.
        EXPECT_EQ(read["commandPort"], port());
        EXPECT_EQ(read["heartbeatPort"], notify_port());
    }
}

INSTANTIATE_TEST_SUITE_P(Records, SettingsWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

struct StrictCase {
    const char* name;
    std::string request;
    const char* reason_word;
};

// length is given apart from the body so that a row can state a false one. {"imu_enable":0} is 16
// bytes: announcing 30 makes the body too short, and announcing 10 makes it too long.
std::string put_json(const std::string& target, const std::string& body, const std::string& length)
{
    return "PUT " + target + " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n" +
           body;
}

// Where the length is not the subject, it has to equal the body's size, or a length error could be
// reported in place of the wanted reason. The ipaddr row sends 32 characters, one more than the 31
// bytes named in its reason.
const StrictCase kStrict[] = {
    {"post", "POST /Config/smart HTTP/1.0\r\n\r\n", "method"},
    {"put_of_a_read_only_record", "PUT /Config/lens?Camera=0 HTTP/1.0\r\n\r\n", "PUT of /Config/lens"},
    {"put_of_an_extrinsic", put_json("/Config/cam2imu", "[]", "2"), "PUT of /Config/cam2imu"},
    {"get_of_a_command", "GET /Smart/addKeyFrame HTTP/1.0\r\n\r\n", "GET of /Smart/addKeyFrame"},
    {"get_of_reboot", "GET /System/reboot HTTP/1.0\r\n\r\n", "GET of /System/reboot"},
    {"get_of_algorithm", "GET /Algorithm/enable/0 HTTP/1.0\r\n\r\n", "GET of an algorithm"},
    {"put_of_stream", "PUT /Stream?Channel=0 HTTP/1.0\r\n\r\n", "PUT of a stream"},
    {"body_without_headers", "PUT /Config/smart HTTP/1.0\r\n\r\n{\"imu_enable\":0}", "without a Content-Length"},
    {"body_without_content_type", "PUT /Config/smart HTTP/1.0\r\nContent-Length: 16\r\n\r\n{\"imu_enable\":0}",
     "Content-Type"},
    {"length_longer_than_body", put_json("/Config/smart", "{\"imu_enable\":0}", "30"), "shorter"},
    {"length_shorter_than_body", put_json("/Config/smart", "{\"imu_enable\":0}", "10"), "longer"},
    {"command_with_body", put_json("/Smart/addKeyFrame", "{}", "2"), "with a body"},
    {"settings_without_body", "PUT /Config/smart HTTP/1.0\r\n\r\n", "without a body"},
    {"settings_not_json", put_json("/Config/smart", "{imu:0}", "7"), "not JSON"},
    {"settings_not_an_object", put_json("/Config/smart", "[1,2]", "5"), "not a JSON object"},
    {"settings_member_of_wrong_kind", put_json("/Config/smart", "{\"imu_enable\":\"0\"}", "18"), "imu_enable"},
    {"osd_date_time_not_an_object", put_json("/Config/osd", "{\"DateTime\":5}", "14"), "DateTime"},
    {"network_text_too_long", put_json("/System/network", "{\"ipaddr\":\"" + std::string(32, '1') + "\"}", "45"),
     "31 bytes"},
    {"query_where_none_belongs", "GET /Config/smart?x=1 HTTP/1.0\r\n\r\n", "query"},
    {"bare_lf", "GET /System/network HTTP/1.0\n\n", "LF"},
    {"version_2", "GET /System/network HTTP/2\r\n\r\n", "version"},
};

class StrictCheck : public SimTest, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(StrictCheck, RequestTheLibraryNeverSendsIsRefusedAndLogged)
{
    RawReply reply = http_raw(port(), GetParam().request);
    expect_library_reply(reply, 400);
    EXPECT_EQ(body_json(reply), json({{"errCode", 400}}));
    // A snapshot taken right after the refusal. The checks of reboots and key frames below read it
    // too, so the extra GET in between does not affect them.
    json counters = sim().counters();
    EXPECT_EQ(counters["bad_requests"], 1u);
    ASSERT_EQ(counters["rejections"].size(), 1u);
    EXPECT_NE(counters["rejections"][0].get<std::string>().find(GetParam().reason_word), std::string::npos)
        << counters["rejections"][0];
    // Nothing was changed or done: the switches are as at start, no reboot.
    EXPECT_EQ(body_json(http_get(port(), "/Config/smart"))["imu_enable"], 1);
    EXPECT_EQ(counters["reboots"], 0u);
    EXPECT_EQ(counters["activity"]["keyFramesAdded"], 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, StrictCheck, ::testing::ValuesIn(kStrict),
                         [](const auto& info) { return std::string(info.param.name); });

struct RelocationCase {
    const char* name;
    const char* body;
    int status;
};

// Near misses around twelve finite numbers. nested_rows has the right numbers but an outer size of
// 3, and object_of_twelve has the right count but is no array. nan and inf are what printf writes
// and are not JSON. 1e999 is valid JSON syntax but beyond the range of a double, about 1.8e308. In
// exponent_form, 3000000000 does not fit a signed 32-bit integer and still has to pass.
const RelocationCase kRelocations[] = {
    {"identity", "[1,0,0,0,0,1,0,0,0,0,1,0]", 200},
    {"six_decimals", "[0.500000,0,0,1.250000,0,1,0,-2,0,0,1,0.100000]", 200},
    {"exponent_form", "[1.000000e-07,0,0,3000000000,0,1,0,0,0,0,1,0]", 200},
    {"eleven", "[1,0,0,0,0,1,0,0,0,0,1]", 400},
    {"thirteen", "[1,0,0,0,0,1,0,0,0,0,1,0,0]", 400},
    {"nested_rows", "[[1,0,0,0],[0,1,0,0],[0,0,1,0]]", 400},
    {"object_of_twelve", R"({"a":1,"b":0,"c":0,"d":0,"e":0,"f":1,"g":0,"h":0,"i":0,"j":0,"k":1,"l":0})", 400},
    {"nan_as_printed", "[nan,0,0,0,0,1,0,0,0,0,1,0]", 400},
    {"infinity_as_printed", "[inf,0,0,0,0,1,0,0,0,0,1,0]", 400},
    {"overflowing_number", "[1e999,0,0,0,0,1,0,0,0,0,1,0]", 400},
    {"string_entry", "[\"1\",0,0,0,0,1,0,0,0,0,1,0]", 400},
    {"boolean_entry", "[true,0,0,0,0,1,0,0,0,0,1,0]", 400},
    {"null_entry", "[null,0,0,0,0,1,0,0,0,0,1,0]", 400},
};

class Relocation : public SimTest, public ::testing::WithParamInterface<RelocationCase> {};

TEST_P(Relocation, TakesExactlyTwelveFiniteNumbers)
{
    const std::string body = GetParam().body;
    RawReply reply = http_put(port(), "/Smart/relocation", body);
    expect_library_reply(reply, GetParam().status);
    // The count shows that a refused body was not acted on and that an accepted one was acted on
    // once.
    EXPECT_EQ(sim().counters()["activity"]["relocations"], GetParam().status == 200 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Bodies, Relocation, ::testing::ValuesIn(kRelocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, AlgorithmCommandsAreCountedAndUnknownOnesAnswered404)
{
    // The 404 rows cover an index of 2, a negative index, an unknown word and an index that is no
    // number. reset is sent twice so that its count differs from the others.
    const std::pair<const char*, int> kCommands[] = {
        {"/Algorithm/disable/0", 200}, {"/Algorithm/enable/0", 200}, {"/Algorithm/reboot/1", 200},
        {"/Algorithm/reset/1", 200},   {"/Algorithm/reset/1", 200},  {"/Algorithm/enable/2", 404},
        {"/Algorithm/enable/-5", 404}, {"/Algorithm/jump/0", 404},   {"/Algorithm/enable/x", 404},
    };
    for (const auto& [target, status] : kCommands) {
        RawReply reply = http_put(port(), target);
        expect_library_reply(reply, status);
    }
    json algorithms = sim().counters()["activity"]["algorithms"];
    // Compares whole objects: a command not sent must be absent, not listed as 0, and an unknown
    // one must not have added an entry.
    EXPECT_EQ(algorithms[0]["commands"], json({{"disable", 1}, {"enable", 1}}));
    EXPECT_EQ(algorithms[1]["commands"], json({{"reboot", 1}, {"reset", 2}}));
    EXPECT_EQ(sim().counter("/bad_requests"), 0u);
}

TEST_F(SimTest, KeyFramesAreCountedAndSaved)
{
    expect_library_reply(http_put(port(), "/Smart/addKeyFrame"), 200);
    expect_library_reply(http_put(port(), "/Smart/addKeyFrame"), 200);
    expect_library_reply(http_put(port(), "/Smart/saveKeyFrame"), 200);
    json activity = sim().counters()["activity"];
    EXPECT_EQ(activity["keyFramesAdded"], 2);
    // One save request stores both added frames, so this counts frames and reads 2, while
    // request_count below counts requests and reads 1.
    EXPECT_EQ(activity["keyFramesSaved"], 2);
    EXPECT_EQ(sim().request_count("PUT", "/Smart/addKeyFrame"), 2u);
    EXPECT_EQ(sim().request_count("PUT", "/Smart/saveKeyFrame"), 1u);
}

TEST_F(SimTest, GenericConfigurationThroughLibcurl)
{
    kiv::test::CurlReply missing = kiv::test::curl_transfer(port(), "GET", "/Config/custom");
    // code is the outcome of the transfer and status that of the HTTP exchange: a 404 is still a
    // completed transfer, so code is 0.
    EXPECT_EQ(missing.code, 0);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json::parse(missing.body), json({{"errCode", 404}}));

    const std::string value = R"({"mode":"fast","levels":[1,2,3]})";
    kiv::test::CurlReply stored = kiv::test::curl_transfer(port(), "PUT", "/Config/custom", &value);
    EXPECT_EQ(stored.code, 0);
    EXPECT_EQ(json::parse(stored.body), json({{"errCode", 200}}));
    kiv::test::CurlReply read = kiv::test::curl_transfer(port(), "GET", "/Config/custom");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(json::parse(read.body), json::parse(value));

    const std::string not_json = "mode=fast";
    kiv::test::CurlReply refused = kiv::test::curl_transfer(port(), "PUT", "/System/custom", &not_json);
    EXPECT_EQ(json::parse(refused.body), json({{"errCode", 400}}));
    EXPECT_EQ(kiv::test::curl_transfer(port(), "GET", "/System/custom").status, 404);

    // The typed records are the same state as their generic paths.
    const std::string smart = R"({"tof_enable":0})";
    EXPECT_EQ(json::parse(kiv::test::curl_transfer(port(), "PUT", "/Config/smart", &smart).body)["errCode"], 200);
    EXPECT_EQ(body_json(http_get(port(), "/Config/smart"))["tof_enable"], 0);
    // Stays at 0 although mode=fast was answered with 400: a generic path refusing its body is not
    // counted, unlike bad JSON sent to /Config/smart in kStrict.
    EXPECT_EQ(sim().counter("/bad_requests"), 0u);
}

TEST_F(SimTest, LargeGenericBodyWithExpectContinueIsStored)
{
    json big = json::array();
    for (int i = 0; i < 300000; ++i) big.push_back(i);
    const std::string text = big.dump();
    // The text comes to 1988891 bytes: 1688890 digits, 299999 commas and 2 brackets. libcurl asks
    // for 100-continue when an HTTP/1.1 body is larger than 1 MiB, so a smaller body could pass
    // without trying that path.
    ASSERT_GT(text.size(), 1u << 20);
    kiv::test::CurlReply stored = kiv::test::curl_transfer(port(), "PUT", "/Config/big", &text);
    ASSERT_EQ(stored.code, 0);
    EXPECT_EQ(json::parse(stored.body), json({{"errCode", 200}}));
    EXPECT_EQ(json::parse(kiv::test::curl_transfer(port(), "GET", "/Config/big").body), big);
}

TEST_F(SimTest, CurlProgramInHttp10ModeReadsEveryGetEndpoint)
{
    for (const GetCase& c : kGets) {
        if (c.status != 200) continue;
        // -0 selects HTTP/1.0 and -f turns an error status into a non-zero exit, which is why rows
        // other than 200 are skipped above. The quotes keep the shell from treating the ? in the
        // lens targets as a pattern.
        const std::string command = std::string(KIV_CURL_PROGRAM) +
                                    " -0 -s -f --max-time 5 'http://127.0.0.1:" + std::to_string(port()) + c.target +
                                    "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        // Called after the output has been read to its end, so curl is not cut off while writing.
        // 0 means a normal exit with code 0.
        EXPECT_EQ(::pclose(pipe), 0) << c.target;
        json body = json::parse(out, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << c.target << ": " << out;
        EXPECT_TRUE(c.body_ok(body)) << c.target;
    }
    EXPECT_EQ(sim().counter("/bad_requests"), 0u);
}

TEST_F(SimTest, RequestsAreCountedPerMethodAndTarget)
{
    for (int i = 0; i < 3; ++i) http_get(port(), "/System/network");
    http_get(port(), "/Config/lens?Camera=1");
    EXPECT_EQ(sim().request_count("GET", "/System/network"), 3u);
    EXPECT_EQ(sim().request_count("GET", "/Config/lens?Camera=1"), 1u);
    // Each request opens its own connection, so 3 + 1 gives 4.
    EXPECT_EQ(sim().counter("/connections/command"), 4u);
}

}  // namespace
