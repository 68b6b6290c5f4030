/*
 * Windows host test of kiv_sdk.dll.
 *
 * Behaves like a host program that has nothing but the DLL, 32-bit or 64-bit
 * as it is built: it loads it with LoadLibrary, resolves the 27 exports by
 * their plain names with GetProcAddress and calls them through stdcall
 * function pointers (x86_64 has one convention, which they are there)
 * against a simulated device on loopback. The records are used through the
 * public header, whose layout is checked here at run time; the login record
 * is also passed as raw bytes laid out by hand (112 on 32-bit, 128 on
 * 64-bit), so the DLL's view of the offsets is tested and not only the
 * header's. On 32-bit x86 every export is also called through a probe that
 * counts the argument bytes it removes from the stack.
 *
 *   kiv_host_test.exe [--dll PATH] [--channel N]... IP COMMAND_PORT
 *
 * Prints one line per check and closes with "N passed, N failed"; the exit
 * status is 0 only when nothing failed.
 */
#include <windows.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv_sdk.h"
#if defined(__i386__)
#include "stdcall_probe.h"
#define KIV_HOST_PROBES 1
#endif

/* The login record's layout of this width, written out by hand rather than
 * taken from the header, which is what is under test. */
#if defined(_WIN64)
#define LOGIN_BYTES 128
#define LOGIN_USER_DATA_AT 104
#define LOGIN_STATUS_CB_AT 112
#define LOGIN_MESSAGE_CB_AT 120
#define POINTER_BYTES 8
#else
#define LOGIN_BYTES 112
#define LOGIN_USER_DATA_AT 100
#define LOGIN_STATUS_CB_AT 104
#define LOGIN_MESSAGE_CB_AT 108
#define POINTER_BYTES 4
#endif

/* ------------------------------------------------------------------ */
/* Reporting                                                           */
/* ------------------------------------------------------------------ */

static int g_passed;
/* Both counters are plain ints because check() runs only on the thread of main; the callbacks
   leave their findings in globals of their own, which that thread checks afterwards. */
static int g_failed;

/* Counts and prints one result and hands `ok` back, so a caller can test a condition and branch on
   it in one expression. A failure does not end the run; the caller decides whether later steps
   still make sense. */
static int check(int ok, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs(ok ? "ok   " : "FAIL ", stdout);
    vprintf(fmt, ap);
    fputc('\n', stdout);
    va_end(ap);
    /* Flushed line by line, so that a crash inside the DLL still leaves the last finished check
       visible. */
    fflush(stdout);
    if (ok)
        ++g_passed;
    else
        ++g_failed;
    return ok;
}

/* Prints an indented line that touches neither counter; it is for measurements that have no pass
   or fail. */
static void note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("     ", stdout);
    vprintf(fmt, ap);
    fputc('\n', stdout);
    va_end(ap);
    fflush(stdout);
}

/* Waits until *value reaches at least `target` or `ms` pass. */
static int wait_at_least(volatile LONG* value, LONG target, DWORD ms)
{
    /* The tick counter wraps, but the unsigned difference stays right across the wrap: from
       0xFFFFFFF0 to 0x10 it is 0x20, or 32 ms. */
    DWORD start = GetTickCount();
    /* Exchanging 0 for 0 never changes the value; it is an atomic read of a counter that another
       thread increments. */
    while (InterlockedCompareExchange(value, 0, 0) < target) {
        if (GetTickCount() - start > ms) return 0;
        Sleep(10);
    }
    return 1;
}

/* ------------------------------------------------------------------ */
/* The exports                                                         */
/* ------------------------------------------------------------------ */

/* The login record exactly as a host lays it out by hand. */
typedef struct raw_login_record {
    unsigned char bytes[LOGIN_BYTES];
} raw_login_record;

/* Function pointer types spell __stdcall themselves rather than trusting the
 * header's macro: the convention is what is under test. */
static struct {
    /* The pointers stay null until resolve_exports() stores the addresses through the slots of
       g_exports, so nothing may be called through them before it has succeeded. */
    int(__stdcall* sdk_init)(void);
    int(__stdcall* sdk_exit)(void);
    int(__stdcall* sdk_version)(void);
    net_kiv_handle*(__stdcall* login)(net_kiv_login_info);
    /* Not an export of its own: it holds the address of login under a type that takes the raw
       bytes. */
    net_kiv_handle*(__stdcall* login_raw)(raw_login_record);
    int(__stdcall* logout)(net_kiv_handle*);
    int(__stdcall* get_cfg_network)(net_kiv_handle*, net_kiv_cfg_network*);
    int(__stdcall* set_cfg_network)(net_kiv_handle*, const net_kiv_cfg_network*);
    int(__stdcall* get_cfg_smart)(net_kiv_handle*, net_kiv_cfg_smart*);
    int(__stdcall* set_cfg_smart)(net_kiv_handle*, const net_kiv_cfg_smart*);
    int(__stdcall* get_cfg_osd)(net_kiv_handle*, net_kiv_cfg_osd*);
    int(__stdcall* set_cfg_osd)(net_kiv_handle*, const net_kiv_cfg_osd*);
    int(__stdcall* get_cfg_lens)(net_kiv_handle*, int, net_kiv_cfg_lens*);
    int(__stdcall* get_cfg_imu_inter)(net_kiv_handle*, net_kiv_cfg_imu_inter*);
    int(__stdcall* get_cfg_cam2imu)(net_kiv_handle*, net_kiv_cfg_extrinsic*);
    int(__stdcall* get_cfg_imu2cam)(net_kiv_handle*, net_kiv_cfg_extrinsic*);
    int(__stdcall* get_cfg_tof2imu)(net_kiv_handle*, net_kiv_cfg_extrinsic*);
    int(__stdcall* get_cfg_imu2tof)(net_kiv_handle*, net_kiv_cfg_extrinsic*);
    int(__stdcall* relocation)(net_kiv_handle*, const net_kiv_cfg_extrinsic*);
    int(__stdcall* add_key_frame)(net_kiv_handle*);
    int(__stdcall* save_key_frame)(net_kiv_handle*);
    int(__stdcall* algorithm_control)(net_kiv_handle*, int, int);
    int(__stdcall* system_reboot)(net_kiv_handle*);
    int(__stdcall* system_shutdown)(net_kiv_handle*);
    int(__stdcall* get_cfg)(net_kiv_handle*, const char*, char*, int);
    int(__stdcall* set_cfg)(net_kiv_handle*, const char*, const char*, int);
    net_kiv_stream*(__stdcall* stream_connect)(net_kiv_handle*, int, net_kiv_stream_cb);
    int(__stdcall* stream_disconnect)(net_kiv_stream*);
} api;

struct export_entry {
    const char* name;
    /* Stack bytes of the arguments in a 32-bit call. An int or a pointer takes 4, so get_cfg with
       four arguments has 16; login takes its record by value and has 112. The number serves to
       build the decorated names that must not exist. */
    unsigned arg_bytes;
    void** slot;
};

/* One table row from a member name of `api`: EXPORT(logout, 4) becomes "net_kiv_logout", 4 and the
   address of api.logout. The member must therefore be spelled like the export without its prefix. */
#define EXPORT(n, bytes)                     \
    {                                        \
        "net_kiv_" #n, bytes, (void**)&api.n \
    }
static const struct export_entry g_exports[] = {
    EXPORT(sdk_init, 0),          EXPORT(sdk_exit, 0),        EXPORT(sdk_version, 0),
    EXPORT(login, 112),           EXPORT(logout, 4),          EXPORT(get_cfg_network, 8),
    EXPORT(set_cfg_network, 8),   EXPORT(get_cfg_smart, 8),   EXPORT(set_cfg_smart, 8),
    EXPORT(get_cfg_osd, 8),       EXPORT(set_cfg_osd, 8),     EXPORT(get_cfg_lens, 12),
    EXPORT(get_cfg_imu_inter, 8), EXPORT(get_cfg_cam2imu, 8), EXPORT(get_cfg_imu2cam, 8),
    EXPORT(get_cfg_tof2imu, 8),   EXPORT(get_cfg_imu2tof, 8), EXPORT(relocation, 8),
    EXPORT(add_key_frame, 4),     EXPORT(save_key_frame, 4),  EXPORT(algorithm_control, 12),
    EXPORT(system_reboot, 4),     EXPORT(system_shutdown, 4), EXPORT(get_cfg, 16),
    EXPORT(set_cfg, 16),          EXPORT(stream_connect, 12), EXPORT(stream_disconnect, 4),
};
#define EXPORT_COUNT (sizeof g_exports / sizeof g_exports[0])

/* The same addresses without a type, at the index of their g_exports row, so that export_address()
   can find one by name for the stack probe. */
static void* g_fn[EXPORT_COUNT];

static int resolve_exports(HMODULE dll)
{
    int all = 1;
    size_t i;
    for (i = 0; i < EXPORT_COUNT; ++i) {
        FARPROC p = GetProcAddress(dll, g_exports[i].name);
        char decorated[96];
        g_fn[i] = (void*)p;
        *g_exports[i].slot = (void*)p;
        all &= check(p != NULL, "GetProcAddress(\"%s\")", g_exports[i].name);
        /* The plain name is the only one: no stdcall decoration may show. */
        snprintf(decorated, sizeof decorated, "%s@%u", g_exports[i].name, g_exports[i].arg_bytes);
        if (GetProcAddress(dll, decorated) != NULL) all &= check(0, "decorated name %s is exported too", decorated);
        snprintf(decorated, sizeof decorated, "_%s@%u", g_exports[i].name, g_exports[i].arg_bytes);
        if (GetProcAddress(dll, decorated) != NULL) all &= check(0, "decorated name %s is exported too", decorated);
    }
    api.login_raw = (net_kiv_handle * (__stdcall*)(raw_login_record))(void (*)(void))api.login;
    return all;
}

#if defined(KIV_HOST_PROBES)
static void* export_address(const char* name)
{
    size_t i;
    for (i = 0; i < EXPORT_COUNT; ++i)
        if (strcmp(g_exports[i].name, name) == 0) return g_fn[i];
    return NULL;
}
#endif

/* ------------------------------------------------------------------ */
/* Record layout at run time                                           */
/* ------------------------------------------------------------------ */

struct layout_entry {
    const char* what;
    size_t actual;
    size_t expected;
};

static void check_layouts(void)
{
#define SIZE(type, n)                        \
    {                                        \
        "sizeof(" #type ")", sizeof(type), n \
    }
#define AT(type, field, n)                         \
    {                                              \
#type "." #field, offsetof(type, field), n \
    }
    static const struct layout_entry table[] = {
        SIZE(net_kiv_login_info, LOGIN_BYTES),
        AT(net_kiv_login_info, ip, 0),
        AT(net_kiv_login_info, port, 32),
        AT(net_kiv_login_info, reserved, 36),
        AT(net_kiv_login_info, user_data, LOGIN_USER_DATA_AT),
        AT(net_kiv_login_info, status_cb, LOGIN_STATUS_CB_AT),
        AT(net_kiv_login_info, message_cb, LOGIN_MESSAGE_CB_AT),
        SIZE(net_kiv_cfg_network, 140),
        AT(net_kiv_cfg_network, ipaddr, 0),
        AT(net_kiv_cfg_network, submask, 32),
        AT(net_kiv_cfg_network, gateway, 64),
        AT(net_kiv_cfg_network, macaddr, 96),
        AT(net_kiv_cfg_network, commandPort, 128),
        AT(net_kiv_cfg_network, heartbeatPort, 132),
        AT(net_kiv_cfg_network, udpPort, 136),
        SIZE(net_kiv_cfg_smart, 20),
        AT(net_kiv_cfg_smart, gray_image_enable, 0),
        AT(net_kiv_cfg_smart, imu_enable, 4),
        AT(net_kiv_cfg_smart, tof_enable, 8),
        AT(net_kiv_cfg_smart, tof_deep_image_enable, 12),
        AT(net_kiv_cfg_smart, tof_amp_image_enable, 16),
        SIZE(net_kiv_cfg_osd, 16),
        AT(net_kiv_cfg_osd, display, 0),
        AT(net_kiv_cfg_osd, x, 4),
        AT(net_kiv_cfg_osd, y, 8),
        AT(net_kiv_cfg_osd, dispaly_feature_pots, 12),
        SIZE(net_kiv_cfg_lens, 32),
        AT(net_kiv_cfg_lens, focal_length_x, 0),
        AT(net_kiv_cfg_lens, focal_length_y, 4),
        AT(net_kiv_cfg_lens, optical_center_point_x, 8),
        AT(net_kiv_cfg_lens, optical_center_point_y, 12),
        AT(net_kiv_cfg_lens, radia_distortion_coef_k1, 16),
        AT(net_kiv_cfg_lens, radia_distortion_coef_k2, 20),
        AT(net_kiv_cfg_lens, tangential_distortion_p1, 24),
        AT(net_kiv_cfg_lens, tangential_distortion_p2, 28),
        SIZE(net_kiv_cfg_imu_inter, 16),
        AT(net_kiv_cfg_imu_inter, acc_n, 0),
        AT(net_kiv_cfg_imu_inter, acc_w, 4),
        AT(net_kiv_cfg_imu_inter, gyr_n, 8),
        AT(net_kiv_cfg_imu_inter, gyr_w, 12),
        SIZE(net_kiv_cfg_extrinsic, 48),
        AT(net_kiv_cfg_extrinsic, matrix[1][0], 16),
        AT(net_kiv_cfg_extrinsic, matrix[2][3], 44),
        SIZE(net_kiv_frame_header, 32),
        AT(net_kiv_frame_header, magic, 0),
        AT(net_kiv_frame_header, value0, 4),
        AT(net_kiv_frame_header, value1, 8),
        AT(net_kiv_frame_header, value2, 16),
        AT(net_kiv_frame_header, value3, 20),
        AT(net_kiv_frame_header, value4, 24),
        AT(net_kiv_frame_header, length, 28),
        SIZE(net_kiv_frame_info, 32),
        AT(net_kiv_frame_info, value0, 0),
        AT(net_kiv_frame_info, value1, 8),
        AT(net_kiv_frame_info, value2, 16),
        AT(net_kiv_frame_info, value3, 20),
        AT(net_kiv_frame_info, value4, 24),
        AT(net_kiv_frame_info, length, 28),
        SIZE(void*, POINTER_BYTES),
    };
#undef SIZE
#undef AT
    size_t i;
    for (i = 0; i < sizeof table / sizeof table[0]; ++i)
        check(table[i].actual == table[i].expected, "layout %s = %u (expected %u)", table[i].what,
              (unsigned)table[i].actual, (unsigned)table[i].expected);
}

/* ------------------------------------------------------------------ */
/* Callbacks                                                           */
/* ------------------------------------------------------------------ */

static char g_user_tag[] = "host user data";
/* Only the address matters: callbacks compare the pointer they are given with this one and do not
   look at the text. */
#define USER_DATA ((void*)g_user_tag)

/* The log keeps the first 256 states, while g_status_count goes on counting. A reader must
   therefore bound its index by both. */
#define STATUS_LOG 256
static volatile LONG g_status_count;
static LONG g_status_log[STATUS_LOG];
static volatile LONG g_message_count;
static volatile LONG g_bad_user_data;
static volatile LONG g_bad_message_text;
static volatile LONG g_after_logout; /* set once logout returned */
static volatile LONG g_late_callbacks;
static volatile LONG g_relocation_events; /* "RelocationDone" frames on another thread */
static volatile LONG g_key_frame_events;  /* "KeyFrameSaved" frames on another thread */
static volatile LONG g_events_on_caller;  /* notification frames on the caller's thread */
/* Set once in main before any login; on_message compares its own thread with it to tell the
   caller's thread from the library's. */
static DWORD g_caller_thread;
static DWORD g_first_message_thread;
/* When each heartbeat answer arrived, on the performance counter. */
#define HEARTBEAT_LOG 16
static volatile LONG g_heartbeat_answers;
static double g_heartbeat_at[HEARTBEAT_LOG];
/* Must be filled before now_seconds() is first called, since it is the divisor there. */
static LARGE_INTEGER g_counter_frequency;
static char g_first_message[512];
/* -1 means that no message has come yet, which differs from a message of length 0. */
static LONG g_first_message_length = -1;

/* Seconds on the performance counter, which has a much finer step than GetTickCount. Only
   differences between two readings mean anything. */
static double now_seconds(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)g_counter_frequency.QuadPart;
}

static void __stdcall on_status(int32_t state, void* user)
{
    /* The increment returns the new count, so the first call gets slot 0 and each later call a
       slot of its own, even if two threads call at once. */
    LONG i = InterlockedIncrement(&g_status_count) - 1;
    if (i < STATUS_LOG) g_status_log[i] = state;
    if (user != USER_DATA) InterlockedIncrement(&g_bad_user_data);
    if (InterlockedCompareExchange(&g_after_logout, 0, 0)) InterlockedIncrement(&g_late_callbacks);
}

static void __stdcall on_message(const char* text, uint32_t length, void* user)
{
    /* The index splits the messages: number 0 is kept as the hardware status that login delivers,
       and the ones after it are sorted as notifications. This works only if the log was reset
       before the login. */
    LONG i = InterlockedIncrement(&g_message_count) - 1;
    if (user != USER_DATA) InterlockedIncrement(&g_bad_user_data);
    /* The text must carry a NUL directly after its `length` bytes, so the byte at text[length] is
       read too. The strstr searches below depend on that terminator. */
    if (text == NULL || text[length] != '\0') InterlockedIncrement(&g_bad_message_text);
    if (i > 0 && text != NULL) {
        /* An event on the caller's thread is counted as misplaced and not as a RelocationDone or
           KeyFrameSaved. Waiting for those two counters thus proves both that the event came and
           that it came on another thread. */
        if (GetCurrentThreadId() == g_caller_thread)
            InterlockedIncrement(&g_events_on_caller);
        else if (strstr(text, "\"RelocationDone\""))
            InterlockedIncrement(&g_relocation_events);
        else if (strstr(text, "\"KeyFrameSaved\""))
            InterlockedIncrement(&g_key_frame_events);
        /* Stands apart from the chain above, so an answer is timed whatever thread brings it.
           Answers after the sixteenth are counted but not timed. */
        if (strstr(text, "\"Heartbeat\"")) {
            LONG k = InterlockedIncrement(&g_heartbeat_answers) - 1;
            if (k < HEARTBEAT_LOG) g_heartbeat_at[k] = now_seconds();
        }
    }
    if (i == 0) {
        /* At most 511 bytes are copied, which leaves room for the NUL. g_first_message_length
           still gets the full length, so it can exceed what the buffer holds. */
        size_t n = length < sizeof g_first_message - 1 ? length : sizeof g_first_message - 1;
        g_first_message_thread = GetCurrentThreadId();
        if (text) memcpy(g_first_message, text, n);
        g_first_message[n] = '\0';
        g_first_message_length = (LONG)length;
    }
    if (InterlockedCompareExchange(&g_after_logout, 0, 0)) InterlockedIncrement(&g_late_callbacks);
}

static void reset_callback_log(void)
{
    g_status_count = 0;
    g_message_count = 0;
    g_first_message_length = -1;
    g_first_message[0] = '\0';
    g_first_message_thread = 0;
    g_heartbeat_answers = 0;
}

/* ------------------------------------------------------------------ */
/* Calling convention and argument bytes                               */
/* ------------------------------------------------------------------ */

#if defined(KIV_HOST_PROBES)
/* Every export is called once through the probe, with arguments that the
 * library rejects without any traffic (a null handle, a null callback), and
 * must remove exactly its argument bytes from the stack. */
static void check_argument_bytes(void)
{
    static net_kiv_cfg_network network;
    static net_kiv_cfg_extrinsic matrix;
    static char buffer[16];
    struct probe {
        const char* name;
        unsigned bytes;
        uint32_t args[4];
        int expected;
    } probes[] = {
        {"net_kiv_sdk_version", 0, {0}, NET_KIV_SDK_VERSION},
        {"net_kiv_logout", 4, {0}, 1},
        {"net_kiv_stream_disconnect", 4, {0}, 1},
        {"net_kiv_get_cfg_network", 8, {0, (uint32_t)(uintptr_t)&network}, -1},
        {"net_kiv_set_cfg_network", 8, {0, 0}, 0},
        {"net_kiv_get_cfg_smart", 8, {0, (uint32_t)(uintptr_t)&network}, -1},
        {"net_kiv_set_cfg_smart", 8, {0, 0}, 0},
        {"net_kiv_get_cfg_osd", 8, {0, (uint32_t)(uintptr_t)&network}, -1},
        {"net_kiv_set_cfg_osd", 8, {0, 0}, 0},
        {"net_kiv_get_cfg_lens", 12, {0, 1, (uint32_t)(uintptr_t)&network}, -1},
        {"net_kiv_get_cfg_imu_inter", 8, {0, (uint32_t)(uintptr_t)&network}, -1},
        {"net_kiv_get_cfg_cam2imu", 8, {0, (uint32_t)(uintptr_t)&matrix}, -1},
        {"net_kiv_get_cfg_imu2cam", 8, {0, (uint32_t)(uintptr_t)&matrix}, -1},
        {"net_kiv_get_cfg_tof2imu", 8, {0, (uint32_t)(uintptr_t)&matrix}, -1},
        {"net_kiv_get_cfg_imu2tof", 8, {0, (uint32_t)(uintptr_t)&matrix}, -1},
        {"net_kiv_relocation", 8, {0, 0}, 0},
        {"net_kiv_add_key_frame", 4, {0}, -1},
        {"net_kiv_save_key_frame", 4, {0}, -1},
        {"net_kiv_algorithm_control", 12, {0, 1, 7}, 0},
        {"net_kiv_system_reboot", 4, {0}, -1},
        {"net_kiv_system_shutdown", 4, {0}, -1},
        {"net_kiv_get_cfg", 16, {0, (uint32_t)(uintptr_t) "/Config/osd", (uint32_t)(uintptr_t)buffer, 16}, 0},
        {"net_kiv_set_cfg", 16, {0, (uint32_t)(uintptr_t) "/Config/osd", (uint32_t)(uintptr_t) "{}", 2}, 0},
        {"net_kiv_stream_connect", 12, {0, 1, 0}, 0},
    };
    size_t i;
    raw_login_record record;
    int popped = -1;
    int result;

    for (i = 0; i < sizeof probes / sizeof probes[0]; ++i) {
        void* fn = export_address(probes[i].name);
        if (fn == NULL) continue;
        popped = -1;
        result = kiv_probe_call(fn, probes[i].args, probes[i].bytes, &popped);
        check(popped == (int)probes[i].bytes && result == probes[i].expected,
              "%s removes %d of %u argument bytes, result %d (expected %d)", probes[i].name, popped, probes[i].bytes,
              result, probes[i].expected);
    }

    /* The login record by value with no callbacks: null, no traffic. */
    memset(&record, 0, sizeof record);
    memcpy(record.bytes, "127.0.0.1", 10);
    if (api.login != NULL) {
        popped = -1;
        result = kiv_probe_call((void*)(uintptr_t)api.login, &record, sizeof record, &popped);
        check(popped == 112 && result == 0,
              "net_kiv_login removes %d of 112 argument bytes, result %d (no callbacks: null)", popped, result);
    }
}
#endif

/* ------------------------------------------------------------------ */
/* JSON text of the generic reads                                      */
/* ------------------------------------------------------------------ */

/* The number after "key": in a JSON text; 1 when found. */
static int json_number(const char* json, const char* key, double* out)
{
    char pattern[80];
    const char* p;
    char* end;
    /* The quotes belong to the pattern, so the key x is not found inside a longer key that merely
       ends in x. The first match in the text wins, at whatever depth it lies, so a key has to be
       unique in the records read here. */
    snprintf(pattern, sizeof pattern, "\"%s\"", key);
    p = strstr(json, pattern);
    if (p == NULL) return 0;
    p += strlen(pattern);
    while (*p == ' ' || *p == ':') ++p;
    *out = strtod(p, &end);
    /* strtod leaves `end` at `p` when no number starts there, so a string or a missing value
       counts as not found. */
    return end != p;
}

/* The text after "key": in a JSON text (no escapes expected). */
static int json_text(const char* json, const char* key, char* out, size_t size)
{
    char pattern[80];
    const char *p, *q;
    snprintf(pattern, sizeof pattern, "\"%s\"", key);
    p = strstr(json, pattern);
    if (p == NULL) return 0;
    p += strlen(pattern);
    while (*p == ' ' || *p == ':') ++p;
    /* Accepts only a string value and steps past its opening quote in the same test, so a number
       under this key gives 0. */
    if (*p++ != '"') return 0;
    q = strchr(p, '"');
    /* A text needs room for its NUL: a 64-byte buffer takes up to 63 characters, and a longer one
       is refused, not cut. */
    if (q == NULL || (size_t)(q - p) >= size) return 0;
    memcpy(out, p, (size_t)(q - p));
    out[q - p] = '\0';
    return 1;
}

/* Reads `path` through the generic access into a NUL-terminated buffer. */
static int generic_read(net_kiv_handle* h, const char* path, char* buffer, int size)
{
    /* get_cfg copies bytes without adding a NUL when the text fills the room. Clearing the buffer
       and offering one byte less than it has keeps the last byte zero, so the string functions can
       work on the result. */
    memset(buffer, 0, (size_t)size);
    return api.get_cfg(h, path, buffer, size - 1);
}

/* Twelve numbers of a JSON array, in order. */
static int json_array12(const char* json, double out[12])
{
    /* Expects one flat array. With nested rows the second bracket would stop strtod at once and
       the result would be 0. */
    const char* p = strchr(json, '[');
    int i;
    if (p == NULL) return 0;
    ++p;
    for (i = 0; i < 12; ++i) {
        char* end;
        while (*p == ' ' || *p == ',') ++p;
        out[i] = strtod(p, &end);
        if (end == p) return 0;
        p = end;
    }
    while (*p == ' ') ++p;
    /* The closing bracket must follow the twelfth number, so an array of thirteen fails as surely
       as one of eleven. */
    return *p == ']';
}

/* The number from the text is rounded to float before the comparison. Without that, 0.1 read as a
   double would differ from a typed 0.1f although both come from the same text. */
static int same_float(float typed, double text) { return typed == (float)text; }

/* ------------------------------------------------------------------ */
/* Stream                                                              */
/* ------------------------------------------------------------------ */

static uint32_t g_crc_table[256];

/* Fills the table for the reflected CRC-32, one entry per byte value, and must run before the
   first stream. Entry 128 shows the step: seven shifts bring it down to 1, and the eighth shifts
   that out and leaves 0xEDB88320. */
static void crc_init(void)
{
    uint32_t i, k, c;
    for (i = 0; i < 256; ++i) {
        c = i;
        for (k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc_table[i] = c;
    }
}

static uint32_t crc32_of(const unsigned char* p, uint32_t n)
{
    /* Starting and ending with all bits inverted is part of the standard CRC-32. A payload of
       length 0 skips the loop and gives 0. */
    uint32_t c = 0xFFFFFFFFu;
    while (n--) c = g_crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

/* What on_frame() has seen on the current connection. The callback writes it and run_stream()
   reads it; the counters are interlocked because the waiting thread polls `frames` while the
   stream is running. */
struct stream_log {
    volatile LONG frames;
    volatile LONG bad_channel;
    volatile LONG bad_user_data;
    volatile LONG bad_crc;
    volatile LONG bad_tail;
    volatile LONG bad_sequence;
    volatile LONG empty;
    /* Set before the connection is opened, so that the first frame already has something to be
       compared with. */
    int channel;
    uint32_t last_sequence;
    uint32_t first_length;
};

static struct stream_log g_stream;

/* kiv-sim's frame header: value0 is the frame's sequence number (one more
 * per frame of a connection), value4 the CRC-32 of the payload. */
static void __stdcall on_frame(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                               void* user)
{
    /* Counts from 1, unlike the zero-based slots of the status and message logs: n == 1 is the
       first frame, which has no predecessor to follow. */
    LONG n = InterlockedIncrement(&g_stream.frames);
    uint32_t i, tail_end;
    if (channel != g_stream.channel) InterlockedIncrement(&g_stream.bad_channel);
    if (user != USER_DATA) InterlockedIncrement(&g_stream.bad_user_data);
    /* Nothing further can be examined without both pointers. As last_sequence is not updated on
       this path, a frame that follows with a number two higher is counted as a gap as well. */
    if (info == NULL || payload == NULL) {
        InterlockedIncrement(&g_stream.empty);
        return;
    }
    /* Tested before the CRC, because the length decides how far the payload is read; beyond the
       maximum the loops would leave the buffer. */
    if (info->length > NET_KIV_MAX_PAYLOAD) {
        InterlockedIncrement(&g_stream.bad_tail);
        return;
    }
    if (crc32_of(payload, info->length) != info->value4) InterlockedIncrement(&g_stream.bad_crc);
    if (n > 1 && info->value0 != g_stream.last_sequence + 1) InterlockedIncrement(&g_stream.bad_sequence);
    g_stream.last_sequence = info->value0;
    if (n == 1) g_stream.first_length = info->length;
    /* Past the payload the buffer reads as zero: the next 4 KiB and the
     * last 64 bytes of the 5 MiB buffer. */
    tail_end = info->length + 4096 < NET_KIV_MAX_PAYLOAD ? info->length + 4096 : NET_KIV_MAX_PAYLOAD;
    for (i = info->length; i < tail_end; ++i)
        if (payload[i] != 0) {
            InterlockedIncrement(&g_stream.bad_tail);
            break;
        }
    /* A payload may reach into the last 64 bytes, so only those at or past its length have to be
       zero. A frame with stray bytes in both ranges is counted twice in bad_tail. */
    for (i = NET_KIV_MAX_PAYLOAD - 64; i < NET_KIV_MAX_PAYLOAD; ++i)
        if (i >= info->length && payload[i] != 0) {
            InterlockedIncrement(&g_stream.bad_tail);
            break;
        }
}

/* What every frame of a connection must be, and the count of those that
 * were not. */
static const struct {
    const char* rule;
    /* Points into g_stream, which is reused in place, so clearing that struct for the next channel
       resets the counts seen here too. */
    volatile LONG* count;
} g_stream_faults[] = {
    {"every frame names its channel", &g_stream.bad_channel},
    {"every frame carries the login's user_data", &g_stream.bad_user_data},
    {"every frame has information and payload", &g_stream.empty},
    {"every payload matches its CRC-32", &g_stream.bad_crc},
    {"sequence numbers follow one another", &g_stream.bad_sequence},
    {"bytes past the payload read as zero", &g_stream.bad_tail},
};

/* Runs one connection from start to end: clear the log, connect, wait for 20 frames, disconnect,
   then judge. The faults are read only after the disconnect, so they include frames that arrived
   while it was in progress. */
static void run_stream(net_kiv_handle* h, int channel)
{
    net_kiv_stream* s;
    LONG frames_at_disconnect;
    DWORD start;
    size_t k;
    int r;

    /* Has to come before the connect, since frames can arrive before stream_connect returns. */
    memset((void*)&g_stream, 0, sizeof g_stream);
    g_stream.channel = channel;
    s = api.stream_connect(h, channel, on_frame);
    if (!check(s != NULL, "stream_connect(channel %d) returns a stream", channel)) return;
    r = wait_at_least(&g_stream.frames, 20, 15000);
    check(r, "channel %d: 20 frames arrive within 15 s (got %ld)", channel, (long)g_stream.frames);
    start = GetTickCount();
    r = api.stream_disconnect(s);
    /* Taken as soon as the disconnect has returned. The last check compares against this number,
       so it fails if a callback is still delivered afterwards. */
    frames_at_disconnect = g_stream.frames;
    check(r == 1, "stream_disconnect returns 1 (%d) after %lu ms", r, (unsigned long)(GetTickCount() - start));
    note("channel %d: %ld frames, first payload %lu bytes", channel, (long)frames_at_disconnect,
         (unsigned long)g_stream.first_length);
    for (k = 0; k < sizeof g_stream_faults / sizeof g_stream_faults[0]; ++k)
        check(*g_stream_faults[k].count == 0, "channel %d: %s (%ld frames broke it)", channel, g_stream_faults[k].rule,
              (long)*g_stream_faults[k].count);
    /* A window for a frame that must never come: a slow machine can only
     * delay a wrong one past it, never fail a correct disconnect. */
    Sleep(300);
    check(g_stream.frames == frames_at_disconnect, "channel %d: no frame after disconnect", channel);
}

/* ------------------------------------------------------------------ */
/* The device session                                                  */
/* ------------------------------------------------------------------ */

/* One member of a record and its name in the record's JSON text. */
struct json_member {
    const char* key;
    int is_text; /* a 32-byte text field; otherwise an int32_t */
    size_t offset;
};

/* A settings record: its typed read and write through stdcall pointers, its
 * JSON text through the generic access, and a copy that differs from what
 * the device holds, which is written, read back and then undone. */
struct setting_case {
    const char* name;
    const char* path;
    size_t size;
    /* Ordinary functions rather than the DLL's pointers, because the exports each take a record
       type of their own and use stdcall, while check_setting() handles all records alike through
       void pointers. */
    int (*get)(net_kiv_handle*, void*);
    int (*set)(net_kiv_handle*, const void*);
    void (*change)(const void* from, void* to);
    /* The byte the record read back starts as. Records are compared whole,
     * and a text read fills its field only up to the NUL: zero there. */
    unsigned char back_fill;
    /* The members to compare with the JSON text. They are a sample; the other fields are covered
       when the whole record is written and read back. */
    const struct json_member* members;
    size_t member_count;
};

/* This wrapper and the five after it look up `api` at the time of the call. That lets the constant
   table g_settings name them although the exports are resolved only at run time. */
static int get_network(net_kiv_handle* h, void* r) { return api.get_cfg_network(h, (net_kiv_cfg_network*)r); }
static int set_network(net_kiv_handle* h, const void* r)
{
    return api.set_cfg_network(h, (const net_kiv_cfg_network*)r);
}
static int get_smart(net_kiv_handle* h, void* r) { return api.get_cfg_smart(h, (net_kiv_cfg_smart*)r); }
static int set_smart(net_kiv_handle* h, const void* r) { return api.set_cfg_smart(h, (const net_kiv_cfg_smart*)r); }
static int get_osd(net_kiv_handle* h, void* r) { return api.get_cfg_osd(h, (net_kiv_cfg_osd*)r); }
static int set_osd(net_kiv_handle* h, const void* r) { return api.set_cfg_osd(h, (const net_kiv_cfg_osd*)r); }

/* Another gateway, whatever the device has. */
static void change_network(const void* from, void* to)
{
    const net_kiv_cfg_network* net = (const net_kiv_cfg_network*)from;
    net_kiv_cfg_network* changed = (net_kiv_cfg_network*)to;
    *changed = *net;
    snprintf(changed->gateway, sizeof changed->gateway, "%s",
             strcmp(net->gateway, "10.1.2.254") ? "10.1.2.254" : "10.1.2.253");
}

/* Every switch flipped. */
static void change_smart(const void* from, void* to)
{
    const net_kiv_cfg_smart* smart = (const net_kiv_cfg_smart*)from;
    net_kiv_cfg_smart* changed = (net_kiv_cfg_smart*)to;
    /* `!` gives 1 for 0 and 0 for anything else, so each switch is certain to change. The five
       assignments fill the whole 20-byte record, which is why nothing is copied first. */
    changed->gray_image_enable = !smart->gray_image_enable;
    changed->imu_enable = !smart->imu_enable;
    changed->tof_enable = !smart->tof_enable;
    changed->tof_deep_image_enable = !smart->tof_deep_image_enable;
    changed->tof_amp_image_enable = !smart->tof_amp_image_enable;
}

/* Both switches flipped, the overlay moved. */
static void change_osd(const void* from, void* to)
{
    const net_kiv_cfg_osd* osd = (const net_kiv_cfg_osd*)from;
    net_kiv_cfg_osd* changed = (net_kiv_cfg_osd*)to;
    changed->display = !osd->display;
    /* Fixed, unequal steps: an overlay at 10, 20 moves to 27, 43. Mixing up x and y on the way
       would therefore show in most positions. */
    changed->x = osd->x + 17;
    changed->y = osd->y + 23;
    changed->dispaly_feature_pots = !osd->dispaly_feature_pots;
}

/* The field name serves both as the key in the JSON text and as the struct member, so the two must
   be spelled alike, odd spellings such as dispaly_feature_pots included. */
#define TEXT_MEMBER(type, field)         \
    {                                    \
#field, 1, offsetof(type, field) \
    }
#define INT_MEMBER(type, field)          \
    {                                    \
#field, 0, offsetof(type, field) \
    }
static const struct json_member g_network_members[] = {
    TEXT_MEMBER(net_kiv_cfg_network, ipaddr),
    TEXT_MEMBER(net_kiv_cfg_network, macaddr),
    INT_MEMBER(net_kiv_cfg_network, heartbeatPort),
    INT_MEMBER(net_kiv_cfg_network, udpPort),
};
static const struct json_member g_smart_members[] = {
    INT_MEMBER(net_kiv_cfg_smart, imu_enable),
    INT_MEMBER(net_kiv_cfg_smart, tof_amp_image_enable),
};
static const struct json_member g_osd_members[] = {
    INT_MEMBER(net_kiv_cfg_osd, dispaly_feature_pots),
    INT_MEMBER(net_kiv_cfg_osd, x),
    INT_MEMBER(net_kiv_cfg_osd, y),
};
#undef TEXT_MEMBER
#undef INT_MEMBER

/* Expands to two initialisers, the pointer and the element count. It needs the array itself, since
   sizeof on a pointer would give a wrong count. */
#define MEMBERS(table) table, sizeof table / sizeof table[0]
/* The smart record is read back over 0x5A bytes: a field that the read skipped would hold
   0x5A5A5A5A and could not match the 0 or 1 that was written. */
static const struct setting_case g_settings[] = {
    {"network", "/System/network", sizeof(net_kiv_cfg_network), get_network, set_network, change_network, 0,
     MEMBERS(g_network_members)},
    {"smart", "/Config/smart", sizeof(net_kiv_cfg_smart), get_smart, set_smart, change_smart, 0x5A,
     MEMBERS(g_smart_members)},
    {"osd", "/Config/osd", sizeof(net_kiv_cfg_osd), get_osd, set_osd, change_osd, 0, MEMBERS(g_osd_members)},
};
#undef MEMBERS

/* The member as the record holds it agrees with the JSON text. */
static void check_member(const struct setting_case* c, const struct json_member* m, const void* record,
                         const char* json)
{
    const char* at = (const char*)record + m->offset;
    if (m->is_text) {
        char text[64];
        /* json_text() runs first and strcmp only after it succeeded, so `text` is not read unset.
           Its 64 bytes exceed the 32 of the record's field. */
        check(json_text(json, m->key, text, sizeof text) && strcmp(text, at) == 0,
              "%s %s \"%s\" agrees with the JSON text", c->name, m->key, at);
    } else {
        int32_t value;
        double v;
        /* Copied out because `record` is seen only as bytes here and the member's type is known
           just from is_text. */
        memcpy(&value, at, sizeof value);
        /* A double holds each int32_t exactly, so the cast back loses nothing for a whole number
           in range. */
        check(json_number(json, m->key, &v) && (int32_t)v == value, "%s %s %ld agrees with the JSON text", c->name,
              m->key, (long)value);
    }
}

/* Typed read, its JSON form through the generic access, write the changed
 * copy and read it back, restore; a write without a record sends nothing. */
static void check_setting(net_kiv_handle* h, const struct setting_case* c)
{
    /* Room for whichever record the case describes. Only c->size bytes are compared, because the
       smaller records leave the rest of the union unused. */
    union {
        net_kiv_cfg_network network;
        net_kiv_cfg_smart smart;
        net_kiv_cfg_osd osd;
    } held, changed, back;
    char json[4096];
    size_t k;
    int r;

    memset(&held, 0, sizeof held);
    r = c->get(h, &held);
    check(r == 1, "get_cfg_%s returns 1 (%d)", c->name, r);
    r = generic_read(h, c->path, json, sizeof json);
    check(r == 1, "get_cfg(\"%s\") returns 1 (%d)", c->path, r);
    for (k = 0; k < c->member_count; ++k) check_member(c, &c->members[k], &held, json);

    memset(&changed, 0, sizeof changed);
    /* Made from the record the device has just given, so the write is a real change whatever the
       device held before. Otherwise a write that did nothing could still seem to read back. */
    c->change(&held, &changed);
    r = c->set(h, &changed);
    check(r == 1, "set_cfg_%s returns 1 (%d)", c->name, r);
    memset(&back, c->back_fill, sizeof back);
    r = c->get(h, &back);
    check(r == 1 && memcmp(&back, &changed, c->size) == 0, "%s written reads back", c->name);
    /* There is no early return above, so the restore is tried even when an earlier check failed
       and later checks meet the device's own settings again. */
    r = c->set(h, &held);
    check(r == 1, "set_cfg_%s restores the record (%d)", c->name, r);
    r = c->set(h, NULL);
    check(r == 0, "set_cfg_%s with no record returns 0 (%d)", c->name, r);
}

static void check_settings(net_kiv_handle* h, int command_port)
{
    net_kiv_cfg_network net;
    size_t i;
    int r;

    memset(&net, 0, sizeof net);
    r = api.get_cfg_network(h, &net);
    /* The device's own idea of its command port must match the one given on the command line,
       which the login has used. */
    check(r == 1 && net.commandPort == command_port, "network commandPort is the command port (%d)", net.commandPort);
    check(r == 1 && net.heartbeatPort > 0 && net.heartbeatPort < 65536, "network heartbeatPort is a port (%d)",
          net.heartbeatPort);
    for (i = 0; i < sizeof g_settings / sizeof g_settings[0]; ++i) check_setting(h, &g_settings[i]);
}

/* A calibration record read through its typed export, as floats in the
 * record's order. */
enum calibration_kind { CALIBRATION_LENS, CALIBRATION_IMU_NOISE, CALIBRATION_EXTRINSIC };

struct calibration_case {
    const char* call; /* the export and its arguments, for the report */
    const char* what;
    const char* path;
    enum calibration_kind kind;
    int camera;                                                          /* lens */
    /* The address of a slot in `api`, not its content: the address is a constant that can stand in
       a static table, while the export's address is stored there only by resolve_exports(). NULL
       for the other kinds, which do not use it. */
    int(__stdcall** extrinsic)(net_kiv_handle*, net_kiv_cfg_extrinsic*); /* extrinsic */
};

/* The order is that of the floats in the record, since entry k is compared with the k-th float:
   focal_length_y is key 1 and lies at offset 4. */
static const char* const g_lens_keys[8] = {
    "focal_length_x",           "focal_length_y",           "optical_center_point_x",   "optical_center_point_y",
    "radia_distortion_coef_k1", "radia_distortion_coef_k2", "tangential_distortion_p1", "tangential_distortion_p2",
};
static const char* const g_imu_keys[4] = {"acc_n", "acc_w", "gyr_n", "gyr_w"};

/* For a lens the camera appears twice, in the path and as the argument of the typed call. Both
   must name the same one, or two different records would be compared. */
static const struct calibration_case g_calibrations[] = {
    {"get_cfg_lens(camera 0)", "lens of camera 0", "/Config/lens?Camera=0", CALIBRATION_LENS, 0, NULL},
    {"get_cfg_lens(camera 1)", "lens of camera 1", "/Config/lens?Camera=1", CALIBRATION_LENS, 1, NULL},
    {"get_cfg_imu_inter", "imu noise", "/Config/imuInter", CALIBRATION_IMU_NOISE, 0, NULL},
    {"get_cfg_cam2imu", "cam2imu matrix", "/Config/cam2imu", CALIBRATION_EXTRINSIC, 0, &api.get_cfg_cam2imu},
    {"get_cfg_imu2cam", "imu2cam matrix", "/Config/imu2cam", CALIBRATION_EXTRINSIC, 0, &api.get_cfg_imu2cam},
    {"get_cfg_tof2imu", "tof2imu matrix", "/Config/tof2imu", CALIBRATION_EXTRINSIC, 0, &api.get_cfg_tof2imu},
    {"get_cfg_imu2tof", "imu2tof matrix", "/Config/imu2tof", CALIBRATION_EXTRINSIC, 0, &api.get_cfg_imu2tof},
};

/* Reads the record into `out` and gives the export's result and the number
 * of floats. */
static int read_calibration(net_kiv_handle* h, const struct calibration_case* c, float out[12], int* count)
{
    net_kiv_cfg_lens lens;
    net_kiv_cfg_imu_inter imu;
    net_kiv_cfg_extrinsic m;
    int r;
    switch (c->kind) {
    case CALIBRATION_LENS:
        /* A read that fails then yields zeros for the report instead of whatever was on the stack. */
        memset(&lens, 0, sizeof lens);
        r = api.get_cfg_lens(h, c->camera, &lens);
        /* The record is nothing but floats without gaps, so its 32 bytes become out[0] to out[7].
           check_layouts() tests the offsets this relies on. */
        memcpy(out, &lens, sizeof lens);
        *count = 8;
        return r;
    case CALIBRATION_IMU_NOISE:
        memset(&imu, 0, sizeof imu);
        r = api.get_cfg_imu_inter(h, &imu);
        memcpy(out, &imu, sizeof imu);
        *count = 4;
        return r;
    default:
        memset(&m, 0, sizeof m);
        /* Two steps: the table gives the slot in `api`, and the slot gives the function. The
           matrix it fills is 48 bytes, exactly the twelve floats of `out`. */
        r = (*c->extrinsic)(h, &m);
        memcpy(out, &m, sizeof m);
        *count = 12;
        return r;
    }
}

/* The numbers of the record's JSON text in the record's order: the named
 * members of a lens or of the IMU noise, the twelve entries of a matrix. */
static int calibration_text(const struct calibration_case* c, const char* json, double out[12])
{
    const char* const* keys;
    int k, count;
    /* The matrix text is read by position because its entries have no names. The other records are
       looked up by key, so the order of their members in the text does not matter. */
    if (c->kind == CALIBRATION_EXTRINSIC) return json_array12(json, out);
    keys = c->kind == CALIBRATION_LENS ? g_lens_keys : g_imu_keys;
    count = c->kind == CALIBRATION_LENS ? 8 : 4;
    for (k = 0; k < count; ++k)
        if (!json_number(json, keys[k], &out[k])) return 0;
    return 1;
}

static void check_calibration(net_kiv_handle* h)
{
    char json[4096];
    size_t i;
    int k;

    for (i = 0; i < sizeof g_calibrations / sizeof g_calibrations[0]; ++i) {
        const struct calibration_case* c = &g_calibrations[i];
        float typed[12];
        double text[12];
        int count, agree, r;
        r = read_calibration(h, c, typed, &count);
        check(r == 1, "%s returns 1 (%d)", c->call, r);
        r = generic_read(h, c->path, json, sizeof json);
        /* `agree` carries the result forward: if the read or the parsing failed, the loop does not
           run and `text` is not touched. Otherwise the loop ends at the first number that differs. */
        agree = r == 1 && calibration_text(c, json, text);
        for (k = 0; agree && k < count; ++k) agree = same_float(typed[k], text[k]);
        check(agree, "%s agrees with its JSON text (first entry %g)", c->what, typed[0]);
    }
}

static void check_generic(net_kiv_handle* h)
{
    char small[8];
    char json[256];
    int r;

    memset(small, '#', sizeof small);
    r = api.get_cfg(h, "/Config/osd", small, 4);
    /* The text is cut to the room given and the call still succeeds. The untouched '#' at index 4
       shows that neither a fifth byte nor a NUL was written. */
    check(r == 1 && small[0] == '{' && small[4] == '#', "get_cfg with 4 bytes of room copies 4 bytes (%d)", r);
    memset(small, '#', sizeof small);
    check(api.get_cfg(h, "/Config/osd", small, 0) == 0 && small[0] == '#', "get_cfg with no room returns 0");

    {
        char back[256];
        /* The process id makes the body differ from one run to the next, so a value left over from
           an earlier run is unlikely to pass as the one just stored. */
        snprintf(json, sizeof json, "{\"host_test\":%lu,\"name\":\"win32\"}", (unsigned long)GetCurrentProcessId());
        r = api.set_cfg(h, "/Config/hostTest", json, (int)strlen(json));
        check(r == 1, "set_cfg(\"/Config/hostTest\") returns 1 (%d)", r);
        r = generic_read(h, "/Config/hostTest", back, sizeof back);
        check(r == 1 && strcmp(back, json) == 0, "get_cfg reads back what set_cfg stored (%s)", back);
        /* The 8 is the length of the text without its NUL. The body does reach the device, whose
           error code comes back as the result, unlike the library's own refusals, which give 0. */
        r = api.set_cfg(h, "/Config/hostTest", "not json", 8);
        check(r == 400, "set_cfg of a body the device rejects returns its errCode 400 (%d)", r);
    }
    /* `json` still holds a valid body, so the length of 0 is the only cause for the refusal. */
    check(api.set_cfg(h, "/Config/hostTest", json, 0) == 0, "set_cfg with no body length returns 0");
}

static void check_commands(net_kiv_handle* h)
{
    net_kiv_cfg_extrinsic m;
    int r, k, action;

    /* k % 5 == 0 picks 0, 5 and 10, which are the diagonal of the 3 by 4 matrix. The other entries
       are distinct multiples of an eighth, such as 0.875 at [1][3] for k = 7, and a float holds
       these exactly. */
    for (k = 0; k < 12; ++k) m.matrix[k / 4][k % 4] = (k % 5 == 0) ? 1.0f : 0.125f * (float)k;
    r = api.relocation(h, &m);
    check(r == 1, "relocation returns 1 (%d)", r);
    check(wait_at_least(&g_relocation_events, 1, 3000),
          "the device's RelocationDone event arrives on the notification thread");
    check(api.relocation(h, NULL) == 0, "relocation with no matrix returns 0");
    r = api.add_key_frame(h);
    check(r == 1, "add_key_frame returns 1 (%d)", r);
    r = api.save_key_frame(h);
    check(r == 1, "save_key_frame returns 1 (%d)", r);
    check(wait_at_least(&g_key_frame_events, 1, 3000),
          "the device's KeyFrameSaved event arrives on the notification thread");
    for (action = 0; action <= 3; ++action) {
        r = api.algorithm_control(h, 1, action);
        check(r == 1, "algorithm_control(1, %d) returns 1 (%d)", action, r);
    }
    /* With a valid handle the action alone is to blame, which the probe with its null handle could
       not show. The next call has a valid action but an unknown algorithm, and its 404 is the
       device's answer. */
    check(api.algorithm_control(h, 1, 7) == 0, "algorithm_control with action 7 returns 0");
    r = api.algorithm_control(h, 9, 1);
    check(r == 404, "algorithm_control of an algorithm the device lacks returns its status 404 (%d)", r);
}

/* Reboot drops the notification channel; the library reports 0, reconnects
 * once the device is back and reports 1. Shutdown then ends the device. */
static void check_reboot_and_shutdown(net_kiv_handle* h)
{
    net_kiv_cfg_osd osd;
    /* Taken before the reboot is sent, so the loop looks only at states reported from here on and
       the connection made at login cannot pass for the reconnect. */
    LONG before = g_status_count, i;
    int lost = 0, back = 0, r;
    DWORD start = GetTickCount();

    r = api.system_reboot(h);
    check(r == 1, "system_reboot returns 1 (%d)", r);
    /* Each pass reads the log again from `before`, but `lost` stays set once seen. A connected
       state counts only after a loss: for new entries 0, 1 the first sets `lost` and the second
       `back`, while a lone 1 sets neither. */
    while (GetTickCount() - start < 15000 && !back) {
        LONG n = g_status_count;
        for (i = before; i < n && i < STATUS_LOG; ++i) {
            if (g_status_log[i] == NET_KIV_STATE_DISCONNECTED || g_status_log[i] == NET_KIV_STATE_ERROR)
                lost = 1;
            else if (lost && g_status_log[i] == NET_KIV_STATE_CONNECTED)
                back = 1;
        }
        Sleep(20);
    }
    check(lost, "after the reboot the channel is reported lost");
    check(back, "the channel reconnects after the reboot (%lu ms)", (unsigned long)(GetTickCount() - start));
    memset(&osd, 0, sizeof osd);
    r = api.get_cfg_osd(h, &osd);
    check(r == 1, "the device answers again after the reboot (%d)", r);

    /* The last command of the session, since nothing that needs the device can run after it. */
    r = api.system_shutdown(h);
    check(r == 1, "system_shutdown returns 1 (%d)", r);
}

static void fill_raw_login(raw_login_record* rec, const char* ip, int port)
{
    void* user = USER_DATA;
    net_kiv_status_cb status = on_status;
    net_kiv_message_cb message = on_message;
    int32_t p = port;
    /* Offsets by hand: ip 0, port 32, reserved 36..99, then the three
     * pointers (100, 104, 108 on 32-bit; 104, 112, 120 on 64-bit after four
     * bytes of padding). The reserved bytes and the padding hold junk, which
     * the library must neither read nor mind. */
    memset(rec->bytes, 0xA5, sizeof rec->bytes);
    memset(rec->bytes, 0, 32);
    memcpy(rec->bytes, ip, strlen(ip));
    memcpy(rec->bytes + 32, &p, 4);
    memcpy(rec->bytes + LOGIN_USER_DATA_AT, &user, POINTER_BYTES);
    memcpy(rec->bytes + LOGIN_STATUS_CB_AT, &status, POINTER_BYTES);
    memcpy(rec->bytes + LOGIN_MESSAGE_CB_AT, &message, POINTER_BYTES);
}

/* Logs out and checks the end of the status sequence; a connected channel
 * (`bound_ms` > 0) is stopped within that bound, whatever its thread waits for. */
static void logout_and_check(net_kiv_handle* h, const char* what, double bound_ms)
{
    LONG n;
    int r;
    double start = now_seconds(), took_ms;
    r = api.logout(h);
    took_ms = (now_seconds() - start) * 1000.0;
    /* Raised directly after logout has returned. From here on on_status() and on_message() count
       any call they get as late. */
    InterlockedExchange(&g_after_logout, 1);
    check(r == 1, "%s: logout returns 1 (%d) after %.1f ms", what, r, took_ms);
    /* A bound of 0 skips the timing check, as for the session that ends after the device was shut
       down and has no connected channel to wake. */
    if (bound_ms > 0)
        check(took_ms < bound_ms, "%s: logout wakes the waiting channel at once (%.1f ms, bound %.0f ms)", what,
              took_ms, bound_ms);
    n = g_status_count;
    /* The upper limit is needed because a state past the 256th is counted but not stored, and the
       last one could then not be read. */
    check(n > 0 && n <= STATUS_LOG && g_status_log[n - 1] == NET_KIV_STATE_STOPPED,
          "%s: the last status is -2 (%ld callbacks, last %ld)", what, (long)n,
          n > 0 && n <= STATUS_LOG ? (long)g_status_log[n - 1] : 0L);
    /* A window for a late callback, which must never come (see above). */
    Sleep(200);
    check(g_late_callbacks == 0, "%s: no callback after logout returned", what);
    /* Lowered again, or the callbacks of the next login would be counted as late. */
    InterlockedExchange(&g_after_logout, 0);
}

/* The heartbeat goes out every 5 s on the clock, not on a count of sleeps
 * that a coarse system timer stretches: the device's answers follow suit.
 * They are timed where the host gets them, so a loaded machine that delays
 * one shortens the period before it and lengthens the one after: the bounds
 * leave room for that, still far from a period missed or doubled. */
static void check_heartbeat_period(void)
{
    LONG k, n;
    int arrived = wait_at_least(&g_heartbeat_answers, 3, 16000);
    if (!check(arrived, "three heartbeat answers arrive (%ld)", (long)g_heartbeat_answers)) return;
    n = g_heartbeat_answers < HEARTBEAT_LOG ? g_heartbeat_answers : HEARTBEAT_LOG;
    for (k = 1; k < n; ++k) {
        double period = g_heartbeat_at[k] - g_heartbeat_at[k - 1];
        check(period > 4.5 && period < 7.0, "heartbeat answer %ld comes %.3f s after the one before", (long)k + 1,
              period);
    }
}

static void check_login_session(const char* ip, int port, const int* channels, int channel_count)
{
    raw_login_record rec;
    net_kiv_login_info info;
    net_kiv_handle* h;
    LONG i;
    int c;
    double login_started;

    /* First login: the header's record, passed by value. */
    reset_callback_log();
    memset(&info, 0, sizeof info);
    snprintf(info.ip, sizeof info.ip, "%s", ip);
    info.port = port;
    info.user_data = USER_DATA;
    info.status_cb = on_status;
    info.message_cb = on_message;
    login_started = now_seconds();
    h = api.login(info);
    note("header login took %.1f ms", (now_seconds() - login_started) * 1000.0);
    if (check(h != NULL, "login with the header's record returns a handle")) {
        check(wait_at_least(&g_status_count, 1, 3000) && g_status_log[0] == NET_KIV_STATE_CONNECTED,
              "header login: state 1 first");
        /* The first heartbeat is answered, so the thread is in (or about to
         * enter) its wait for the next one, 5 s away: the logout must wake it.
         * The bound is for a loaded machine, far from the 5 s it tells apart. */
        check(wait_at_least(&g_heartbeat_answers, 1, 3000), "header login: the first heartbeat is answered");
        logout_and_check(h, "header login", 2500.0);
    }

    /* Second login: hand-made bytes with junk in the reserved area;
     * the session runs on this handle. */
    reset_callback_log();
    fill_raw_login(&rec, ip, port);
    h = api.login_raw(rec);
    if (!check(h != NULL, "login with a hand-made %d-byte record returns a handle", LOGIN_BYTES)) return;
    check(g_message_count >= 1 && g_first_message_thread == g_caller_thread,
          "the hardware-status message arrived during login on the caller's thread");
    check(g_first_message_length > 0, "the hardware-status text is not empty (%ld bytes)",
          (long)g_first_message_length);
    note("hardware status: %.200s", g_first_message);
    check(g_first_message[0] == '{', "the hardware-status text is the device's JSON");
    check(wait_at_least(&g_status_count, 1, 3000), "a status callback arrives");
    check(g_status_log[0] == NET_KIV_STATE_CONNECTED, "the first status is 1 (%ld)", (long)g_status_log[0]);

    check_settings(h, port);
    check_calibration(h);
    check_generic(h);
    check_commands(h);
    for (c = 0; c < channel_count; ++c) run_stream(h, channels[c]);

    for (i = 0; i < g_status_count && i < STATUS_LOG; ++i)
        if (g_status_log[i] != NET_KIV_STATE_CONNECTED) break;
    check(i == g_status_count, "the channel stayed connected during the session (%ld status callbacks)",
          (long)g_status_count);
    check(g_message_count > 1, "notification messages arrived after login (%ld)", (long)g_message_count - 1);
    check(g_events_on_caller == 0, "no notification message ran on the caller's thread");
    check_heartbeat_period();

    check_reboot_and_shutdown(h);

    logout_and_check(h, "session", 0.0);
    check(g_bad_user_data == 0, "every status and message callback got the login's user_data");
    check(g_bad_message_text == 0, "every message text is NUL-terminated at its length");
}

int main(int argc, char** argv)
{
    const char* dll_path = "kiv_sdk.dll";
    const char* ip = NULL;
    int port = 0;
    int channels[8];
    int channel_count = 0;
    int i, r, popped;
    HMODULE dll;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dll") == 0 && i + 1 < argc)
            dll_path = argv[++i];
        else if (strcmp(argv[i], "--channel") == 0 && i + 1 < argc && channel_count < 8)
            channels[channel_count++] = atoi(argv[++i]);
        else if (ip == NULL)
            ip = argv[i];
        else
            port = atoi(argv[i]);
    }
    if (ip == NULL || port <= 0) {
        fprintf(stderr, "usage: %s [--dll PATH] [--channel N]... IP COMMAND_PORT\n", argv[0]);
        return 2;
    }
    if (channel_count == 0) channels[channel_count++] = 1;
    g_caller_thread = GetCurrentThreadId();
    QueryPerformanceFrequency(&g_counter_frequency);
    crc_init();

    check_layouts();

    dll = LoadLibraryA(dll_path);
    if (!check(dll != NULL, "LoadLibrary(\"%s\") (error %lu)", dll_path, dll ? 0UL : (unsigned long)GetLastError()))
        goto done;
    if (!resolve_exports(dll)) goto done;

    check(api.sdk_version() == NET_KIV_SDK_VERSION, "sdk_version before init is 0x20010");
#if defined(KIV_HOST_PROBES)
    popped = -1;
    r = kiv_probe_call((void*)(uintptr_t)api.sdk_init, NULL, 0, &popped);
    check(r == 1 && popped == 0, "sdk_init returns 1 (%d)", r);
    check_argument_bytes();
#else
    (void)popped;
    r = api.sdk_init();
    check(r == 1, "sdk_init returns 1 (%d)", r);
#endif
    check(api.sdk_version() == 0x20010, "sdk_version after init is 0x20010");

    check_login_session(ip, port, channels, channel_count);

#if defined(KIV_HOST_PROBES)
    popped = -1;
    r = kiv_probe_call((void*)(uintptr_t)api.sdk_exit, NULL, 0, &popped);
    check(r == 1 && popped == 0, "sdk_exit returns 1 (%d)", r);
#else
    r = api.sdk_exit();
    check(r == 1, "sdk_exit returns 1 (%d)", r);
#endif
    check(FreeLibrary(dll), "FreeLibrary");

done:
    printf("%d passed, %d failed\n", g_passed, g_failed);
    fflush(stdout);
    return g_failed == 0 && g_passed > 0 ? 0 : 1;
}
