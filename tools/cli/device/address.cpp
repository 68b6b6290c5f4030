#include "device/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>

namespace kiv::cli {

namespace {

// Letters, digits, dots and hyphens: what a host name or an address can hold.
bool looks_like_host(const std::string& name)
{
    if (name.empty() || name.size() > 253) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

}  // namespace

bool resolve_ipv4(const std::string& name, std::string& dotted, std::string& error)
{
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) == 1) {
        dotted = name;
        return true;
    }
    if (!looks_like_host(name)) {
        error = "'" + name + "' is neither an IPv4 address nor a host name";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        error = "cannot resolve '" + name + "' to an IPv4 address (" + gai_strerror(result) + ")";
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    dotted = text;
    return true;
}

}  // namespace kiv::cli
