// Library start-up, shut-down and version.
#include <curl/curl.h>

#include "kiv_sdk.h"
#include "platform/socket_layer.h"

extern "C" {

KIV_API int KIV_CALL net_kiv_sdk_init(void)
{
    // The transfer library's own result does not decide ours: without it only
    // the generic configuration access fails, and it says so per call.
    curl_global_init(CURL_GLOBAL_ALL);
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
}

KIV_API int KIV_CALL net_kiv_sdk_exit(void)
{
    curl_global_cleanup();
    WSACleanup();
    return 1;
}

KIV_API int KIV_CALL net_kiv_sdk_version(void) { return NET_KIV_SDK_VERSION; }

}  // extern "C"
