// The device address as login resolves it: dotted IPv4 as it is, host
// names to their IPv4 address, text that is no host name refused unsent,
// and a name that does not resolve told apart from both. Needs no network:
// localhost comes from the hosts file, and .invalid names never resolve.
#include <gtest/gtest.h>

#include <string>

#include <kiv/kiv.hpp>

namespace {

struct ResolveCase {
    const char* name;
    std::string address;
    kiv::Errc kind;     // for a failure
    std::string found;  // the dotted address of a success; empty for a failure
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, GivesTheDottedAddressOrSaysWhyNot)
{
    const ResolveCase& c = GetParam();
    kiv::Result<std::string> resolved = kiv::detail::resolve_ipv4(c.address, "net_kiv_login");
    if (!c.found.empty()) {
        ASSERT_TRUE(resolved) << resolved.error().message();
        EXPECT_EQ(*resolved, c.found);
        return;
    }
    ASSERT_FALSE(resolved) << *resolved;
    EXPECT_EQ(resolved.error().kind, c.kind) << resolved.error().message();
    EXPECT_STREQ(resolved.error().call, "net_kiv_login");
}

const ResolveCase kResolveCases[] = {
    {"dotted", "127.0.0.1", {}, "127.0.0.1"},
    {"dotted_elsewhere", "192.0.2.17", {}, "192.0.2.17"},
    {"localhost", "localhost", {}, "127.0.0.1"},
    {"name_in_capitals", "LOCALHOST", {}, "127.0.0.1"},
    {"reserved_name", "kiv-device.invalid", kiv::Errc::UnknownHost, ""},
    {"empty", "", kiv::Errc::NotComposed, ""},
    {"space_and_bang", "bad host!", kiv::Errc::NotComposed, ""},
    {"url", "http://127.0.0.1", kiv::Errc::NotComposed, ""},
    {"with_port", "127.0.0.1:8000", kiv::Errc::NotComposed, ""},
    {"nul_inside", std::string("127.0.0.1\0.evil", 15), kiv::Errc::NotComposed, ""},
    {"longer_than_a_name", std::string(254, 'a'), kiv::Errc::NotComposed, ""},
};

INSTANTIATE_TEST_SUITE_P(Addresses, Resolve, ::testing::ValuesIn(kResolveCases),
                         [](const ::testing::TestParamInfo<ResolveCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Resolve, AnUnknownNameIsNamedInTheError)
{
    kiv::Result<std::string> resolved = kiv::detail::resolve_ipv4("no-such-device.invalid", "net_kiv_login");
    ASSERT_FALSE(resolved);
    const std::string message = resolved.error().message();
    EXPECT_NE(message.find("does not resolve"), std::string::npos) << message;
    EXPECT_NE(message.find("'no-such-device.invalid'"), std::string::npos) << message;
    EXPECT_STREQ(kiv::to_string(kiv::Errc::UnknownHost), "unknown host");
}

}  // namespace
