/* Compiled as C99 with -pedantic -Werror: the public header must stay C. */
#include "kiv_sdk.h"

int header_is_c_probe(void)
{
    net_kiv_login_info info = {{0}, 0, {0}, 0, 0, 0};
    return (int)sizeof info + net_kiv_sdk_version();
}
