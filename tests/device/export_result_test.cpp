// Every internal status against the one integer each export pattern returns
// for it: the exchange pattern of the command and configuration exports, and
// the transfer pattern of net_kiv_get_cfg and net_kiv_set_cfg.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "device/export_result.h"
#include "transport/cfg_access.h"
#include "transport/status.h"

namespace {

using kiv::device::exchange_export_result;
using kiv::transport::Outcome;
using kiv::transport::Status;
using kiv::transport::status_text;
using kiv::transport::transfer_export_result;

struct MappingCase {
    Status status;
    int32_t exchange;  // what a command or typed read returns
    int32_t transfer;  // what net_kiv_get_cfg / net_kiv_set_cfg return
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << status_text(c.status); }

// DeviceRefused passes the device's code on and is covered on its own below;
// here it carries 404.
const MappingCase kMapping[] = {
    {Status::Ok, 1, 1},
    {Status::MissingPath, 0, 0},
    {Status::MissingRecord, 0, 0},
    {Status::UnknownAction, 0, 0},
    {Status::Unencodable, 0, 0},
    {Status::UrlTooLong, 0, 0},
    {Status::MissingHandle, -1, 0},
    {Status::ConnectFailed, 0, 0},
    {Status::SendFailed, 0, 0},
    {Status::ReceiveFailed, 0, 0},
    {Status::BadLineBuffer, 0, 0},
    {Status::LineTooLong, 0, 0},
    {Status::TooManyHeaderLines, 0, 0},
    {Status::BadContentLength, 0, 0},
    {Status::BodyTooLarge, 0, 0},
    {Status::OutOfMemory, 0, 0},
    {Status::BadStatusLine, -1, 0},
    {Status::TransferFailed, 0, 0},
    {Status::DeviceRefused, 404, 404},
    {Status::MissingOutput, 200, 0},
    {Status::NoBody, 200, 0},
    {Status::NotJson, 200, 0},
    {Status::WrongShape, 200, 0},
    {Status::NoErrCode, 0, 0},
    {Status::HeaderIncomplete, 0, 0},
    {Status::BadFrameLength, 0, 0},
    {Status::BodyIncomplete, 0, 0},
};

class ExportResult : public testing::TestWithParam<MappingCase> {};

TEST_P(ExportResult, EachStatusHasOneResultPerPattern)
{
    const MappingCase& c = GetParam();
    const int32_t code = c.status == Status::DeviceRefused ? 404 : (c.status == Status::Ok ? 200 : 0);
    EXPECT_EQ(exchange_export_result({c.status, code}), c.exchange);
    EXPECT_EQ(transfer_export_result({c.status, code}), c.transfer);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExportResult, testing::ValuesIn(kMapping),
                         [](const testing::TestParamInfo<MappingCase>& info) {
                             std::string name;
                             for (const char* p = status_text(info.param.status); *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Every status the library has is in the table above, once: the last one
// listed in the type is BodyIncomplete.
TEST(ExportResultTable, CoversEveryStatus)
{
    std::set<int> listed;
    for (const MappingCase& c : kMapping) EXPECT_TRUE(listed.insert(static_cast<int>(c.status)).second);
    EXPECT_EQ(listed.size(), static_cast<size_t>(Status::BodyIncomplete) + 1);
}

// The device's own code comes through whatever it is, even one that looks
// like another result.
TEST(ExportResultRefused, PassesTheDevicesCodeOn)
{
    for (int32_t code : {204, 500, 1, 0, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(exchange_export_result({Status::DeviceRefused, code}), code);
        EXPECT_EQ(transfer_export_result({Status::DeviceRefused, code}), code);
    }
}

// Each text names its status, so a failed expectation says what went wrong.
TEST(StatusText, IsDistinctForEveryStatus)
{
    std::set<std::string> texts;
    for (const MappingCase& c : kMapping) EXPECT_TRUE(texts.insert(status_text(c.status)).second) << c.status;
}

}  // namespace
