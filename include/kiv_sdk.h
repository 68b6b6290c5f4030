/**
 * @file
 * kiv_sdk: client library for a networked visual-inertial positioning device.
 *
 * Everything goes through the 27 functions below. A host calls
 * net_kiv_sdk_init() once, logs in to each device it controls, uses the
 * command, configuration and stream functions on the returned handle,
 * disconnects every stream, logs out and finally calls net_kiv_sdk_exit().
 *
 * Results of the device functions ("exchange pattern"):
 *    1  the device answered 200 (and, for a read, the record was filled)
 *  200  a read whose reply body could not be turned into the record
 *    N  any other HTTP status the device answered, passed on unchanged
 *    0  no exchange took place (not composed, connect/send/receive failed)
 *   -1  null handle, or a reply whose status line could not be read
 *
 * Callbacks run on the library's own threads (see each type). A callback must
 * not log out its own handle nor disconnect its own stream: both wait for the
 * very thread that runs the callback.
 *
 * This header is plain C. All records use natural alignment: pointer members
 * take 4 bytes on a 32-bit host and 8 on a 64-bit one, every other field its
 * own size on both. Only the login record holds pointers, so it is the only
 * record whose layout differs between the widths; the sizes and offsets of
 * both are fixed (checked below).
 */
#ifndef KIV_SDK_H
#define KIV_SDK_H

#include <stdint.h>

/** Calling convention of every export and every callback: stdcall, where the
 * architecture has one. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define KIV_CALL __stdcall
#elif defined(__i386__)
#define KIV_CALL __attribute__((stdcall))
#else
#define KIV_CALL
#endif

/** Export marker. On Windows the export list comes from kiv_sdk.def, so that
 * names stay undecorated; elsewhere the shared library hides everything else. */
#if defined(_WIN32)
#define KIV_API
#elif defined(KIV_SDK_BUILDING)
#define KIV_API __attribute__((visibility("default")))
#else
#define KIV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Value returned by net_kiv_sdk_version(). */
#define NET_KIV_SDK_VERSION 0x20010

/* ---------------------------------------------------------------------- */
/* Connection states reported through net_kiv_status_cb                    */
/* ---------------------------------------------------------------------- */

/** The notification channel connected (first time or after a reconnection). */
#define NET_KIV_STATE_CONNECTED 1
/** The channel was lost (no heartbeat answers, device closed, receive error). */
#define NET_KIV_STATE_DISCONNECTED 0
/** Waiting on the channel failed; the library reconnects. */
#define NET_KIV_STATE_ERROR (-1)
/** The notification thread ends during logout; last callback of a handle. */
#define NET_KIV_STATE_STOPPED (-2)

/* ---------------------------------------------------------------------- */
/* Handles                                                                 */
/* ---------------------------------------------------------------------- */

/** A login; from net_kiv_login() until net_kiv_logout(). */
typedef struct net_kiv_handle net_kiv_handle;
/** An open data stream; from net_kiv_stream_connect() until net_kiv_stream_disconnect(). */
typedef struct net_kiv_stream net_kiv_stream;

/* ---------------------------------------------------------------------- */
/* Callbacks                                                               */
/* ---------------------------------------------------------------------- */

/** Connection state (NET_KIV_STATE_*), on the notification thread. */
typedef void(KIV_CALL* net_kiv_status_cb)(int32_t state, void* user_data);

/** A device message: once during login on the caller's thread (the hardware
 * status text), then every notification frame body on the notification
 * thread. `text` is NUL-terminated, `length` excludes the NUL and the text may
 * itself hold NUL bytes; both are valid only during the call. */
typedef void(KIV_CALL* net_kiv_message_cb)(const char* text, uint32_t length, void* user_data);

/* ---------------------------------------------------------------------- */
/* Login record                                                            */
/* ---------------------------------------------------------------------- */

/** Passed by value to net_kiv_login().
 *
 *   field        32-bit host   64-bit host
 *   ip           0   (32)      0   (32)
 *   port         32  (4)       32  (4)
 *   reserved     36  (64)      36  (64)
 *   (padding)    -             100 (4)
 *   user_data    100 (4)       104 (8)
 *   status_cb    104 (4)       112 (8)
 *   message_cb   108 (4)       120 (8)
 *   size         112           128
 */
typedef struct net_kiv_login_info {
    char ip[32];                   /**< dotted IPv4 address, NUL-terminated (at most 31 characters) */
    int32_t port;                  /**< the device's command port */
    unsigned char reserved[64];    /**< never read or written by the library */
    void* user_data;               /**< handed back as the last argument of every callback */
    net_kiv_status_cb status_cb;   /**< required */
    net_kiv_message_cb message_cb; /**< required */
} net_kiv_login_info;

/* ---------------------------------------------------------------------- */
/* Device settings records                                                 */
/* ---------------------------------------------------------------------- */

/** "/System/network", 140 bytes on both widths. Text fields hold at most 31 bytes and a NUL. */
typedef struct net_kiv_cfg_network {
    /** the device's IP address */
    char ipaddr[32];
    /** subnet mask */
    char submask[32];
    /** default gateway */
    char gateway[32];
    /** MAC address */
    char macaddr[32];
    /** the device's command port */
    int32_t commandPort;
    int32_t heartbeatPort; /**< the notification channel's port */
    /** the device's UDP port (carried, not used by the library) */
    int32_t udpPort;
} net_kiv_cfg_network;

/** "/Config/smart", 20 bytes: switches for the kinds of device data. */
typedef struct net_kiv_cfg_smart {
    /** grey-scale camera image */
    int32_t gray_image_enable;
    /** IMU data */
    int32_t imu_enable;
    /** time-of-flight camera */
    int32_t tof_enable;
    /** time-of-flight depth image */
    int32_t tof_deep_image_enable;
    /** time-of-flight amplitude image */
    int32_t tof_amp_image_enable;
} net_kiv_cfg_smart;

/** "/Config/osd", 16 bytes: on-screen display. */
typedef struct net_kiv_cfg_osd {
    int32_t display; /**< date-and-time overlay shown */
    int32_t x;       /**< overlay position */
    /** overlay position, y */
    int32_t y;
    int32_t dispaly_feature_pots; /**< feature points drawn (the device's spelling) */
} net_kiv_cfg_osd;

/* ---------------------------------------------------------------------- */
/* Calibration records                                                     */
/* ---------------------------------------------------------------------- */

/** "/Config/lens?Camera=N", 32 bytes. */
typedef struct net_kiv_cfg_lens {
    /** focal length along x */
    float focal_length_x;
    /** focal length along y */
    float focal_length_y;
    /** optical centre, x */
    float optical_center_point_x;
    /** optical centre, y */
    float optical_center_point_y;
    /** first radial distortion coefficient (the device's spelling) */
    float radia_distortion_coef_k1;
    /** second radial distortion coefficient */
    float radia_distortion_coef_k2;
    /** first tangential distortion coefficient */
    float tangential_distortion_p1;
    /** second tangential distortion coefficient */
    float tangential_distortion_p2;
} net_kiv_cfg_lens;

/** "/Config/imuInter", 16 bytes: IMU noise terms. */
typedef struct net_kiv_cfg_imu_inter {
    /** accelerometer, first noise term */
    float acc_n;
    /** accelerometer, second noise term */
    float acc_w;
    /** gyroscope, first noise term */
    float gyr_n;
    /** gyroscope, second noise term */
    float gyr_w;
} net_kiv_cfg_imu_inter;

/** A 3x4 transform, row by row, 48 bytes; also the relocation argument. */
typedef struct net_kiv_cfg_extrinsic {
    /** row r, column c at matrix[r][c] */
    float matrix[3][4];
} net_kiv_cfg_extrinsic;

/* ---------------------------------------------------------------------- */
/* Data stream                                                             */
/* ---------------------------------------------------------------------- */

/** Magic that opens every frame header on the wire (bytes 33 CC CC 33). */
#define NET_KIV_FRAME_MAGIC 0x33CCCC33u
/** Size of the stream's payload buffer; the largest frame payload. */
#define NET_KIV_MAX_PAYLOAD 5242880u

/** The 32-byte frame header as it travels, little-endian. Documented for
 * hosts that record streams; the library reads it by byte offsets. */
typedef struct net_kiv_frame_header {
    uint32_t magic; /**< NET_KIV_FRAME_MAGIC */
    /** the device's; the documented device: the frame's sequence number */
    uint32_t value0;
    /** the device's; the documented device: its time, seconds since it came up */
    double value1;
    /** the device's; images: width */
    uint32_t value2;
    /** the device's; images: height */
    uint32_t value3;
    /** the device's; the documented device: CRC-32 of the payload */
    uint32_t value4;
    uint32_t length; /**< payload bytes that follow */
} net_kiv_frame_header;

/** What the stream callback learns of a frame; 32 bytes on every ABI. The
 * meaning of value0..value4 is the device's. */
typedef struct net_kiv_frame_info {
    /** the device's; the documented device: the frame's sequence number */
    uint32_t value0;
    uint32_t reserved; /**< not written by the library */
    /** the device's; the documented device: its time, seconds since it came up */
    double value1;
    /** the device's; images: width */
    uint32_t value2;
    /** the device's; images: height */
    uint32_t value3;
    /** the device's; the documented device: CRC-32 of the payload */
    uint32_t value4;
    uint32_t length; /**< payload bytes */
} net_kiv_frame_info;

/** One frame, on the stream's own thread. `payload` holds `info->length`
 * bytes followed by zero bytes up to NET_KIV_MAX_PAYLOAD; both pointers are
 * valid only during the call. */
typedef void(KIV_CALL* net_kiv_stream_cb)(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                          void* user_data);

/* ---------------------------------------------------------------------- */
/* Library lifetime                                                        */
/* ---------------------------------------------------------------------- */

/** Starts the transfer library and the socket layer. 1 on success, 0 when
 * the socket layer could not start. Call before net_kiv_login(). */
KIV_API int KIV_CALL net_kiv_sdk_init(void);
/** Releases what net_kiv_sdk_init() started. Always 1. */
KIV_API int KIV_CALL net_kiv_sdk_exit(void);
/** NET_KIV_SDK_VERSION; needs no initialisation. */
KIV_API int KIV_CALL net_kiv_sdk_version(void);

/* ---------------------------------------------------------------------- */
/* Login                                                                   */
/* ---------------------------------------------------------------------- */

/** Logs in to the device at info.ip / info.port. Null when a callback is
 * missing, memory runs out or the device gave no reply at all. */
KIV_API net_kiv_handle* KIV_CALL net_kiv_login(net_kiv_login_info info);
/** Stops the notification thread (state -2 arrives meanwhile) and frees the
 * handle. Disconnect the handle's streams first. Always 1, also for null. */
KIV_API int KIV_CALL net_kiv_logout(net_kiv_handle* handle);

/* ---------------------------------------------------------------------- */
/* Typed configuration (exchange pattern)                                  */
/* ---------------------------------------------------------------------- */

/** Reads "/System/network" into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_network(net_kiv_handle* handle, net_kiv_cfg_network* cfg);
/** Writes `cfg` to "/System/network". */
KIV_API int KIV_CALL net_kiv_set_cfg_network(net_kiv_handle* handle, const net_kiv_cfg_network* cfg);
/** Reads "/Config/smart" into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_smart(net_kiv_handle* handle, net_kiv_cfg_smart* cfg);
/** Writes `cfg` to "/Config/smart". */
KIV_API int KIV_CALL net_kiv_set_cfg_smart(net_kiv_handle* handle, const net_kiv_cfg_smart* cfg);
/** Reads "/Config/osd" into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_osd(net_kiv_handle* handle, net_kiv_cfg_osd* cfg);
/** Writes `cfg` to "/Config/osd". */
KIV_API int KIV_CALL net_kiv_set_cfg_osd(net_kiv_handle* handle, const net_kiv_cfg_osd* cfg);
/** Reads "/Config/lens?Camera=N" of camera `camera` into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_lens(net_kiv_handle* handle, int camera, net_kiv_cfg_lens* cfg);
/** Reads "/Config/imuInter", the IMU noise terms, into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_imu_inter(net_kiv_handle* handle, net_kiv_cfg_imu_inter* cfg);
/** Reads the camera to IMU transform into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_cam2imu(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg);
/** Reads the IMU to camera transform into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_imu2cam(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg);
/** Reads the time-of-flight camera to IMU transform into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_tof2imu(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg);
/** Reads the IMU to time-of-flight camera transform into `cfg`. */
KIV_API int KIV_CALL net_kiv_get_cfg_imu2tof(net_kiv_handle* handle, net_kiv_cfg_extrinsic* cfg);

/* ---------------------------------------------------------------------- */
/* Commands (exchange pattern)                                             */
/* ---------------------------------------------------------------------- */

/** Relocates with a 3x4 matrix; a matrix holding NaN or infinity is not sent (0). */
KIV_API int KIV_CALL net_kiv_relocation(net_kiv_handle* handle, const net_kiv_cfg_extrinsic* matrix);
/** Asks the device to add a key frame. */
KIV_API int KIV_CALL net_kiv_add_key_frame(net_kiv_handle* handle);
/** Asks the device to save its key frames. */
KIV_API int KIV_CALL net_kiv_save_key_frame(net_kiv_handle* handle);
/** action: 0 disable, 1 enable, 2 reboot, 3 reset; any other value sends nothing (0). */
KIV_API int KIV_CALL net_kiv_algorithm_control(net_kiv_handle* handle, int algorithm, int action);
/** Reboots the device. */
KIV_API int KIV_CALL net_kiv_system_reboot(net_kiv_handle* handle);
/** Shuts the device down. */
KIV_API int KIV_CALL net_kiv_system_shutdown(net_kiv_handle* handle);

/* ---------------------------------------------------------------------- */
/* Generic configuration access                                            */
/* ---------------------------------------------------------------------- */

/** GET of `path`; copies min(body length, buffer_size) bytes of the reply
 * body into `buffer` (no NUL added) and returns 1; 0 on failure or an empty
 * body, `buffer` untouched. */
KIV_API int KIV_CALL net_kiv_get_cfg(net_kiv_handle* handle, const char* path, char* buffer, int buffer_size);
/** PUT of the JSON `body` to `path`. 1 when the device answered errCode 200,
 * the errCode itself when it is another number, 0 on failure. */
KIV_API int KIV_CALL net_kiv_set_cfg(net_kiv_handle* handle, const char* path, const char* body, int body_length);

/* ---------------------------------------------------------------------- */
/* Streams                                                                 */
/* ---------------------------------------------------------------------- */

/** Opens channel `channel` of the login's device; frames arrive on `callback`
 * with the login's user_data. Returns at once; null for a null handle or
 * callback or when memory runs out. */
KIV_API net_kiv_stream* KIV_CALL net_kiv_stream_connect(net_kiv_handle* handle, int channel,
                                                        net_kiv_stream_cb callback);
/** Stops the stream and waits for its thread (at most a few seconds). Always 1. */
KIV_API int KIV_CALL net_kiv_stream_disconnect(net_kiv_stream* stream);

#ifdef __cplusplus
}
#endif

/* Layout checks: the offsets are part of the interface, on 32-bit and on
 * 64-bit hosts alike (the records without pointers are the same on both). */
#if defined(__cplusplus)
#define KIV_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KIV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(KIV_STATIC_ASSERT) && defined(__SIZEOF_POINTER__)
#define KIV_POINTER_BYTES __SIZEOF_POINTER__
#elif defined(KIV_STATIC_ASSERT) && (defined(_WIN64) || defined(_M_X64) || defined(_M_ARM64))
#define KIV_POINTER_BYTES 8
#elif defined(KIV_STATIC_ASSERT) && (defined(_WIN32) || defined(_M_IX86))
#define KIV_POINTER_BYTES 4
#endif

#if defined(KIV_POINTER_BYTES) && (KIV_POINTER_BYTES == 4 || KIV_POINTER_BYTES == 8)
#include <stddef.h>
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, port) == 32, "login port at 32");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, reserved) == 36, "login reserved at 36");
#if KIV_POINTER_BYTES == 4
KIV_STATIC_ASSERT(sizeof(net_kiv_login_info) == 112, "login record is 112 bytes on a 32-bit host");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, user_data) == 100, "login user_data at 100 on a 32-bit host");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, status_cb) == 104, "login status_cb at 104 on a 32-bit host");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, message_cb) == 108, "login message_cb at 108 on a 32-bit host");
#else
KIV_STATIC_ASSERT(sizeof(net_kiv_login_info) == 128, "login record is 128 bytes on a 64-bit host");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, user_data) == 104, "login user_data at 104 on a 64-bit host");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, status_cb) == 112, "login status_cb at 112 on a 64-bit host");
KIV_STATIC_ASSERT(offsetof(net_kiv_login_info, message_cb) == 120, "login message_cb at 120 on a 64-bit host");
#endif
KIV_STATIC_ASSERT(sizeof(net_kiv_cfg_network) == 140, "network record is 140 bytes");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_network, commandPort) == 128, "commandPort at 128");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_network, heartbeatPort) == 132, "heartbeatPort at 132");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_network, udpPort) == 136, "udpPort at 136");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_network, submask) == 32, "submask at 32");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_network, gateway) == 64, "gateway at 64");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_network, macaddr) == 96, "macaddr at 96");
KIV_STATIC_ASSERT(sizeof(net_kiv_cfg_smart) == 20, "smart record is 20 bytes");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_smart, tof_amp_image_enable) == 16, "amplitude switch at 16");
KIV_STATIC_ASSERT(sizeof(net_kiv_cfg_osd) == 16, "osd record is 16 bytes");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_osd, dispaly_feature_pots) == 12, "feature points at 12");
KIV_STATIC_ASSERT(sizeof(net_kiv_cfg_lens) == 32, "lens record is 32 bytes");
KIV_STATIC_ASSERT(offsetof(net_kiv_cfg_lens, tangential_distortion_p2) == 28, "lens p2 at 28");
KIV_STATIC_ASSERT(sizeof(net_kiv_cfg_imu_inter) == 16, "imu record is 16 bytes");
KIV_STATIC_ASSERT(sizeof(net_kiv_cfg_extrinsic) == 48, "extrinsic record is 48 bytes");
KIV_STATIC_ASSERT(sizeof(net_kiv_frame_info) == 32, "frame info is 32 bytes");
KIV_STATIC_ASSERT(offsetof(net_kiv_frame_info, value1) == 8, "frame info value1 at 8");
KIV_STATIC_ASSERT(offsetof(net_kiv_frame_info, value2) == 16, "frame info value2 at 16");
KIV_STATIC_ASSERT(offsetof(net_kiv_frame_info, length) == 28, "frame info length at 28");
KIV_STATIC_ASSERT(sizeof(net_kiv_frame_header) == 32, "frame header is 32 bytes");
KIV_STATIC_ASSERT(offsetof(net_kiv_frame_header, value1) == 8, "frame header value1 at 8");
KIV_STATIC_ASSERT(offsetof(net_kiv_frame_header, length) == 28, "frame header length at 28");
#endif

#endif /* KIV_SDK_H */
