/// @file
/// kiv/network_check.hpp: whether a network record leaves the device
/// reachable, checked before it is written. A device takes whatever record it
/// is sent; a mistyped address, mask, gateway or port cuts it off the network
/// until someone resets it by hand. kiv set network, kiv view, Device and the
/// Python package all check with check_network and speak its words.
///
/// The rules:
/// @verbatim
///   ipaddr    a dotted-quad IPv4 address (four numbers 0 to 255 without
///             leading zeros) that a host can have: not 0.x.x.x, not
///             multicast, reserved or broadcast (224 and above), and, in a
///             subnet of more than two addresses,
///             neither the subnet's own address nor its broadcast address
///   submask   a contiguous mask, 128.0.0.0 (/1) to 255.255.255.255 (/32);
///             0.0.0.0 would put every address on the device's own link
///   gateway   0.0.0.0 (none), or an address inside ipaddr/submask other
///             than ipaddr itself and the subnet's own and broadcast address
///   macaddr   six hex pairs joined by ':' or '-' (one kind throughout), a
///             unicast address (lowest bit of the first pair clear) and not
///             all zeros
///   ports     commandPort, heartbeatPort and udpPort 1 to 65535; the
///             command and notification ports differ (both are TCP; the UDP
///             port may equal either)
/// @endverbatim
/// A device whose rules differ is written unchecked: Device::set_network with
/// kiv::unchecked, kiv set network --force, Python's force=True.
#ifndef KIV_NETWORK_CHECK_HPP
#define KIV_NETWORK_CHECK_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <kiv/records.hpp>

namespace kiv {

/// The first rule a record breaks: the field (as the record and its JSON
/// name it) and the rule, in words that quote the value.
struct NetworkFault {
    /// The field, as the record and its JSON name it.
    std::string field;
    /// The rule it breaks, in words that quote the value.
    std::string rule;

    /// "field: rule", for a message line.
    std::string message() const { return field + ": " + rule; }
};

namespace detail {

// A record's text field up to its NUL, or all 32 bytes when it has none.
inline std::string network_text(const char (&field)[32])
{
    const void* end = std::memchr(field, '\0', sizeof field);
    return end ? std::string(field, static_cast<const char*>(end)) : std::string(field, sizeof field);
}

// Four numbers 0..255 joined by dots, nothing else: no spaces, signs,
// leading zeros (which some parsers read as octal) or shortened forms.
inline std::optional<std::uint32_t> parse_ipv4(const std::string& text)
{
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        address = (address << 8) | value;
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Why `text` is no usable MAC address; empty when it is one.
inline std::string mac_fault(const std::string& text)
{
    const std::string form = " is not six hex pairs joined by ':' or '-' (like 02:4b:49:56:00:01)";
    if (text.size() != 17) return quoted(text) + form;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return quoted(text) + form;
    int first = 0;
    bool all_zero = true;
    for (std::size_t pair = 0; pair < 6; ++pair) {
        const std::size_t at = pair * 3;
        const int high = hex_digit(text[at]);
        const int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0 || (pair < 5 && text[at + 2] != separator)) return quoted(text) + form;
        if (pair == 0) first = high * 16 + low;
        all_zero = all_zero && high == 0 && low == 0;
    }
    if (first & 1) return quoted(text) + " is a multicast address (the lowest bit of its first pair is set)";
    if (all_zero) return quoted(text) + " is all zeros";
    return {};
}

// Why `port` is no TCP or UDP port; empty when it is one.
inline std::string port_fault(std::int32_t port)
{
    if (port >= 1 && port <= 65535) return {};
    return std::to_string(port) + " is not a port (1 to 65535)";
}

// The number of leading ones of a contiguous mask; none for another mask.
inline std::optional<int> mask_prefix(std::uint32_t mask)
{
    const std::uint32_t hosts = ~mask;
    if ((hosts & (hosts + 1)) != 0) return std::nullopt;  // the zeros are not all at the end
    int ones = 0;
    while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
    return ones;
}

inline const char* dotted_form()
{
    return " is not a dotted-quad IPv4 address (four numbers 0 to 255, like 192.168.1.10)";
}

}  // namespace detail

/// The first rule `record` breaks, in the order of its fields; none when the
/// device stays reachable with it.
inline std::optional<NetworkFault> check_network(const Network& record)
{
    using detail::quoted;
    const std::string ip_text = detail::network_text(record.ipaddr);
    const std::string mask_text = detail::network_text(record.submask);
    const std::string gateway_text = detail::network_text(record.gateway);

    const std::optional<std::uint32_t> ip = detail::parse_ipv4(ip_text);
    if (!ip) return NetworkFault{"ipaddr", quoted(ip_text) + detail::dotted_form()};
    const std::uint32_t first = *ip >> 24;
    if (first == 0) return NetworkFault{"ipaddr", quoted(ip_text) + " is in 0.0.0.0/8, which names no host"};
    if (first >= 224)
        return NetworkFault{"ipaddr", quoted(ip_text) + " is a multicast, reserved or broadcast address, not a host's"};

    const std::optional<std::uint32_t> mask = detail::parse_ipv4(mask_text);
    if (!mask) return NetworkFault{"submask", quoted(mask_text) + detail::dotted_form()};
    const std::optional<int> prefix = detail::mask_prefix(*mask);
    if (!prefix) return NetworkFault{"submask", quoted(mask_text) + " is not a contiguous mask (ones, then zeros)"};
    if (*prefix == 0)
        return NetworkFault{"submask", quoted(mask_text) + " puts every address on the device's link (use /1 to /32)"};

    // Subnets of one or two addresses (/31, /32) have no subnet and
    // broadcast address of their own.
    const std::uint32_t subnet = *ip & *mask;
    const std::uint32_t broadcast = subnet | ~*mask;
    const bool has_edges = *prefix <= 30;
    if (has_edges && (*ip == subnet || *ip == broadcast))
        return NetworkFault{"ipaddr", quoted(ip_text) + " is the " + (*ip == subnet ? "subnet's own" : "broadcast") +
                                          " address of " + ip_text + "/" + std::to_string(*prefix)};

    const std::optional<std::uint32_t> gateway = detail::parse_ipv4(gateway_text);
    if (!gateway) return NetworkFault{"gateway", quoted(gateway_text) + detail::dotted_form() + " or 0.0.0.0 for none"};
    if (*gateway != 0) {
        const std::string subnet_words = " of " + ip_text + "/" + std::to_string(*prefix);
        if ((*gateway & *mask) != subnet)
            return NetworkFault{"gateway",
                                quoted(gateway_text) + " is outside the subnet" + subnet_words + " (0.0.0.0 for none)"};
        if (*gateway == *ip) return NetworkFault{"gateway", quoted(gateway_text) + " is the device's own address"};
        if (has_edges && (*gateway == subnet || *gateway == broadcast))
            return NetworkFault{"gateway", quoted(gateway_text) + " is the " +
                                               (*gateway == subnet ? "subnet's own" : "broadcast") + " address" +
                                               subnet_words};
    }

    if (std::string fault = detail::mac_fault(detail::network_text(record.macaddr)); !fault.empty())
        return NetworkFault{"macaddr", fault};
    if (std::string fault = detail::port_fault(record.commandPort); !fault.empty())
        return NetworkFault{"commandPort", fault};
    if (std::string fault = detail::port_fault(record.heartbeatPort); !fault.empty())
        return NetworkFault{"heartbeatPort", fault};
    if (std::string fault = detail::port_fault(record.udpPort); !fault.empty()) return NetworkFault{"udpPort", fault};
    if (record.commandPort == record.heartbeatPort)
        return NetworkFault{"heartbeatPort", std::to_string(record.heartbeatPort) +
                                                 " is the command port too (the notification channel needs its own)"};
    return std::nullopt;
}

/// Where a host finds the device with this record: "ipaddr:commandPort".
inline std::string network_endpoint(const Network& record)
{
    return detail::network_text(record.ipaddr) + ":" + std::to_string(record.commandPort);
}

/// True when writing `after` over `before` changes how a host reaches the
/// device: its address or the command or notification port. The UDP port is
/// carried for the device's own use; no connection of a host depends on it.
inline bool network_moves(const Network& before, const Network& after)
{
    return detail::network_text(before.ipaddr) != detail::network_text(after.ipaddr) ||
           before.commandPort != after.commandPort || before.heartbeatPort != after.heartbeatPort;
}

}  // namespace kiv

#endif  // KIV_NETWORK_CHECK_HPP
