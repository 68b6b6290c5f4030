/*
 * Opens three TCP connections to one device in turn and returns how long they took in
 * milliseconds. The first two each carry one GET, and the first reply supplies the port for the
 * third, so the order is fixed. One helper makes all three connections, and a failure it reports
 * ends the run with -1 instead of a partial time. Winsock is started before the timed span and
 * released after it.
 */
#include "winsock_floor.h"

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

static double now_ms(void)
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    /* Converting to double first keeps the fraction and avoids integer overflow: 25,000,000 ticks
       at 10,000,000 per second give 2500 ms. */
    return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

/* The library's options and connect steps: a non-blocking connect, a wait
 * for it to complete, a second connect that reports it done, then blocking. */
static SOCKET connect_like_the_library(const struct sockaddr_in* to)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    DWORD timeout = 3000;
    int receive_buffer = 0x80000;
    struct linger linger_option = {1, 4};
    u_long non_blocking = 1;
    fd_set writable, failed;
    struct timeval slot = {0, 10000};
    if (s == INVALID_SOCKET) return s;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char*)&timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&receive_buffer, sizeof receive_buffer);
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&linger_option, sizeof linger_option);
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (connect(s, (const struct sockaddr*)to, sizeof *to) != 0) {
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        /* Winsock ignores the first argument and reports a failed connect in the except set, so
           both sets are watched. The wait lasts at most 10 ms; its result isn't needed because the
           second connect decides. */
        select(0, NULL, &writable, &failed, &slot);
        if (connect(s, (const struct sockaddr*)to, sizeof *to) != 0 && WSAGetLastError() != WSAEISCONN) {
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    /* The send and receive timeouts set above apply to blocking calls only. */
    non_blocking = 0;
    ioctlsocket(s, FIONBIO, &non_blocking);
    return s;
}

/* One GET; the reply (up to capacity - 1 bytes, NUL-terminated) is read
 * until the device closes. Returns the reply's length or -1. */
static int exchange(const struct sockaddr_in* to, const char* path, char* reply, int capacity)
{
    char request[128];
    int length = 0, got;
    SOCKET s = connect_like_the_library(to);
    if (s == INVALID_SOCKET) return -1;
    strcpy(request, "GET ");
    strcat(request, path);
    strcat(request, " HTTP/1.0\r\n\r\n");
    /* A short send sets -1, which skips the read loop yet still reaches closesocket. */
    if (send(s, request, (int)strlen(request), 0) != (int)strlen(request)) length = -1;
    while (length >= 0 && length < capacity - 1) {
        fd_set readable;
        struct timeval limit = {3, 0};
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        /* select overwrites the set, so it is rebuilt on each pass. Three seconds of silence end
           the loop, keeping what has arrived. */
        if (select(0, &readable, NULL, NULL, &limit) != 1) break;
        got = recv(s, reply + length, capacity - 1 - length, 0);
        if (got <= 0) break;
        length += got;
    }
    closesocket(s);
    if (length >= 0) reply[length] = '\0';
    return length;
}

/* A plain text search: a reply holding "heartbeatPort": 8001 gives 8001, while a missing field or
   a quoted number gives 0, which the caller treats as failure. */
static int heartbeat_port_of(const char* reply)
{
    const char* field = strstr(reply, "\"heartbeatPort\"");
    const char* colon = field != NULL ? strchr(field, ':') : NULL;
    return colon != NULL ? atoi(colon + 1) : 0;
}

static double login_sequence_ms(const char* ip, int command_port)
{
    struct sockaddr_in to;
    char reply[4096];
    int heartbeat_port;
    SOCKET channel;
    double begin = now_ms();
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((u_short)command_port);
    to.sin_addr.s_addr = inet_addr(ip);
    if (exchange(&to, "/System/network", reply, sizeof reply) <= 0) return -1;
    heartbeat_port = heartbeat_port_of(reply);
    if (heartbeat_port <= 0) return -1;
    if (exchange(&to, "/System/hardware_status", reply, sizeof reply) <= 0) return -1;
    to.sin_port = htons((u_short)heartbeat_port);
    channel = connect_like_the_library(&to);
    if (channel == INVALID_SOCKET) return -1;
    /* The time is taken before closesocket, so closing this last connection isn't counted. */
    begin = now_ms() - begin;
    closesocket(channel);
    return begin;
}

double winsock_login_floor_ms(const char* ip, int command_port)
{
    WSADATA data;
    double elapsed;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
    elapsed = login_sequence_ms(ip, command_port);
    WSACleanup();
    return elapsed;
}
