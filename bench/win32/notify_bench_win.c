/*
 * The connection's timing and cost for kiv_sdk.dll: login against a ready
 * device, logout of a connected handle, stopping a stream in its reconnect
 * pause, the process's CPU for idle logins and the heartbeat period, and,
 * through kiv-sim's control port, the latency of notification messages and
 * the stream's frames per second for small and large frames, for the DLL
 * given and, in the same run, a baseline DLL (another file name) when one is
 * given. Both are loaded with LoadLibrary and driven through the exports.
 *
 *   kiv_notify_bench_win [--baseline OTHER.dll] [--logins N] [--control PORT] DLL IP COMMAND_PORT
 *
 * Beside them it measures the floor Wine sets: the socket calls of a login
 * made directly, without any library.
 *
 * The device should send no status messages (kiv-sim --status-interval-ms 0),
 * so that idle logins exchange heartbeats only.
 */
#include <winsock2.h>
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv_sdk.h"
#include "sim_control.h"
#include "winsock_floor.h"

typedef struct api {
    const char* path;
    int(__stdcall* sdk_init)(void);
    int(__stdcall* sdk_exit)(void);
    net_kiv_handle*(__stdcall* login)(net_kiv_login_info);
    int(__stdcall* logout)(net_kiv_handle*);
    net_kiv_stream*(__stdcall* stream_connect)(net_kiv_handle*, int, net_kiv_stream_cb);
    int(__stdcall* stream_disconnect)(net_kiv_stream*);
} api;

#define MAX_HEARTBEATS 8
typedef struct login_log {
    volatile LONG heartbeats;
    double heartbeat_at[MAX_HEARTBEATS];
} login_log;

/* Notification messages asked for on the control port, one every
 * TICK_PERIOD_MS: when each request went out and how long until its message
 * reached the callback. */
#define TICKS 500
#define TICK_PERIOD_MS 20
typedef struct tick_log {
    double sent_at[TICKS];
    double latency_ms[TICKS];
    volatile LONG received;
} tick_log;

/* Frames of one stream counted over a window that opens with its first frame. */
#define RATE_WINDOW_S 1.0
#define RATE_ROUNDS 3
typedef struct rate_log {
    double first_at;
    LONG frames;
    volatile LONG window_closed;
} rate_log;

typedef struct figures {
    double notify_p50, notify_p99, notify_max;
    int notify_count;
    double rate_small, rate_large;
    double login_median, login_max, logout_median, logout_max;
    double stop_mean, stop_max;
    double idle_cores;
    double period_mean, period_min, period_max;
    int periods;
} figures;

/* Set once in main before anything is timed; now_seconds divides by it. */
static LARGE_INTEGER g_frequency;

static double now_seconds(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)g_frequency.QuadPart;
}

/* Kernel plus user time of all threads in the process. FILETIME counts units of 100 ns in two
   32-bit halves, hence the joining and the 1e7: 1,500,000 units are 0.15 s. */
static double process_cpu_seconds(void)
{
    FILETIME created, ended, kernel, user;
    ULARGE_INTEGER k, u;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 1e7;
}

static void __stdcall on_status(int32_t state, void* user)
{
    (void)state;
    (void)user;
}

static void __stdcall on_message(const char* text, uint32_t length, void* user)
{
    login_log* log = (login_log*)user;
    (void)length;
    /* The log is NULL for the logins whose heartbeats are not studied; only the idle logins pass
       one. */
    if (log != NULL && strstr(text, "\"Heartbeat\"") != NULL) {
        /* The increment returns the new count, so subtracting 1 gives this message its own slot:
           the first heartbeat takes slot 0, and the ninth gets 8 and is counted but not stored. */
        LONG k = InterlockedIncrement(&log->heartbeats) - 1;
        if (k < MAX_HEARTBEATS) log->heartbeat_at[k] = now_seconds();
    }
}

/* Message callback of the notification-latency login: {"Event":"Tick","Seq":N}. */
static void __stdcall on_tick_message(const char* text, uint32_t length, void* user)
{
    tick_log* log = (tick_log*)user;
    const char* seq = strstr(text, "\"Seq\":");
    (void)length;
    if (log == NULL || seq == NULL || strstr(text, "\"Tick\"") == NULL) return;
    {
        long n = strtol(seq + 6, NULL, 10);
        if (n >= 0 && n < TICKS && log->sent_at[n] > 0) {
            log->latency_ms[n] = (now_seconds() - log->sent_at[n]) * 1000.0;
            InterlockedIncrement(&log->received);
        }
    }
}

/* Message callback of the frame-rate logins, whose user_data is their
 * rate_log: the messages are not what they measure. */
static void __stdcall on_ignored_message(const char* text, uint32_t length, void* user)
{
    (void)text;
    (void)length;
    (void)user;
}

/* Stream callback of the frame-rate logins (the login's user_data). */
static void __stdcall on_counted_frame(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                       void* user)
{
    rate_log* log = (rate_log*)user;
    double now = now_seconds();
    (void)channel;
    (void)info;
    (void)payload;
    if (log->window_closed) return;
    if (log->frames == 0) log->first_at = now;
    if (now - log->first_at > RATE_WINDOW_S) {
        InterlockedExchange(&log->window_closed, 1);
        return;
    }
    ++log->frames;
}

static void __stdcall on_frame(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                               void* user)
{
    (void)channel;
    (void)info;
    (void)payload;
    (void)user;
}

/* Stores the export's address in a function pointer of another type by its
 * bytes: all function pointers have one size and representation here, and a
 * copy keeps clear of the aliasing rules a cast of the slot would break. */
static int resolve(HMODULE dll, const char* name, void* slot)
{
    FARPROC address = GetProcAddress(dll, name);
    memcpy(slot, &address, sizeof address);
    return address != NULL;
}

static int load(api* a, const char* path)
{
    HMODULE dll = LoadLibraryA(path);
    a->path = path;
    if (dll == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return 0;
    }
#define RESOLVE(field, name) resolve(dll, name, (void*)&a->field)
    return RESOLVE(sdk_init, "net_kiv_sdk_init") && RESOLVE(sdk_exit, "net_kiv_sdk_exit") &&
           RESOLVE(login, "net_kiv_login") && RESOLVE(logout, "net_kiv_logout") &&
           RESOLVE(stream_connect, "net_kiv_stream_connect") && RESOLVE(stream_disconnect, "net_kiv_stream_disconnect");
#undef RESOLVE
}

static net_kiv_login_info login_info(const char* ip, int port, login_log* log)
{
    net_kiv_login_info info;
    /* Zeroed first so that any field not set below is 0 rather than stack contents. */
    memset(&info, 0, sizeof info);
    snprintf(info.ip, sizeof info.ip, "%s", ip);
    info.port = port;
    /* Comes back as the user argument of on_message, so the log has to outlive the login. */
    info.user_data = log;
    info.status_cb = on_status;
    info.message_cb = on_message;
    return info;
}

static net_kiv_login_info login_with(const char* ip, int port, void* user, net_kiv_message_cb on_text)
{
    net_kiv_login_info info = login_info(ip, port, NULL);
    info.user_data = user;
    info.message_cb = on_text;
    return info;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    /* Compares instead of subtracting: a difference of 0.4 ms converted to int would be 0 and make
       unequal times look equal. */
    return x < y ? -1 : x > y;
}

/* Sorts the caller's array in place. For an even count it takes the upper of the two middle
   values: with 50 values, index 25, the 26th smallest. No values give 0. */
static double median(double* values, int count)
{
    if (count == 0) return 0;
    qsort(values, (size_t)count, sizeof *values, compare);
    return values[count / 2];
}

static double largest(const double* values, int count)
{
    double m = 0;
    int i;
    for (i = 0; i < count; ++i)
        if (values[i] > m) m = values[i];
    return m;
}

/* Also the number of direct sequences in measure_floor, so the floor and the login figures rest on
   equally many samples. */
#define ROUNDS 50
#define STOPS 8

/* The share `fraction` of the sorted values lies at or below the result. */
static double percentile(const double* sorted, int count, double fraction)
{
    int k = (int)ceil(fraction * count) - 1;
    if (count == 0) return 0;
    if (k < 0) k = 0;
    return sorted[k];
}

/* TICKS messages, each asked for on the control port TICK_PERIOD_MS after
 * the one before; each latency runs from the request leaving this program
 * to its message in the callback, so it includes kiv-sim's own handling. */
static void measure_notifications(const api* a, const char* ip, int port, SOCKET control, figures* f)
{
    static tick_log log;
    static double sorted[TICKS];
    char line[160];
    int i, n = 0;
    net_kiv_handle* h;
    memset(&log, 0, sizeof log);
    h = a->login(login_with(ip, port, &log, on_tick_message));
    if (h == NULL) return;
    for (i = 0; i < TICKS; ++i) {
        snprintf(line, sizeof line, "{\"cmd\":\"notify\",\"body\":{\"Event\":\"Tick\",\"Seq\":%d}}", i);
        log.sent_at[i] = now_seconds();
        if (!sim_control_command(control, line)) break;
        Sleep(TICK_PERIOD_MS);
    }
    /* The last answers are in flight for a moment. */
    for (i = 0; i < 100 && log.received < TICKS; ++i) Sleep(10);
    a->logout(h);
    for (i = 0; i < TICKS; ++i)
        if (log.latency_ms[i] > 0) sorted[n++] = log.latency_ms[i];
    qsort(sorted, (size_t)n, sizeof *sorted, compare);
    f->notify_count = n;
    f->notify_p50 = percentile(sorted, n, 0.50);
    f->notify_p99 = percentile(sorted, n, 0.99);
    f->notify_max = n ? sorted[n - 1] : 0;
}

/* Frames per second of channel 1 while kiv-sim floods it with `size`-byte
 * payloads: the most frames one window held, over RATE_ROUNDS fresh streams. */
static double measure_rate(const api* a, const char* ip, int port, SOCKET control, int size)
{
    char line[96];
    double best = 0;
    int round, waited;
    snprintf(line, sizeof line, "{\"cmd\":\"stream\",\"flood\":%d}", size);
    if (!sim_control_command(control, line)) return 0;
    for (round = 0; round < RATE_ROUNDS; ++round) {
        rate_log log;
        net_kiv_handle* h;
        net_kiv_stream* s;
        memset(&log, 0, sizeof log);
        h = a->login(login_with(ip, port, &log, on_ignored_message));
        if (h == NULL) continue;
        s = a->stream_connect(h, 1, on_counted_frame);
        for (waited = 0; s != NULL && !log.window_closed && waited < 5000; waited += 10) Sleep(10);
        if (s != NULL) a->stream_disconnect(s);
        a->logout(h);
        if (log.window_closed && log.frames / RATE_WINDOW_S > best) best = log.frames / RATE_WINDOW_S;
    }
    sim_control_command(control, "{\"cmd\":\"stream\",\"flood\":0}");
    return best;
}

static void measure(const api* a, const char* ip, int port, SOCKET control, int logins, figures* f)
{
    double login_ms[ROUNDS], logout_ms[ROUNDS], stop_ms[STOPS], begin, cpu, wall, sum = 0;
    int i, k, n_login = 0, n_logout = 0, n_stop = 0;
    net_kiv_handle* h;
    net_kiv_handle** handles;
    login_log* logs;

    fprintf(stderr, "measuring %s\n", a->path);
    memset(f, 0, sizeof *f);
    a->sdk_init();
    if (control != INVALID_SOCKET) {
        measure_notifications(a, ip, port, control, f);
        f->rate_small = measure_rate(a, ip, port, control, 64);
        f->rate_large = measure_rate(a, ip, port, control, 1048576);
    }
    for (i = 0; i < ROUNDS; ++i) {
        begin = now_seconds();
        h = a->login(login_info(ip, port, NULL));
        login_ms[n_login++] = (now_seconds() - begin) * 1000.0;
        if (h == NULL) continue;
        Sleep(50);
        begin = now_seconds();
        a->logout(h);
        logout_ms[n_logout++] = (now_seconds() - begin) * 1000.0;
    }
    f->login_max = largest(login_ms, n_login);
    f->login_median = median(login_ms, n_login);
    f->logout_max = largest(logout_ms, n_logout);
    f->logout_median = median(logout_ms, n_logout);

    h = a->login(login_info(ip, port, NULL));
    srand(12);
    for (i = 0; h != NULL && i < STOPS; ++i) {
        net_kiv_stream* s = a->stream_connect(h, 0, on_frame);
        if (s == NULL) continue;
        Sleep((DWORD)(rand() % 900));
        begin = now_seconds();
        a->stream_disconnect(s);
        stop_ms[n_stop] = (now_seconds() - begin) * 1000.0;
        sum += stop_ms[n_stop++];
    }
    if (h != NULL) a->logout(h);
    f->stop_mean = n_stop ? sum / n_stop : 0;
    f->stop_max = largest(stop_ms, n_stop);

    handles = (net_kiv_handle**)calloc((size_t)logins, sizeof *handles);
    logs = (login_log*)calloc((size_t)logins, sizeof *logs);
    for (i = 0; i < logins; ++i) handles[i] = a->login(login_info(ip, port, &logs[i]));
    Sleep(200);
    cpu = process_cpu_seconds();
    begin = now_seconds();
    Sleep(11000);
    wall = now_seconds() - begin;
    f->idle_cores = (process_cpu_seconds() - cpu) / wall;
    /* The process times advance in clock ticks; a reading just below zero is that. */
    if (f->idle_cores < 0) f->idle_cores = 0;
    for (i = 0; i < logins; ++i)
        if (handles[i] != NULL) a->logout(handles[i]);
    sum = 0;
    f->period_min = 1e9;
    for (i = 0; i < logins; ++i) {
        int seen = logs[i].heartbeats < MAX_HEARTBEATS ? (int)logs[i].heartbeats : MAX_HEARTBEATS;
        for (k = 1; k < seen; ++k) {
            double period = logs[i].heartbeat_at[k] - logs[i].heartbeat_at[k - 1];
            sum += period;
            ++f->periods;
            if (period < f->period_min) f->period_min = period;
            if (period > f->period_max) f->period_max = period;
        }
    }
    f->period_mean = f->periods ? sum / f->periods : 0;
    free(handles);
    free(logs);
    a->sdk_exit();
}

/* Median and largest of ROUNDS direct login sequences; false if one failed. */
static int measure_floor(const char* ip, int port, double* median_ms, double* max_ms)
{
    double floor_ms[ROUNDS];
    int i;
    for (i = 0; i < ROUNDS; ++i) {
        floor_ms[i] = winsock_login_floor_ms(ip, port);
        /* A negative time marks a failed sequence. The output arguments are then left unset, and
           main prints "failed" instead of them. */
        if (floor_ms[i] < 0) return 0;
        /* The login rounds' rhythm: each login follows a 50 ms pause. */
        Sleep(50);
    }
    *max_ms = largest(floor_ms, ROUNDS);
    *median_ms = median(floor_ms, ROUNDS);
    return 1;
}

static void row(const char* figure, const char* baseline, const char* library, const char* goal)
{
    printf("| %s | %s | %s | %s |\n", figure, baseline, library, goal);
}

int main(int argc, char** argv)
{
    const char *baseline_path = NULL, *dll_path = NULL, *ip = NULL;
    int port = 0, control_port = 0, logins = 64, i, have_baseline, have_floor;
    SOCKET control = INVALID_SOCKET;
    WSADATA wsa;
    double floor_median = 0, floor_max = 0;
    api library, baseline;
    figures lf, bf;
    char b[160], l[160], name[96];

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--baseline") == 0 && i + 1 < argc)
            baseline_path = argv[++i];
        else if (strcmp(argv[i], "--logins") == 0 && i + 1 < argc)
            logins = atoi(argv[++i]);
        else if (strcmp(argv[i], "--control") == 0 && i + 1 < argc)
            control_port = atoi(argv[++i]);
        else if (dll_path == NULL)
            dll_path = argv[i];
        else if (ip == NULL)
            ip = argv[i];
        else
            port = atoi(argv[i]);
    }
    if (dll_path == NULL || ip == NULL || port <= 0 || logins <= 0) {
        fprintf(stderr, "usage: %s [--baseline OTHER.dll] [--logins N] [--control PORT] DLL IP COMMAND_PORT\n",
                argv[0]);
        return 2;
    }
    QueryPerformanceFrequency(&g_frequency);
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    if (control_port > 0) {
        control = sim_control_open(ip, control_port);
        if (control == INVALID_SOCKET) {
            fprintf(stderr, "cannot reach kiv-sim's control port %d\n", control_port);
            return 1;
        }
    }
    if (!load(&library, dll_path)) return 1;
    have_baseline = baseline_path != NULL;
    if (have_baseline && !load(&baseline, baseline_path)) return 1;
    memset(&bf, 0, sizeof bf);
    /* Wine starts its own services beside the first program of a fresh
     * server; they are busy for a second or two, so measuring waits. */
    Sleep(3000);
    if (have_baseline) measure(&baseline, ip, port, control, logins, &bf);
    /* Right before the library's logins, so that both see the same machine. */
    have_floor = measure_floor(ip, port, &floor_median, &floor_max);
    measure(&library, ip, port, control, logins, &lf);
    sim_control_close(control);

    printf("| figure | baseline | this build | goal |\n|---|---|---|---|\n");
#define BOTH(...)                               \
    do {                                        \
        figures* f = &bf;                       \
        if (have_baseline)                      \
            snprintf(b, sizeof b, __VA_ARGS__); \
        else                                    \
            snprintf(b, sizeof b, "-");         \
        f = &lf;                                \
        snprintf(l, sizeof l, __VA_ARGS__);     \
    } while (0)
    if (control != INVALID_SOCKET) {
        BOTH("%.2f / %.2f / %.2f ms (%d messages)", f->notify_p50, f->notify_p99, f->notify_max, f->notify_count);
        row("notification latency, control request to message callback, one every 20 ms: p50 / p99 / max", b, l,
            "p99 <= 1 ms");
        BOTH("%.0f frames/s", f->rate_small);
        row("stream of 64-byte frames (kiv-sim flooding): frames in 1 s, best of 3", b, l, "-");
        BOTH("%.0f frames/s", f->rate_large);
        row("stream of 1 MiB frames (kiv-sim flooding): frames in 1 s, best of 3", b, l, "-");
    }
    BOTH("%.3f core", f->idle_cores);
    snprintf(name, sizeof name, "CPU of %d idle logins, this process (heartbeats answered)", logins);
    row(name, b, l, "<= 0.02 core");
    BOTH("%.2f ms (%.2f)", f->login_median, f->login_max);
    row("net_kiv_login against a ready device: median (max)", b, l, "<= 3 ms");
    if (have_floor)
        snprintf(l, sizeof l, "%.2f ms (%.2f)", floor_median, floor_max);
    else
        snprintf(l, sizeof l, "failed");
    row("the same socket calls made directly (two exchanges, one connect): median (max)", "-", l, "the floor");
    BOTH("%.2f ms (%.2f)", f->logout_median, f->logout_max);
    row("net_kiv_logout of a connected handle: median (max)", b, l, "<= 2 ms");
    BOTH("%.1f ms (%.1f)", f->stop_mean, f->stop_max);
    row("net_kiv_stream_disconnect in the reconnect pause: mean (max)", b, l, "<= 20 ms");
    BOTH("%.3f s (%.3f..%.3f, %d periods)", f->period_mean, f->period_min, f->period_max, f->periods);
    row("heartbeat period: mean (min..max)", b, l, "5.0 s +- 2 %");
#undef BOTH
    return 0;
}
