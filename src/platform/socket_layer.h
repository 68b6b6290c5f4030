// The socket layer as the library's transport code expects it: Windows Sockets 2
// semantics. On Windows this is the real Winsock; on POSIX hosts the same names
// are provided here, closing three traps of the POSIX API: SIGPIPE on a send to
// a closed peer, select() overflowing fd_set at descriptor 1024, and Linux
// reporting a completed non-blocking connect as success once instead of
// WSAEISCONN.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

typedef int SOCKET;
typedef unsigned long u_long;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#ifndef FIONBIO
#define FIONBIO 0x5421
#endif

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065

struct WSAData {
    uint16_t wVersion;
    uint16_t wHighVersion;
};
typedef WSAData WSADATA;

// Start-up and clean-up have nothing to do on POSIX hosts; they succeed.
int WSAStartup(uint16_t version, WSADATA* data);
int WSACleanup();
// The error of the latest socket call on the calling thread, as a WSA code.
int WSAGetLastError();
void WSASetLastError(int error);

int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long command, u_long* argument);
void Sleep(uint32_t milliseconds);
#endif

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((uint16_t)(((uint8_t)(low)) | ((uint16_t)((uint8_t)(high))) << 8))
#endif

namespace kiv::platform {

// socket(AF_INET, SOCK_STREAM, 0); INVALID_SOCKET on failure.
SOCKET open_tcp_socket();
// Socket options in their Winsock form: time-outs as millisecond counts,
// linger as two 16-bit fields. Results are not examined by the callers.
void set_timeout_option(SOCKET s, int option, int32_t milliseconds);
void set_int_option(SOCKET s, int option, int value);
void set_linger_option(SOCKET s, uint16_t onoff, uint16_t seconds);

// connect(); a call on a socket that is (now) connected fails with WSAEISCONN
// on every platform.
int connect_ipv4(SOCKET s, const sockaddr_in& address);

// Readiness of one socket within `timeout_ms`: 1 ready, 0 time-out,
// SOCKET_ERROR on error. Works for any descriptor number.
int wait_readable(SOCKET s, int32_t timeout_ms);
int wait_writable(SOCKET s, int32_t timeout_ms);
// Until a non-blocking connect has completed or failed, within `timeout_ms`.
int wait_connect_done(SOCKET s, int32_t timeout_ms);

// send()/recv() with flags 0 semantics; a send never raises a signal.
int send_bytes(SOCKET s, const char* data, int count);
int recv_bytes(SOCKET s, char* buffer, int capacity);
// A receive that never blocks: SOCKET_ERROR with WSAEWOULDBLOCK when nothing
// has arrived. `peek` leaves the bytes in the socket.
int recv_nowait(SOCKET s, char* buffer, int capacity, bool peek);
// A receive that leaves the bytes in the socket (the socket must be readable).
int peek_bytes(SOCKET s, char* buffer, int capacity);

}  // namespace kiv::platform
