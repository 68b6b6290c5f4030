/*
 * A host built by an MSVC-style toolchain (clang for the *-pc-windows-msvc
 * targets, lld-link) that links against kiv_sdk.lib. No C runtime and no
 * Windows headers exist for that toolchain here, so it is freestanding: it
 * uses the public header and the DLL's exports only, and its entry point
 * returns its result as the process's exit status. On 32-bit x86 its calls
 * go to the stdcall symbols (_net_kiv_login@112 and so on) that the import
 * library must map to the DLL's plain names; a wrong convention would
 * unbalance the stack and show as a wrong result or a crash.
 *
 * Every call here is answered without traffic. The exit status is 0 when
 * every check passed, otherwise the bits of those that failed.
 */
#include "kiv_sdk.h"

/* Zero-filled by the loader: initialising it here could make the compiler
 * call memset, which nothing provides. */
static net_kiv_login_info g_info;
static net_kiv_cfg_network g_network;

static void set_ip(char* ip, const char* text)
{
    int i;
    for (i = 0; text[i] != '\0' && i < 31; ++i) ip[i] = text[i];
    ip[i] = '\0';
}

int kiv_msvc_entry(void)
{
    int failed = 0;
    if (net_kiv_sdk_version() != NET_KIV_SDK_VERSION) failed |= 1 << 0;
    if (net_kiv_sdk_init() != 1) failed |= 1 << 1;
    set_ip(g_info.ip, "127.0.0.1");
    g_info.port = 1;
    /* No callbacks: refused before any connection. */
    if (net_kiv_login(g_info) != 0) failed |= 1 << 2;
    if (net_kiv_logout(0) != 1) failed |= 1 << 3;
    if (net_kiv_get_cfg_network(0, &g_network) != -1) failed |= 1 << 4;
    if (net_kiv_algorithm_control(0, 0, 7) != 0) failed |= 1 << 5;
    if (net_kiv_get_cfg(0, "/Config/osd", (char*)&g_network, (int)sizeof g_network) != 0) failed |= 1 << 6;
    if (net_kiv_stream_connect(0, 1, 0) != 0) failed |= 1 << 7;
    if (net_kiv_stream_disconnect(0) != 1) failed |= 1 << 8;
    if (net_kiv_sdk_exit() != 1) failed |= 1 << 9;
    return failed;
}
