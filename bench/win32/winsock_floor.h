/*
 * What Wine's Winsock itself costs for the socket calls a login makes: the
 * two command exchanges (the network settings, then the hardware status) and
 * the notification connect, made directly with the library's socket options
 * and connect steps, without the library.
 */
#ifndef KIV_BENCH_WINSOCK_FLOOR_H
#define KIV_BENCH_WINSOCK_FLOOR_H

/* Milliseconds of one such sequence against the device, or a negative value
 * when a step failed. WSAStartup must have been called. */
double winsock_login_floor_ms(const char* ip, int command_port);

#endif
