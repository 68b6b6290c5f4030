// check_network: which records leave the device reachable, and the field and
// rule named for those that do not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kiv/network_check.hpp>

namespace {

// Table-driven tests of the rules for a network record and of what counts as moving the device.
// They start from one record that passes, apply a small change through a function pointer and
// compare the outcome, so a failure points at the changed entry. The first table expects either no
// fault or a field name with part of the rule's wording; the second expects a yes or no from
// network_moves. No device or connection is involved.
kiv::Network good_record()
{
    return kiv::Network{"192.168.1.10", "255.255.255.0", "192.168.1.1", "02:4b:49:56:00:01", 8000, 8001, 8002};
}

// Taking the array by reference keeps its size of 32 in the type, so sizeof gives the field's
// length and not that of a pointer.
void put(char (&field)[32], const char* text)
{
    std::memset(field, 0, sizeof field);
    // Copies at most 31 characters, so the last byte stays zero and the field always ends in a
    // NUL; longer text would be cut.
    std::strncpy(field, text, sizeof field - 1);
}

struct CheckCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(kiv::Network&);
    const char* field;  // nullptr: the record passes
    const char* says;   // part of the rule's words
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class NetworkCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(NetworkCheck, NamesTheFieldAndRuleOfABadRecord)
{
    const CheckCase& c = GetParam();
    kiv::Network record = good_record();
    c.change(record);
    const std::optional<kiv::NetworkFault> fault = kiv::check_network(record);
    if (!c.field) {
        // The streamed text is evaluated only when the check fails, that is when a fault exists,
        // so an empty optional is not dereferenced.
        EXPECT_FALSE(fault) << fault->message();
        return;
    }
    // An ASSERT, because the checks below dereference the optional.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->field, c.field) << fault->message();
    // Only part of the wording is compared, so a rule can be rephrased as long as the telling
    // words stay.
    EXPECT_NE(fault->rule.find(c.says), std::string::npos) << fault->rule;
    EXPECT_EQ(fault->message(), fault->field + ": " + fault->rule);
}

INSTANTIATE_TEST_SUITE_P(
    Records, NetworkCheck,
    testing::Values(
        CheckCase{"Good", [](kiv::Network&) {}, nullptr, ""},
        CheckCase{"NoGateway", [](kiv::Network& r) { put(r.gateway, "0.0.0.0"); }, nullptr, ""},
        CheckCase{"Loopback",
                  [](kiv::Network& r) {
                      put(r.ipaddr, "127.0.0.1");
                      // The gateway of the good record would lie outside the loopback subnet, so
                      // it is set to none.
                      put(r.gateway, "0.0.0.0");
                  },
                  nullptr, ""},
        CheckCase{"WideMask",
                  [](kiv::Network& r) {
                      put(r.ipaddr, "10.20.30.40");
                      put(r.submask, "255.0.0.0");
                      put(r.gateway, "10.0.0.1");
                  },
                  nullptr, ""},
        CheckCase{"PointToPoint",
                  [](kiv::Network& r) {
                      put(r.ipaddr, "10.0.0.0");
                      put(r.submask, "255.255.255.254");
                      put(r.gateway, "10.0.0.1");
                  },
                  nullptr, ""},
        CheckCase{"SingleHost",
                  [](kiv::Network& r) {
                      put(r.submask, "255.255.255.255");
                      put(r.gateway, "0.0.0.0");
                  },
                  nullptr, ""},
        CheckCase{"DashedUpperCaseMac", [](kiv::Network& r) { put(r.macaddr, "02-AB-CD-EF-00-1F"); }, nullptr, ""},
        CheckCase{"UdpPortSharesTheCommandPort", [](kiv::Network& r) { r.udpPort = r.commandPort; }, nullptr, ""},
        CheckCase{"HighestPort", [](kiv::Network& r) { r.commandPort = 65535; }, nullptr, ""},

        CheckCase{"AddressNotDotted", [](kiv::Network& r) { put(r.ipaddr, "abc"); }, "ipaddr", "'abc' is not"},
        CheckCase{"AddressThreeParts", [](kiv::Network& r) { put(r.ipaddr, "192.168.1"); }, "ipaddr", "dotted-quad"},
        CheckCase{"AddressPartPast255", [](kiv::Network& r) { put(r.ipaddr, "192.168.1.256"); }, "ipaddr",
                  "dotted-quad"},
        CheckCase{"AddressLeadingZero", [](kiv::Network& r) { put(r.ipaddr, "192.168.1.010"); }, "ipaddr",
                  "dotted-quad"},
        CheckCase{"AddressTrailingDot", [](kiv::Network& r) { put(r.ipaddr, "192.168.1.10."); }, "ipaddr",
                  "dotted-quad"},
        CheckCase{"AddressWithSpace", [](kiv::Network& r) { put(r.ipaddr, " 192.168.1.10"); }, "ipaddr", "dotted-quad"},
        CheckCase{"AddressEmpty", [](kiv::Network& r) { put(r.ipaddr, ""); }, "ipaddr", "dotted-quad"},
        CheckCase{"AddressWithoutNul", [](kiv::Network& r) { std::memset(r.ipaddr, '1', sizeof r.ipaddr); }, "ipaddr",
                  "dotted-quad"},
        CheckCase{"AddressZero", [](kiv::Network& r) { put(r.ipaddr, "0.0.0.0"); }, "ipaddr", "names no host"},
        CheckCase{"AddressMulticast", [](kiv::Network& r) { put(r.ipaddr, "224.0.0.5"); }, "ipaddr", "multicast"},
        CheckCase{"AddressBroadcast", [](kiv::Network& r) { put(r.ipaddr, "255.255.255.255"); }, "ipaddr", "broadcast"},
        CheckCase{"AddressIsTheSubnet", [](kiv::Network& r) { put(r.ipaddr, "192.168.1.0"); }, "ipaddr",
                  "subnet's own address of 192.168.1.0/24"},
        CheckCase{"AddressIsTheSubnetBroadcast", [](kiv::Network& r) { put(r.ipaddr, "192.168.1.255"); }, "ipaddr",
                  "broadcast address"},

        CheckCase{"MaskNotDotted", [](kiv::Network& r) { put(r.submask, "24"); }, "submask", "dotted-quad"},
        CheckCase{"MaskWithAGap", [](kiv::Network& r) { put(r.submask, "255.0.255.0"); }, "submask", "contiguous"},
        CheckCase{"MaskOnesAtTheEnd", [](kiv::Network& r) { put(r.submask, "0.0.0.255"); }, "submask", "contiguous"},
        CheckCase{"MaskZero", [](kiv::Network& r) { put(r.submask, "0.0.0.0"); }, "submask", "every address"},

        CheckCase{"GatewayNotDotted", [](kiv::Network& r) { put(r.gateway, "router"); }, "gateway", "0.0.0.0 for none"},
        CheckCase{"GatewayOutsideTheSubnet", [](kiv::Network& r) { put(r.gateway, "192.168.2.1"); }, "gateway",
                  "outside the subnet of 192.168.1.10/24"},
        CheckCase{"GatewayIsTheDevice", [](kiv::Network& r) { put(r.gateway, "192.168.1.10"); }, "gateway",
                  "device's own address"},
        CheckCase{"GatewayIsTheBroadcast", [](kiv::Network& r) { put(r.gateway, "192.168.1.255"); }, "gateway",
                  "broadcast"},
        CheckCase{"GatewayWithASingleHostMask", [](kiv::Network& r) { put(r.submask, "255.255.255.255"); }, "gateway",
                  "outside the subnet"},

        CheckCase{"MacFivePairs", [](kiv::Network& r) { put(r.macaddr, "02:4b:49:56:00"); }, "macaddr",
                  "six hex pairs"},
        CheckCase{"MacNotHex", [](kiv::Network& r) { put(r.macaddr, "02:4b:49:56:00:zz"); }, "macaddr",
                  "six hex pairs"},
        CheckCase{"MacMixedSeparators", [](kiv::Network& r) { put(r.macaddr, "02:4b-49:56:00:01"); }, "macaddr",
                  "six hex pairs"},
        CheckCase{"MacMulticast", [](kiv::Network& r) { put(r.macaddr, "01:00:5e:00:00:01"); }, "macaddr", "multicast"},
        CheckCase{"MacBroadcast", [](kiv::Network& r) { put(r.macaddr, "ff:ff:ff:ff:ff:ff"); }, "macaddr", "multicast"},
        CheckCase{"MacZero", [](kiv::Network& r) { put(r.macaddr, "00:00:00:00:00:00"); }, "macaddr", "all zeros"},

        CheckCase{"CommandPortZero", [](kiv::Network& r) { r.commandPort = 0; }, "commandPort", "0 is not a port"},
        CheckCase{"HeartbeatPortPast65535", [](kiv::Network& r) { r.heartbeatPort = 65536; }, "heartbeatPort",
                  "1 to 65535"},
        CheckCase{"UdpPortNegative", [](kiv::Network& r) { r.udpPort = -1; }, "udpPort", "-1 is not a port"},
        CheckCase{"CommandAndNotificationAlike", [](kiv::Network& r) { r.heartbeatPort = r.commandPort; },
                  "heartbeatPort", "the command port too"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(NetworkMoves, OnlyTheAddressAndTheHostsPortsMoveTheDevice)
{
    const kiv::Network before = good_record();
    // The first four changes leave the device where the host finds it; the last three alter the
    // address or a port that the host connects to.
    const struct {
        const char* name;
        void (*change)(kiv::Network&);
        bool moves;
    } cases[] = {
        {"Nothing", [](kiv::Network&) {}, false},
        {"Gateway", [](kiv::Network& r) { put(r.gateway, "192.168.1.2"); }, false},
        {"Mac", [](kiv::Network& r) { put(r.macaddr, "02:4b:49:56:00:02"); }, false},
        {"UdpPort", [](kiv::Network& r) { r.udpPort = 9000; }, false},
        {"Address", [](kiv::Network& r) { put(r.ipaddr, "192.168.1.11"); }, true},
        {"CommandPort", [](kiv::Network& r) { r.commandPort = 8080; }, true},
        {"NotificationPort", [](kiv::Network& r) { r.heartbeatPort = 8081; }, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for every case, so that an earlier change cannot make a later one appear to
        // move the device.
        kiv::Network after = before;
        c.change(after);
        // The old record goes first and the new one second.
        EXPECT_EQ(kiv::network_moves(before, after), c.moves) << c.name;
    }
    // Address and command port are both changed, so the expected text can only come from the new
    // record. 9000 is the command port; the endpoint does not show the other two.
    kiv::Network moved = before;
    put(moved.ipaddr, "10.0.0.7");
    moved.commandPort = 9000;
    EXPECT_EQ(kiv::network_endpoint(moved), "10.0.0.7:9000");
}

}  // namespace
