#include "sim_control.h"

#include <stdio.h>
#include <string.h>

SOCKET sim_control_open(const char* ip, int port)
{
    struct sockaddr_in to;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL no_delay = TRUE;
    if (s == INVALID_SOCKET) return s;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((u_short)port);
    to.sin_addr.s_addr = inet_addr(ip);
    /* Each command is one small write that should leave at once. */
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&no_delay, sizeof no_delay);
    if (connect(s, (const struct sockaddr*)&to, sizeof to) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

int sim_control_command(SOCKET control, const char* line)
{
    char request[512], answer[4096];
    int length = snprintf(request, sizeof request, "%s\n", line), kept = 0, ok = 0;
    if (length <= 0 || length >= (int)sizeof request) return 0;
    if (send(control, request, length, 0) != length) return 0;
    /* The answer may be long (a status); its start says whether it is ok,
     * the rest is read and dropped up to the newline. */
    for (;;) {
        char c;
        if (recv(control, &c, 1, 0) != 1) return 0;
        if (c == '\n') break;
        if (kept < (int)sizeof answer - 1) answer[kept++] = c;
    }
    answer[kept] = '\0';
    ok = strstr(answer, "\"ok\":true") != NULL || strstr(answer, "\"ok\": true") != NULL;
    return ok;
}

void sim_control_close(SOCKET control)
{
    if (control != INVALID_SOCKET) closesocket(control);
}
