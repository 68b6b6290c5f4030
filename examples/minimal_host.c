/*
 * A minimal host program: log in, read a calibration record, receive 100
 * frames of a stream, log out.
 *
 *   minimal_host [ip] [port] [channel]
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <kiv_sdk.h>

/* The library calls back on its own threads; a host guards what it shares. */
static atomic_int frames_seen;

static void KIV_CALL on_state(int32_t state, void* user_data)
{
    (void)user_data;
    printf("state %d\n", (int)state);
}

static void KIV_CALL on_message(const char* text, uint32_t length, void* user_data)
{
    (void)user_data;
    /* The precision limits the print to length bytes, so it doesn't rely on a terminator. */
    printf("message (%u bytes): %.*s\n", (unsigned)length, (int)length, text);
}

static void KIV_CALL on_frame(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                              void* user_data)
{
    (void)payload;
    (void)user_data;
    /* The add returns the count before it, so the frames that see 0, 1 and 2 are printed while
       later ones are only counted. */
    if (atomic_fetch_add(&frames_seen, 1) < 3)
        printf("frame on channel %d: %u bytes\n", (int)channel, (unsigned)info->length);
}

static void sleep_ms(long ms)
{
    /* The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns. */
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

int main(int argc, char** argv)
{
    const char* ip = argc > 1 ? argv[1] : "127.0.0.1";
    int port = argc > 2 ? atoi(argv[2]) : 8000;
    int channel = argc > 3 ? atoi(argv[3]) : 0;
    net_kiv_login_info info;
    net_kiv_handle* handle;
    net_kiv_cfg_lens lens;
    net_kiv_stream* stream;
    int result, waited;

    if (!net_kiv_sdk_init()) return 1;

    /* Zeroing first also ends the address with a NUL, since strncpy below leaves the last byte
       untouched. */
    memset(&info, 0, sizeof info);
    strncpy(info.ip, ip, sizeof info.ip - 1);
    info.port = port;
    info.status_cb = on_state;
    info.message_cb = on_message;
    handle = net_kiv_login(info);
    if (!handle) {
        fprintf(stderr, "login to %s:%d failed\n", ip, port);
        net_kiv_sdk_exit();
        return 1;
    }

    /* A failed read doesn't stop the run; result is kept for the exit code. */
    result = net_kiv_get_cfg_lens(handle, 0, &lens);
    if (result == 1)
        printf("camera 0: focal length %.3f x %.3f, centre %.3f, %.3f\n", lens.focal_length_x, lens.focal_length_y,
               lens.optical_center_point_x, lens.optical_center_point_y);
    else
        printf("lens read failed: %d\n", result);

    stream = net_kiv_stream_connect(handle, channel, on_frame);
    /* A null stream skips the wait. Otherwise it ends at 100 frames or after 2000 sleeps of 10 ms,
       about 20 seconds. */
    for (waited = 0; stream && atomic_load(&frames_seen) < 100 && waited < 20000; waited += 10) sleep_ms(10);
    net_kiv_stream_disconnect(stream);
    printf("%d frames received\n", atomic_load(&frames_seen));

    /* Teardown reverses setup: stream, then login, then library. */
    net_kiv_logout(handle);
    net_kiv_sdk_exit();
    /* The condition covers both tests, so a good lens read with 99 frames still exits 1. */
    return result == 1 && atomic_load(&frames_seen) >= 100 ? 0 : 1;
}
