/*
 * Getting started in C (docs/getting-started-c.md): log in, read a setting
 * and a calibration record, print 100 poses of the pose channel decoded,
 * log out. Exits 0 when all of it worked, 2 when no device answered.
 *
 *   getting_started_c [ip] [port]
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <kiv_sdk.h>

#define POSE_CHANNEL 0 /* the documented device's pose channel */
#define POSES_WANTED 100

/* The callbacks run on the library's threads: what main reads is atomic. */
static atomic_int poses_printed;

/* Every callback is declared KIV_CALL: on 32-bit Windows the library calls
   it as stdcall, and a callback of another convention corrupts the stack
   at its first call (the compiler only warns about the pointer). */
static void KIV_CALL on_state(int32_t state, void* user_data)
{
    (void)user_data;
    printf("state %d\n", (int)state);
}

static void KIV_CALL on_message(const char* text, uint32_t length, void* user_data)
{
    (void)text;
    (void)user_data;
    (void)length; /* the hardware status once, then every notification */
}

/* A pose payload: 7 little-endian float32, x y z qw qx qy qz; value2 of the
   frame is the tracking state. */
static float float_at(const unsigned char* bytes)
{
    uint32_t bits = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static void KIV_CALL on_frame(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                              void* user_data)
{
    float v[7];
    int i, number;
    (void)channel;
    (void)user_data;
    if (info->length != 7 * 4 || atomic_load(&poses_printed) >= POSES_WANTED) return;
    for (i = 0; i < 7; ++i) v[i] = float_at(payload + 4 * i);
    number = atomic_load(&poses_printed) + 1;
    printf("pose %d: t=%.3f position %.3f %.3f %.3f orientation %.3f %.3f %.3f %.3f state %u\n", number, info->value1,
           v[0], v[1], v[2], v[3], v[4], v[5], v[6], (unsigned)info->value2);
    atomic_store(&poses_printed, number); /* only this thread writes it */
}

static void sleep_ms(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

int main(int argc, char** argv)
{
    const char* ip = argc > 1 ? argv[1] : "127.0.0.1";
    int port = argc > 2 ? atoi(argv[2]) : 8000;
    net_kiv_login_info info;
    net_kiv_handle* handle;
    net_kiv_cfg_smart smart;
    net_kiv_cfg_lens lens;
    net_kiv_stream* stream;
    int ok = 1, waited;

    if (!net_kiv_sdk_init()) {
        fprintf(stderr, "the library could not start its socket layer\n");
        return 1;
    }

    memset(&info, 0, sizeof info);
    strncpy(info.ip, ip, sizeof info.ip - 1);
    info.port = port;
    info.status_cb = on_state;
    info.message_cb = on_message;
    handle = net_kiv_login(info);
    if (!handle) { /* nothing answered at that address: not there, or not on */
        fprintf(stderr, "no device at %s:%d\n", ip, port);
        net_kiv_sdk_exit();
        return 2;
    }

    /* The device functions return 1 when the device answered 200. */
    if (net_kiv_get_cfg_smart(handle, &smart) == 1) {
        printf("smart: grey %d imu %d tof %d\n", smart.gray_image_enable, smart.imu_enable, smart.tof_enable);
    } else {
        fprintf(stderr, "reading the data switches failed\n");
        ok = 0;
    }
    if (net_kiv_get_cfg_lens(handle, 0, &lens) == 1) {
        printf("lens 0: focal length %.3f x %.3f, centre %.3f, %.3f\n", lens.focal_length_x, lens.focal_length_y,
               lens.optical_center_point_x, lens.optical_center_point_y);
    } else {
        fprintf(stderr, "reading the lens of camera 0 failed\n");
        ok = 0;
    }

    /* Frames arrive on the stream's own thread; main waits for the count. */
    stream = net_kiv_stream_connect(handle, POSE_CHANNEL, on_frame);
    for (waited = 0; stream && atomic_load(&poses_printed) < POSES_WANTED && waited < 20000; waited += 10) sleep_ms(10);
    net_kiv_stream_disconnect(stream); /* every stream before the logout */
    if (atomic_load(&poses_printed) < POSES_WANTED) {
        fprintf(stderr, "only %d poses arrived\n", atomic_load(&poses_printed));
        ok = 0;
    }

    net_kiv_logout(handle);
    net_kiv_sdk_exit();
    printf("logged out\n");
    return ok ? 0 : 1;
}
