/*
 * A host that links against kiv_sdk.dll through its import library, as a
 * program built with mingw-w64 and include/kiv_sdk.h does: on 32-bit x86 its
 * calls go to the decorated stdcall symbols (net_kiv_login@112 and so on),
 * which the import library must map to the DLL's plain export names; on
 * x86_64 they go to the plain names. Needs no device:
 * every call here is answered without traffic.
 *
 * Prints one line per check and closes with "N passed, N failed".
 */
#include <stdio.h>
#include <string.h>

#include "kiv_sdk.h"

static int g_passed;
static int g_failed;

static void check(int ok, const char* what, int got)
{
    printf("%s %s (%d)\n", ok ? "ok  " : "FAIL", what, got);
    if (ok)
        ++g_passed;
    else
        ++g_failed;
}

int main(void)
{
    net_kiv_login_info info;
    net_kiv_cfg_network network;
    int r;

    r = net_kiv_sdk_version();
    check(r == NET_KIV_SDK_VERSION, "net_kiv_sdk_version is 0x20010", r);
    r = net_kiv_sdk_init();
    check(r == 1, "net_kiv_sdk_init returns 1", r);

    memset(&info, 0, sizeof info);
    strcpy(info.ip, "127.0.0.1");
    info.port = 1;
    r = net_kiv_login(info) == NULL;
    check(r, "net_kiv_login without callbacks returns null", r);
    r = net_kiv_logout(NULL);
    check(r == 1, "net_kiv_logout(null) returns 1", r);
    r = net_kiv_get_cfg_network(NULL, &network);
    check(r == -1, "net_kiv_get_cfg_network with a null handle returns -1", r);
    r = net_kiv_algorithm_control(NULL, 0, 7);
    check(r == 0, "net_kiv_algorithm_control with action 7 returns 0", r);
    r = net_kiv_get_cfg(NULL, "/Config/osd", (char*)&network, (int)sizeof network);
    check(r == 0, "net_kiv_get_cfg with a null handle returns 0", r);
    r = net_kiv_stream_connect(NULL, 1, NULL) == NULL;
    check(r, "net_kiv_stream_connect with a null handle returns null", r);
    r = net_kiv_stream_disconnect(NULL);
    check(r == 1, "net_kiv_stream_disconnect(null) returns 1", r);

    r = net_kiv_sdk_exit();
    check(r == 1, "net_kiv_sdk_exit returns 1", r);
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
