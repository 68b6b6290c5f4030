// kiv/detail/resolve.hpp: a device address as the library takes it, dotted
// IPv4, from a dotted address or a host name. Login and the kiv tool both
// resolve through here, so a name means the same address everywhere.
//
// Windows: this header brings in <winsock2.h> and <ws2tcpip.h>, and the host
// links ws2_32. A host that includes <windows.h> before it must define
// WIN32_LEAN_AND_MEAN first (or include <winsock2.h> before <windows.h>):
// the full <windows.h> brings the old <winsock.h>, whose declarations clash
// with <winsock2.h>'s.
#ifndef KIV_DETAIL_RESOLVE_HPP
#define KIV_DETAIL_RESOLVE_HPP

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#if defined(_WIN32)
#if defined(_WINSOCKAPI_) && !defined(_WINSOCK2API_)
#error "kiv: <windows.h> came first without WIN32_LEAN_AND_MEAN: define it, or include <winsock2.h> before <windows.h>"
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <kiv/detail/export_result.hpp>
#include <kiv/result.hpp>

namespace kiv {
namespace detail {

// Letters, digits, dots and hyphens, at most 253 of them: what a host name
// can hold. Anything else is refused before the resolver is asked.
inline bool looks_like_host(const std::string& name)
{
    if (name.empty() || name.size() > 253) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

#if defined(_WIN32)
// Winsock for the length of one resolution: the host need not have started
// the library (nor Winsock) before it.
class WinsockSession {
public:
    WinsockSession()
    {
        WSADATA data;
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession()
    {
        if (ok_) WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

inline std::string resolver_text(int code) { return "Winsock error " + std::to_string(code); }
#else
inline std::string resolver_text(int code) { return gai_strerror(code); }
#endif

// The first IPv4 address of `name` in dotted form, or the name itself when
// it already is one. NotComposed for text that is neither an address nor a
// host name, UnknownHost for a name the resolver does not know (or, where
// it cannot be asked, cannot resolve); `call` names the caller's export.
inline Result<std::string> resolve_ipv4(const std::string& name, const char* call)
{
#if defined(_WIN32)
    WinsockSession winsock;
    if (!winsock.ok()) return make_error(Errc::UnknownHost, 0, call, "'" + name + "': Winsock could not start");
#endif
    in_addr address{};
    if (name.find('\0') == std::string::npos && inet_pton(AF_INET, name.c_str(), &address) == 1) return name;
    if (!looks_like_host(name))
        return make_error(Errc::NotComposed, 0, call, "'" + name + "' is neither an IPv4 address nor a host name");

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (code != 0 || !found || !found->ai_addr)
        return make_error(Errc::UnknownHost, 0, call, "'" + name + "': " + resolver_text(code));
    sockaddr_in ipv4{};
    const std::size_t size = sizeof ipv4 < found->ai_addrlen ? sizeof ipv4 : found->ai_addrlen;
    // Copied out rather than cast: the list holds a generic sockaddr.
    std::memcpy(&ipv4, found->ai_addr, size);
    freeaddrinfo(found);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text))
        return make_error(Errc::UnknownHost, 0, call, "'" + name + "': no printable IPv4 address");
    return std::string(text);
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_RESOLVE_HPP
