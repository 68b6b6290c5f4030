/*
 * kiv-sim's control port from the Windows benchmark: one connection, one
 * JSON line per command and one answer line back (blocking Winsock calls;
 * WSAStartup must have been called).
 */
#ifndef KIV_BENCH_SIM_CONTROL_H
#define KIV_BENCH_SIM_CONTROL_H

#include <winsock2.h>

/* A connected socket, or INVALID_SOCKET. */
SOCKET sim_control_open(const char* ip, int port);
/* Sends `line` (a newline is added) and reads the answer line; 1 when the
 * answer says "ok":true. */
int sim_control_command(SOCKET control, const char* line);
void sim_control_close(SOCKET control);

#endif
