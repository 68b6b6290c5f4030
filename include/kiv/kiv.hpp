// kiv.hpp: the C++17 layer over the 27 functions of kiv_sdk.h.
//
// Header-only; needs nothing beyond the standard library and kiv_sdk.h, and
// calls nothing but the 27 exports, so the same host code builds against
// libkiv_sdk.so and against the 32-bit Windows DLL.
//
//   kiv::LoginOptions options;
//   options.ip = "127.0.0.1";
//   options.port = 8000;
//   options.on_state = [](kiv::State state) { ... };
//   kiv::Result<kiv::Device> device = kiv::Device::login(options);
//   if (!device) { std::cerr << device.error().message() << "\n"; return 1; }
//   kiv::Result<kiv::Lens> lens = device->get_lens(0);
//   kiv::Result<kiv::Stream> poses = device->open_stream(0, kiv::Queue{16});
//   kiv::Result<kiv::Frame> frame = poses->next(std::chrono::seconds(2));
//
// Errors are returned, never thrown: every call that can fail gives a
// kiv::Result, which holds either the value or a kiv::Error (what kind of
// failure, the library's own result, the name of the export that gave it).
// A Result does not convert to an integer, and its value is reached only
// through value(), * or ->; asking a failed Result for its value (or a
// successful one for its error) is a fault of the host program and throws
// kiv::BadResultAccess (std::abort() when exceptions are disabled). Like
// the standard library, the layer lets std::bad_alloc through when memory
// runs out.
//
// Threads: handlers run on the library's threads (states and messages on the
// device's notification thread, frames on the stream's thread). A handler
// must not open, close or destroy a Stream of its Device nor the Device
// itself (those wait for the very threads that run handlers); exceptions a
// handler throws are caught, counted in the health counters and otherwise
// dropped.
// When a destructor or close() returns, no handler of that object runs any
// more. Device functions may run concurrently on one Device; close() and the
// destructor must not overlap other calls on the same object.
#ifndef KIV_KIV_HPP
#define KIV_KIV_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <kiv_sdk.h>

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define KIV_HPP_EXCEPTIONS 1
#else
#define KIV_HPP_EXCEPTIONS 0
#endif

namespace kiv {

// ---------------------------------------------------------------------------
// Records: the C records of kiv_sdk.h under shorter names.
// ---------------------------------------------------------------------------

using Network = net_kiv_cfg_network;
using Smart = net_kiv_cfg_smart;
using Osd = net_kiv_cfg_osd;
using Lens = net_kiv_cfg_lens;
using ImuInter = net_kiv_cfg_imu_inter;
using Extrinsic = net_kiv_cfg_extrinsic;

// Connection states as the status callback reports them.
enum class State : std::int32_t {
    Connected = NET_KIV_STATE_CONNECTED,
    Disconnected = NET_KIV_STATE_DISCONNECTED,
    Error = NET_KIV_STATE_ERROR,
    Stopped = NET_KIV_STATE_STOPPED,
};

inline const char* to_string(State state)
{
    switch (state) {
    case State::Connected: return "connected";
    case State::Disconnected: return "disconnected";
    case State::Error: return "error";
    case State::Stopped: return "stopped";
    }
    return "unknown";
}

// Actions of algorithm_control.
enum class Action : int { Disable = 0, Enable = 1, Reboot = 2, Reset = 3 };

// The largest reply body get_cfg grows its buffer to, unless told less.
constexpr std::size_t kCfgReplyLimit = 16u * 1024u * 1024u;
// Streams one Device can hold open at once (one per channel).
constexpr std::size_t kMaxStreamsPerDevice = 16;
// The library sends no URL longer than this (generic configuration access).
constexpr std::size_t kMaxUrlLength = 511;

// ---------------------------------------------------------------------------
// Errors and results
// ---------------------------------------------------------------------------

enum class Errc {
    DeviceStatus,      // the device answered a status (or errCode) other than 200
    Unreadable,        // the device's reply could not be read or decoded
    NoExchange,        // nothing was exchanged: not reached, or no complete reply
    NotComposed,       // the request could not be composed; nothing was sent
    NoDevice,          // login: no device answered
    NotConnected,      // login: the notification channel did not connect in time
    NoLibrary,         // net_kiv_sdk_init failed
    Closed,            // the Device or Stream is closed (or was moved from)
    ChannelInUse,      // the Device already has a stream open on that channel
    TooManyStreams,    // kMaxStreamsPerDevice streams are open
    StreamNotStarted,  // net_kiv_stream_connect gave no stream
    TooLarge,          // a configuration reply longer than the limit
    Timeout,           // Stream::next: no frame within the time-out
    NoQueue,           // Stream::next on a stream that delivers to a handler
};

inline const char* to_string(Errc kind)
{
    switch (kind) {
    case Errc::DeviceStatus: return "device status";
    case Errc::Unreadable: return "reply unreadable";
    case Errc::NoExchange: return "no exchange";
    case Errc::NotComposed: return "not composed";
    case Errc::NoDevice: return "no device";
    case Errc::NotConnected: return "not connected";
    case Errc::NoLibrary: return "no library";
    case Errc::Closed: return "closed";
    case Errc::ChannelInUse: return "channel in use";
    case Errc::TooManyStreams: return "too many streams";
    case Errc::StreamNotStarted: return "stream not started";
    case Errc::TooLarge: return "too large";
    case Errc::Timeout: return "time-out";
    case Errc::NoQueue: return "no queue";
    }
    return "unknown";
}

// One failure: its kind, the result the library returned (0 where no
// export was called), the export (or C++ function) that failed and, where
// there is more to say, a detail in words.
struct Error {
    Errc kind = Errc::NoExchange;
    int result = 0;
    const char* call = "";
    std::string detail;

    // The HTTP status or errCode the device answered, for DeviceStatus; else 0.
    int status() const { return kind == Errc::DeviceStatus ? result : 0; }

    std::string message() const
    {
        std::string text = std::string(call) + ": ";
        switch (kind) {
        case Errc::DeviceStatus: text += "the device answered status " + std::to_string(result); break;
        case Errc::Unreadable:
            text += result == 200 ? "the device answered 200 but its reply could not be decoded"
                                  : "the device's reply was unreadable (no valid status line)";
            break;
        case Errc::NoExchange:
            text += "no exchange took place (the device could not be reached or did not answer in full)";
            break;
        case Errc::NotComposed: text += "the request was not composed, nothing was sent"; break;
        case Errc::NoDevice: text += "no device answered"; break;
        case Errc::NotConnected: text += "the notification channel did not connect in time"; break;
        case Errc::NoLibrary: text += "the library could not start its socket layer"; break;
        case Errc::Closed: text += "the object is closed"; break;
        case Errc::ChannelInUse: text += "a stream is already open on this channel"; break;
        case Errc::TooManyStreams: text += "too many streams are open on this device"; break;
        case Errc::StreamNotStarted: text += "the library could not start the stream"; break;
        case Errc::TooLarge: text += "the reply is longer than the limit"; break;
        case Errc::Timeout: text += "no frame arrived in time"; break;
        case Errc::NoQueue: text += "the stream delivers its frames to a handler"; break;
        }
        if (!detail.empty()) text += " (" + detail + ")";
        return text;
    }
};

// Asking a Result for what it does not hold.
class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const char* what) : std::logic_error(what) {}
};

namespace detail {

[[noreturn]] inline void bad_access(const char* what)
{
#if KIV_HPP_EXCEPTIONS
    throw BadResultAccess(what);
#else
    (void)what;
    std::abort();
#endif
}

}  // namespace detail

// A value or an Error; never both, never neither.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        if (!ok()) detail::bad_access("kiv::Result::value() on an error");
        return *std::get_if<0>(&state_);
    }
    const T& value() const&
    {
        if (!ok()) detail::bad_access("kiv::Result::value() on an error");
        return *std::get_if<0>(&state_);
    }
    T&& value() && { return std::move(value()); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const&
    {
        return ok() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
    }

    const Error& error() const
    {
        if (ok()) detail::bad_access("kiv::Result::error() on a success");
        return *std::get_if<1>(&state_);
    }

private:
    std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
    Result(const Result& other) : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
    Result(Result&&) noexcept = default;
    Result& operator=(Result other) noexcept
    {
        error_ = std::move(other.error_);
        return *this;
    }

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // Checks success; a failure is a fault of the caller, as for value().
    void value() const
    {
        if (!ok()) detail::bad_access("kiv::Result<void>::value() on an error");
    }
    const Error& error() const
    {
        if (ok()) detail::bad_access("kiv::Result::error() on a success");
        return *error_;
    }

private:
    std::unique_ptr<Error> error_;
};

namespace detail {

inline Error make_error(Errc kind, int result, const char* call, std::string text = {})
{
    Error error;
    error.kind = kind;
    error.result = result;
    error.call = call;
    error.detail = std::move(text);
    return error;
}

// The result patterns of the device exports: 1 success, 200 (reads) a reply
// that could not be decoded, other N the device's status, 0 no exchange,
// -1 an unreadable status line.
inline Errc exchange_errc(int result)
{
    if (result == 0) return Errc::NoExchange;
    if (result == -1 || result == 200) return Errc::Unreadable;
    return Errc::DeviceStatus;
}

inline Result<void> command_result(int result, const char* call)
{
    if (result == 1) return {};
    return make_error(exchange_errc(result), result, call);
}

template <class Record>
Result<Record> read_result(int result, const Record& record, const char* call)
{
    if (result == 1) return record;
    return make_error(exchange_errc(result), result, call);
}

using Nanos = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

inline std::int64_t now_ns() { return std::chrono::duration_cast<Nanos>(Clock::now().time_since_epoch()).count(); }

inline Clock::time_point to_time(std::int64_t ns)
{
    return ns == 0 ? Clock::time_point{} : Clock::time_point{std::chrono::duration_cast<Clock::duration>(Nanos(ns))};
}

// A counter written by one thread and read by any: a plain load and store
// (no read-modify-write) keeps the writer's path free of locked instructions.
inline void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1)
{
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A heartbeat answer is a JSON object whose member "Command" (name in any
// letter case) holds the string "Heartbeat". The body is short and the
// device writes it one way; a scan for that member is enough here.
inline bool is_heartbeat_answer(std::string_view body)
{
    static constexpr std::string_view name = "command";
    for (std::size_t at = body.find('"'); at != std::string_view::npos; at = body.find('"', at + 1)) {
        if (body.size() < at + name.size() + 2 || body[at + name.size() + 1] != '"') continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = body[at + 1 + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == name[i];
        }
        if (!same) continue;
        std::size_t p = at + name.size() + 2;
        while (p < body.size() && is_space(body[p])) ++p;
        if (p >= body.size() || body[p] != ':') continue;
        ++p;
        while (p < body.size() && is_space(body[p])) ++p;
        return body.substr(p, 11) == "\"Heartbeat\"";
    }
    return false;
}

// Calls a host handler; an exception must not reach the library's thread.
template <class Fn>
bool call_guarded(Fn&& fn)
{
#if KIV_HPP_EXCEPTIONS
    try {
        fn();
        return true;
    } catch (...) {
        return false;
    }
#else
    fn();
    return true;
#endif
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Library start-up and shut-down
// ---------------------------------------------------------------------------

// A scoped reference to the started library. The first Library calls
// net_kiv_sdk_init, the last one destroyed calls net_kiv_sdk_exit; create as
// many as convenient (every Device holds one of its own, so the library stays
// up while any Device lives). ok() tells whether the start succeeded.
class Library {
public:
    Library() : started_(acquire()) {}
    Library(const Library&) : started_(acquire()) {}
    Library& operator=(const Library&) { return *this; }
    ~Library()
    {
        if (started_) release();
    }

    bool ok() const { return started_; }
    explicit operator bool() const { return started_; }
    // NET_KIV_SDK_VERSION of the library in use; needs no start.
    static int version() { return net_kiv_sdk_version(); }

private:
    struct Shared {
        std::mutex mutex;
        int holders = 0;
    };
    static Shared& shared()
    {
        static Shared state;
        return state;
    }
    static bool acquire()
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.holders == 0 && net_kiv_sdk_init() != 1) return false;
        ++s.holders;
        return true;
    }
    static void release()
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (--s.holders == 0) net_kiv_sdk_exit();
    }

    bool started_;
};

// ---------------------------------------------------------------------------
// Frames and health
// ---------------------------------------------------------------------------

// The frame information the library hands over (value0..value4 are the
// device's; kiv-sim sends a sequence number, a timestamp, two channel fields
// and the payload's CRC-32).
struct FrameHeader {
    std::uint32_t value0 = 0;
    double value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;
    std::uint32_t value4 = 0;
    std::uint32_t length = 0;  // payload bytes
};

// A frame as a handler sees it: the payload lives only during the call.
struct FrameView {
    int channel = 0;
    FrameHeader header;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    std::chrono::steady_clock::time_point received;
};

// A frame taken from a stream's queue: header and a copy of the payload.
struct Frame {
    int channel = 0;
    FrameHeader header;
    std::vector<std::uint8_t> payload;
    std::chrono::steady_clock::time_point received;
};

// A stream's counters at one moment. Times are steady_clock points;
// time_point{} means "none yet".
struct StreamHealth {
    int channel = 0;
    bool open = false;
    std::uint64_t frames = 0;          // frames the library delivered
    std::uint64_t bytes = 0;           // their payload bytes
    std::uint64_t dropped = 0;         // frames the full queue pushed out
    std::uint64_t handler_errors = 0;  // exceptions the handler threw (or copies that failed)
    std::size_t queued = 0;            // frames waiting in the queue
    std::chrono::steady_clock::time_point last_frame;
};

// A device's counters at one moment.
struct DeviceHealth {
    State state = State::Disconnected;  // the last state reported
    std::uint64_t connections = 0;      // times the notification channel connected
    std::uint64_t reconnections = 0;    // connections after the first
    std::uint64_t messages = 0;         // messages other than heartbeat answers
    std::uint64_t heartbeats = 0;       // heartbeat answers
    std::uint64_t handler_errors = 0;   // exceptions the state or message handler threw
    std::chrono::steady_clock::time_point last_heartbeat;
    std::chrono::steady_clock::time_point last_message;
};

// Stream::open with a queue instead of a handler: next() takes the frames;
// when `capacity` frames wait, a new frame pushes out the oldest (counted).
struct Queue {
    std::size_t capacity = 8;
};

namespace detail {

struct StreamCore {
    using Handler = std::function<void(const FrameView&)>;

    StreamCore(int ch, Handler fn, std::size_t cap) : channel(ch), handler(std::move(fn)), capacity(cap ? cap : 1) {}

    const int channel;
    const Handler handler;  // empty: the queue takes the frames
    const std::size_t capacity;

    // Owned by DeviceCore's streams mutex.
    net_kiv_stream* native = nullptr;

    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> handler_errors{0};
    std::atomic<std::int64_t> last_frame_ns{0};
    std::atomic<bool> open{true};

    std::mutex queue_mutex;
    std::condition_variable queue_changed;
    std::deque<Frame> queue;
    std::vector<std::uint8_t> spare;  // payload storage of a dropped or recycled frame
    int waiters = 0;                  // next() calls waiting for a frame

    // On the stream thread, one frame at a time.
    void deliver(int32_t ch, const net_kiv_frame_info& info, const unsigned char* payload)
    {
        const std::int64_t now = now_ns();
        FrameHeader header;
        header.value0 = info.value0;
        header.value1 = info.value1;
        header.value2 = info.value2;
        header.value3 = info.value3;
        header.value4 = info.value4;
        header.length = info.length;
        bump(frames);
        bump(bytes, info.length);
        last_frame_ns.store(now, std::memory_order_relaxed);
        if (handler) {
            FrameView view;
            view.channel = ch;
            view.header = header;
            view.payload = payload;
            view.size = info.length;
            view.received = to_time(now);
            if (!call_guarded([&] { handler(view); })) bump(handler_errors);
            return;
        }
        enqueue(ch, header, payload, to_time(now));
    }

    void enqueue(int32_t ch, const FrameHeader& header, const unsigned char* payload, Clock::time_point when)
    {
        Frame frame;
        frame.channel = ch;
        frame.header = header;
        frame.received = when;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            frame.payload.swap(spare);
        }
        // The copy runs outside the lock, so next() never waits for it.
        const bool copied = call_guarded([&] { frame.payload.assign(payload, payload + header.length); });
        if (!copied) {
            bump(handler_errors);
            return;
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            if (queue.size() >= capacity) {
                spare.swap(queue.front().payload);
                queue.pop_front();
                dropped.fetch_add(1, std::memory_order_relaxed);
            }
            queue.push_back(std::move(frame));
            wake = waiters > 0;
        }
        // Only a waiting next() needs the wake-up; a busy consumer costs none.
        if (wake) queue_changed.notify_one();
    }

    void mark_closed()
    {
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            open.store(false);
        }
        queue_changed.notify_all();
    }
};

struct DeviceCore {
    using StateHandler = std::function<void(State)>;
    using MessageHandler = std::function<void(std::string_view)>;

    static constexpr std::int64_t kNoChannel = (std::numeric_limits<std::int64_t>::min)();

    DeviceCore(std::string address, int command_port, StateHandler state_handler, MessageHandler message_handler)
        : ip(std::move(address)),
          port(command_port),
          on_state(std::move(state_handler)),
          on_message(std::move(message_handler))
    {
        for (auto& key : slot_channel) key.store(kNoChannel);
        for (auto& core : slot_core) core.store(nullptr);
    }

    Library library;
    const std::string ip;
    const int port;
    const StateHandler on_state;
    const MessageHandler on_message;
    net_kiv_handle* handle = nullptr;  // set once login returned, cleared by close

    std::atomic<std::int32_t> state{NET_KIV_STATE_DISCONNECTED};
    std::atomic<std::uint64_t> connections{0};
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint64_t> heartbeats{0};
    std::atomic<std::uint64_t> handler_errors{0};
    std::atomic<std::int64_t> last_heartbeat_ns{0};
    std::atomic<std::int64_t> last_message_ns{0};

    // Open streams. The stream thread finds its stream by channel without a
    // lock: a slot's channel is published after its core and withdrawn
    // before it, and only once the stream's thread has been joined.
    std::mutex streams_mutex;
    bool closed = false;
    std::array<std::atomic<std::int64_t>, kMaxStreamsPerDevice> slot_channel;
    std::array<std::atomic<StreamCore*>, kMaxStreamsPerDevice> slot_core;
    std::array<std::shared_ptr<StreamCore>, kMaxStreamsPerDevice> slot_owner;

    static void KIV_CALL status_trampoline(int32_t value, void* user_data)
    {
        static_cast<DeviceCore*>(user_data)->on_status(value);
    }
    static void KIV_CALL message_trampoline(const char* text, uint32_t length, void* user_data)
    {
        static_cast<DeviceCore*>(user_data)->on_text(std::string_view(text, length));
    }
    static void KIV_CALL frame_trampoline(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                          void* user_data)
    {
        auto* self = static_cast<DeviceCore*>(user_data);
        for (std::size_t i = 0; i < kMaxStreamsPerDevice; ++i) {
            if (self->slot_channel[i].load(std::memory_order_acquire) != channel) continue;
            if (StreamCore* core = self->slot_core[i].load(std::memory_order_acquire))
                core->deliver(channel, *info, payload);
            return;
        }
    }

    void on_status(int32_t value)
    {
        if (value == NET_KIV_STATE_CONNECTED) bump(connections);
        state.store(value);
        if (on_state && !call_guarded([&] { on_state(static_cast<State>(value)); })) bump(handler_errors);
    }

    void on_text(std::string_view text)
    {
        if (is_heartbeat_answer(text)) {
            bump(heartbeats);
            last_heartbeat_ns.store(now_ns(), std::memory_order_relaxed);
        } else {
            bump(messages);
            last_message_ns.store(now_ns(), std::memory_order_relaxed);
        }
        if (on_message && !call_guarded([&] { on_message(text); })) bump(handler_errors);
    }

    // With streams_mutex held; after it, no frame reaches the stream's core.
    void stop_stream(std::size_t slot)
    {
        std::shared_ptr<StreamCore> core = std::move(slot_owner[slot]);
        if (!core) return;
        net_kiv_stream_disconnect(core->native);
        core->native = nullptr;
        slot_channel[slot].store(kNoChannel, std::memory_order_release);
        slot_core[slot].store(nullptr, std::memory_order_release);
        core->mark_closed();
    }

    void stop_stream(const StreamCore* core)
    {
        for (std::size_t i = 0; i < kMaxStreamsPerDevice; ++i)
            if (slot_owner[i].get() == core) stop_stream(i);
    }

    // With streams_mutex held. Each stop waits for its stream's thread, so
    // the streams are stopped side by side and many cost about one stop; one
    // whose helper thread cannot start is stopped here.
    void stop_all_streams()
    {
        std::vector<std::thread> stoppers;
        if (!call_guarded([&] { stoppers.reserve(kMaxStreamsPerDevice); })) stoppers.clear();
        for (std::size_t i = 0; i < kMaxStreamsPerDevice; ++i) {
            if (!slot_owner[i]) continue;
            std::thread stopper;
            if (stoppers.capacity() >= kMaxStreamsPerDevice &&
                call_guarded([&] { stopper = std::thread([this, i] { stop_stream(i); }); }))
                stoppers.push_back(std::move(stopper));
            else
                stop_stream(i);
        }
        for (std::thread& stopper : stoppers) stopper.join();
    }

    // Stops every stream, then logs out; the last state is Stopped.
    void close()
    {
        net_kiv_handle* ending = nullptr;
        {
            std::lock_guard<std::mutex> lock(streams_mutex);
            if (closed) return;
            closed = true;
            stop_all_streams();
            ending = handle;
            handle = nullptr;
        }
        if (ending) net_kiv_logout(ending);
    }
};

}  // namespace detail

class Device;

// ---------------------------------------------------------------------------
// Stream
// ---------------------------------------------------------------------------

// One open channel of a Device. Made by Device::open_stream; closed by its
// destructor, by close(), or by the Device's close or destruction (a Stream
// that outlives its Device is closed and says so). Move-only.
class Stream {
public:
    using Handler = std::function<void(const FrameView&)>;

    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept
    {
        if (this != &other) {
            close();
            device_ = std::move(other.device_);
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { close(); }

    int channel() const { return core_ ? core_->channel : -1; }
    bool is_open() const { return core_ && core_->open.load(); }

    // Stops the stream and waits for its thread (a few seconds at most);
    // queued frames stay available to next().
    void close()
    {
        if (!core_ || !device_) return;
        std::lock_guard<std::mutex> lock(device_->streams_mutex);
        device_->stop_stream(core_.get());
    }

    // The oldest queued frame; waits up to `timeout` for one. Errors:
    // Timeout, Closed (closed and nothing left queued), NoQueue.
    Result<Frame> next(std::chrono::milliseconds timeout)
    {
        if (!core_) return detail::make_error(Errc::Closed, 0, "kiv::Stream::next", "moved from");
        if (core_->handler) return detail::make_error(Errc::NoQueue, 0, "kiv::Stream::next");
        detail::StreamCore& core = *core_;
        std::unique_lock<std::mutex> lock(core.queue_mutex);
        if (core.queue.empty() && core.open.load()) {
            ++core.waiters;
            core.queue_changed.wait_for(lock, timeout, [&] { return !core.queue.empty() || !core.open.load(); });
            --core.waiters;
        }
        if (core.queue.empty()) {
            if (!core.open.load()) return detail::make_error(Errc::Closed, 0, "kiv::Stream::next");
            return detail::make_error(Errc::Timeout, 0, "kiv::Stream::next");
        }
        Result<Frame> frame(std::move(core.queue.front()));
        core.queue.pop_front();
        return frame;
    }

    StreamHealth health() const
    {
        StreamHealth h;
        if (!core_) return h;
        h.channel = core_->channel;
        h.open = core_->open.load();
        h.frames = core_->frames.load(std::memory_order_relaxed);
        h.bytes = core_->bytes.load(std::memory_order_relaxed);
        h.dropped = core_->dropped.load(std::memory_order_relaxed);
        h.handler_errors = core_->handler_errors.load(std::memory_order_relaxed);
        h.last_frame = detail::to_time(core_->last_frame_ns.load(std::memory_order_relaxed));
        if (!core_->handler) {
            std::lock_guard<std::mutex> lock(core_->queue_mutex);
            h.queued = core_->queue.size();
        }
        return h;
    }

private:
    friend class Device;
    Stream(std::shared_ptr<detail::DeviceCore> device, std::shared_ptr<detail::StreamCore> core)
        : device_(std::move(device)), core_(std::move(core))
    {}

    std::shared_ptr<detail::DeviceCore> device_;
    std::shared_ptr<detail::StreamCore> core_;
};

// ---------------------------------------------------------------------------
// Device
// ---------------------------------------------------------------------------

using StateHandler = std::function<void(State)>;
// The text lives only during the call (it may hold NUL bytes).
using MessageHandler = std::function<void(std::string_view)>;

struct LoginOptions {
    std::string ip = "127.0.0.1";  // dotted IPv4 address, at most 31 characters
    int port = 8000;               // the device's command port
    // How long login may take before the notification channel must be
    // connected; when it is not, login fails with NotConnected. Zero accepts
    // a device whose channel is not (yet) connected.
    std::chrono::milliseconds timeout{3000};
    StateHandler on_state;      // optional; on the notification thread
    MessageHandler on_message;  // optional; once during login, then every notification (heartbeat answers too)
};

// One login. Device::login logs in; the destructor (or close()) stops the
// Device's streams and logs out. Move-only.
class Device {
public:
    static Result<Device> login(const LoginOptions& options)
    {
        const char* call = "net_kiv_login";
        if (options.ip.empty() || options.ip.size() >= sizeof(net_kiv_login_info{}.ip) ||
            options.ip.find('\0') != std::string::npos)
            return detail::make_error(Errc::NotComposed, 0, call, "the address must have 1 to 31 characters");
        auto core =
            std::make_shared<detail::DeviceCore>(options.ip, options.port, options.on_state, options.on_message);
        if (!core->library.ok()) return detail::make_error(Errc::NoLibrary, 0, "net_kiv_sdk_init");

        const auto deadline = std::chrono::steady_clock::now() + options.timeout;
        net_kiv_login_info info{};
        options.ip.copy(info.ip, options.ip.size());
        info.port = options.port;
        info.user_data = core.get();
        info.status_cb = &detail::DeviceCore::status_trampoline;
        info.message_cb = &detail::DeviceCore::message_trampoline;
        core->handle = net_kiv_login(info);
        const std::string where = options.ip + ":" + std::to_string(options.port);
        if (!core->handle) return detail::make_error(Errc::NoDevice, 0, call, where);

        Device device(std::move(core));
        if (options.timeout.count() > 0) {
            while (!device.connected() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!device.connected()) return detail::make_error(Errc::NotConnected, 0, call, where);
        }
        return Result<Device>(std::move(device));
    }

    static Result<Device> login(std::string ip, int port, StateHandler on_state = {}, MessageHandler on_message = {})
    {
        LoginOptions options;
        options.ip = std::move(ip);
        options.port = port;
        options.on_state = std::move(on_state);
        options.on_message = std::move(on_message);
        return login(options);
    }

    Device(Device&&) noexcept = default;
    Device& operator=(Device&& other) noexcept
    {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() { close(); }

    // Stops every stream of this Device, then logs out (the state handler
    // sees Stopped meanwhile). Idempotent.
    void close()
    {
        if (core_) core_->close();
    }

    bool is_open() const { return core_ && core_->handle; }
    bool connected() const { return state() == State::Connected; }
    State state() const { return core_ ? static_cast<State>(core_->state.load()) : State::Stopped; }
    const std::string& ip() const
    {
        static const std::string none;
        return core_ ? core_->ip : none;
    }
    int port() const { return core_ ? core_->port : 0; }
    // The C handle, for calls this layer does not wrap; null once closed.
    net_kiv_handle* native_handle() const { return core_ ? core_->handle : nullptr; }

    DeviceHealth health() const
    {
        DeviceHealth h;
        if (!core_) {
            h.state = State::Stopped;
            return h;
        }
        const detail::DeviceCore& c = *core_;
        h.state = static_cast<State>(c.state.load());
        h.connections = c.connections.load(std::memory_order_relaxed);
        h.reconnections = h.connections > 0 ? h.connections - 1 : 0;
        h.messages = c.messages.load(std::memory_order_relaxed);
        h.heartbeats = c.heartbeats.load(std::memory_order_relaxed);
        h.handler_errors = c.handler_errors.load(std::memory_order_relaxed);
        h.last_heartbeat = detail::to_time(c.last_heartbeat_ns.load(std::memory_order_relaxed));
        h.last_message = detail::to_time(c.last_message_ns.load(std::memory_order_relaxed));
        return h;
    }

    // --- settings -------------------------------------------------------
    Result<Network> get_network() const { return read<Network>(net_kiv_get_cfg_network, "net_kiv_get_cfg_network"); }
    Result<void> set_network(const Network& cfg) const
    {
        return write(net_kiv_set_cfg_network, cfg, "net_kiv_set_cfg_network");
    }
    Result<Smart> get_smart() const { return read<Smart>(net_kiv_get_cfg_smart, "net_kiv_get_cfg_smart"); }
    Result<void> set_smart(const Smart& cfg) const
    {
        return write(net_kiv_set_cfg_smart, cfg, "net_kiv_set_cfg_smart");
    }
    Result<Osd> get_osd() const { return read<Osd>(net_kiv_get_cfg_osd, "net_kiv_get_cfg_osd"); }
    Result<void> set_osd(const Osd& cfg) const { return write(net_kiv_set_cfg_osd, cfg, "net_kiv_set_cfg_osd"); }

    // --- calibration ----------------------------------------------------
    Result<Lens> get_lens(int camera) const
    {
        const char* call = "net_kiv_get_cfg_lens";
        if (!is_open()) return closed_error(call);
        Lens record{};
        return detail::read_result(net_kiv_get_cfg_lens(core_->handle, camera, &record), record, call);
    }
    Result<ImuInter> get_imu_inter() const
    {
        return read<ImuInter>(net_kiv_get_cfg_imu_inter, "net_kiv_get_cfg_imu_inter");
    }
    Result<Extrinsic> get_cam2imu() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_cam2imu, "net_kiv_get_cfg_cam2imu");
    }
    Result<Extrinsic> get_imu2cam() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_imu2cam, "net_kiv_get_cfg_imu2cam");
    }
    Result<Extrinsic> get_tof2imu() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_tof2imu, "net_kiv_get_cfg_tof2imu");
    }
    Result<Extrinsic> get_imu2tof() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_imu2tof, "net_kiv_get_cfg_imu2tof");
    }

    // --- commands -------------------------------------------------------
    // A matrix holding NaN or infinity is not sent (NotComposed).
    Result<void> relocate(const Extrinsic& matrix) const
    {
        const char* call = "net_kiv_relocation";
        if (!is_open()) return closed_error(call);
        for (const auto& row : matrix.matrix)
            for (float v : row)
                if (!std::isfinite(v))
                    return detail::make_error(Errc::NotComposed, 0, call, "the matrix is not finite");
        return detail::command_result(net_kiv_relocation(core_->handle, &matrix), call);
    }
    Result<void> add_key_frame() const { return command(net_kiv_add_key_frame, "net_kiv_add_key_frame"); }
    Result<void> save_key_frame() const { return command(net_kiv_save_key_frame, "net_kiv_save_key_frame"); }
    // An action outside Disable..Reset is not sent (NotComposed).
    Result<void> algorithm_control(int algorithm, Action action) const
    {
        const char* call = "net_kiv_algorithm_control";
        if (!is_open()) return closed_error(call);
        const int code = static_cast<int>(action);
        if (code < 0 || code > 3) return detail::make_error(Errc::NotComposed, 0, call, "no such action");
        return detail::command_result(net_kiv_algorithm_control(core_->handle, algorithm, code), call);
    }
    Result<void> system_reboot() const { return command(net_kiv_system_reboot, "net_kiv_system_reboot"); }
    Result<void> system_shutdown() const { return command(net_kiv_system_shutdown, "net_kiv_system_shutdown"); }

    // --- generic configuration -------------------------------------------
    // The reply body of a GET of `path`. The buffer starts at 4 KiB and grows
    // sixteenfold while the body fills it, up to `limit` bytes (TooLarge
    // beyond). The body is taken up to its last byte that is not NUL.
    // The device's status is not known here: an error page is a body too.
    Result<std::string> get_cfg(const std::string& path, std::size_t limit = kCfgReplyLimit) const
    {
        const char* call = "net_kiv_get_cfg";
        if (!is_open()) return closed_error(call);
        if (Result<void> checked = check_path(path, call); !checked) return checked.error();
        const std::size_t ceiling = limit < kCfgReplyLimit ? (limit ? limit : 1) : kCfgReplyLimit;
        std::size_t size = ceiling < 4096 ? ceiling : 4096;
        for (;;) {
            // One byte beyond what is asked for tells a body that fits from one that was cut.
            std::string buffer(size + 1, '\0');
            const int result = net_kiv_get_cfg(core_->handle, path.c_str(), &buffer[0], static_cast<int>(size + 1));
            if (result != 1) return detail::make_error(Errc::NoExchange, result, call, "or an empty body");
            if (buffer[size] == '\0') {
                buffer.resize(buffer.find_last_not_of('\0') + 1);
                return Result<std::string>(std::move(buffer));
            }
            if (size >= ceiling)
                return detail::make_error(Errc::TooLarge, result, call,
                                          "more than " + std::to_string(ceiling) + " bytes");
            size = size * 16 < ceiling ? size * 16 : ceiling;
        }
    }

    // PUT of the JSON `body` to `path`. DeviceStatus carries the errCode the
    // device answered; NoExchange also stands for a reply without errCode.
    Result<void> set_cfg(const std::string& path, std::string_view body) const
    {
        const char* call = "net_kiv_set_cfg";
        if (!is_open()) return closed_error(call);
        if (Result<void> checked = check_path(path, call); !checked) return checked;
        if (body.empty() || body.find('\0') != std::string_view::npos ||
            body.size() > static_cast<std::size_t>((std::numeric_limits<int>::max)()))
            return detail::make_error(Errc::NotComposed, 0, call, "the body must be non-empty text without NUL bytes");
        const std::string text(body);
        const int result = net_kiv_set_cfg(core_->handle, path.c_str(), text.c_str(), static_cast<int>(text.size()));
        if (result == 1) return {};
        if (result == 0) return detail::make_error(Errc::NoExchange, 0, call, "or a reply without errCode");
        return detail::make_error(Errc::DeviceStatus, result, call, "errCode");
    }

    // --- streams --------------------------------------------------------
    // Frames go to `handler` on the stream's thread.
    Result<Stream> open_stream(int channel, Stream::Handler handler)
    {
        if (!handler) return detail::make_error(Errc::NotComposed, 0, "net_kiv_stream_connect", "no handler");
        return open(channel, std::move(handler), 0);
    }
    // Frames wait in a queue for Stream::next().
    Result<Stream> open_stream(int channel, Queue queue) { return open(channel, {}, queue.capacity); }

private:
    explicit Device(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}

    static Error closed_error(const char* call) { return detail::make_error(Errc::Closed, 0, call, "no login"); }

    template <class Record>
    Result<Record> read(int(KIV_CALL* fn)(net_kiv_handle*, Record*), const char* call) const
    {
        if (!is_open()) return closed_error(call);
        Record record{};
        return detail::read_result(fn(core_->handle, &record), record, call);
    }

    template <class Record>
    Result<void> write(int(KIV_CALL* fn)(net_kiv_handle*, const Record*), const Record& record, const char* call) const
    {
        if (!is_open()) return closed_error(call);
        return detail::command_result(fn(core_->handle, &record), call);
    }

    Result<void> command(int(KIV_CALL* fn)(net_kiv_handle*), const char* call) const
    {
        if (!is_open()) return closed_error(call);
        return detail::command_result(fn(core_->handle), call);
    }

    // The library does not send a URL longer than kMaxUrlLength.
    Result<void> check_path(const std::string& path, const char* call) const
    {
        const std::size_t url = 7 + core_->ip.size() + 1 + std::to_string(core_->port).size() + path.size();
        if (path.empty() || path.find('\0') != std::string::npos || url > kMaxUrlLength)
            return detail::make_error(Errc::NotComposed, 0, call,
                                      "the path must be text and the URL at most 511 characters");
        return {};
    }

    Result<Stream> open(int channel, Stream::Handler handler, std::size_t capacity)
    {
        const char* call = "net_kiv_stream_connect";
        if (!core_) return closed_error(call);
        detail::DeviceCore& c = *core_;
        std::lock_guard<std::mutex> lock(c.streams_mutex);
        if (c.closed || !c.handle) return closed_error(call);
        std::size_t free_slot = kMaxStreamsPerDevice;
        for (std::size_t i = 0; i < kMaxStreamsPerDevice; ++i) {
            if (c.slot_owner[i] && c.slot_owner[i]->channel == channel)
                return detail::make_error(Errc::ChannelInUse, 0, call, "channel " + std::to_string(channel));
            if (!c.slot_owner[i] && free_slot == kMaxStreamsPerDevice) free_slot = i;
        }
        if (free_slot == kMaxStreamsPerDevice) return detail::make_error(Errc::TooManyStreams, 0, call);

        auto stream = std::make_shared<detail::StreamCore>(channel, std::move(handler), capacity);
        c.slot_owner[free_slot] = stream;
        c.slot_core[free_slot].store(stream.get(), std::memory_order_release);
        c.slot_channel[free_slot].store(channel, std::memory_order_release);
        stream->native = net_kiv_stream_connect(c.handle, channel, &detail::DeviceCore::frame_trampoline);
        if (!stream->native) {
            c.slot_channel[free_slot].store(detail::DeviceCore::kNoChannel, std::memory_order_release);
            c.slot_core[free_slot].store(nullptr, std::memory_order_release);
            c.slot_owner[free_slot].reset();
            return detail::make_error(Errc::StreamNotStarted, 0, call);
        }
        return Result<Stream>(Stream(core_, std::move(stream)));
    }

    std::shared_ptr<detail::DeviceCore> core_;
};

}  // namespace kiv

#endif  // KIV_KIV_HPP
