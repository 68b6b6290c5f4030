/// @file
/// kiv/device.hpp: kiv::Device, one login to a device: its settings,
/// calibration, commands and generic configuration access, and the streams
/// it opens. Device::login is the only way to make one.
#ifndef KIV_DEVICE_HPP
#define KIV_DEVICE_HPP

#include <kiv/detail/language.hpp>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <kiv/detail/clock.hpp>
#include <kiv/detail/device_core.hpp>
#include <kiv/detail/export_result.hpp>
#include <kiv/detail/refusal.hpp>
#include <kiv/detail/resolve.hpp>
#include <kiv/detail/stream_core.hpp>
#include <kiv/detail/trampolines.hpp>
#include <kiv/frame.hpp>
#include <kiv/health.hpp>
#include <kiv/layout.hpp>
#include <kiv/limits.hpp>
#include <kiv/network_check.hpp>
#include <kiv/records.hpp>
#include <kiv/result.hpp>
#include <kiv/stream.hpp>
#include <kiv_sdk.h>

namespace kiv {

/// Called with each connection state, on the notification thread.
using StateHandler = std::function<void(State)>;
/// The text lives only during the call (it may hold NUL bytes).
using MessageHandler = std::function<void(std::string_view)>;

/// What Device::login needs: the address, handlers and the layout.
struct LoginOptions {
    std::string ip = "127.0.0.1";  ///< dotted IPv4 address, at most 31 characters
    int port = 8000;               ///< the device's command port
    /// How long login may take before the notification channel must be
    /// connected; when it is not, login fails with NotConnected. Zero accepts
    /// a device whose channel is not (yet) connected.
    std::chrono::milliseconds timeout{3000};
    StateHandler on_state;      ///< optional; on the notification thread
    MessageHandler on_message;  ///< optional; once during login, then every notification (heartbeat answers too)
    /// What each channel's payload holds; empty: Layout::from_environment()
    /// at login, which fails with BadLayout when KIV_LAYOUT names a bad file.
    std::optional<Layout> layout;
};

/// Asks Device::set_network to send a record without checking it.
struct Unchecked {
    /// Only explicitly: use kiv::unchecked.
    explicit Unchecked() = default;
};
/// Passed to Device::set_network to skip its check.
inline constexpr Unchecked unchecked{};

/// One login. Device::login logs in; the destructor (or close()) stops the
/// Device's streams and logs out. Move-only.
class Device {
public:
    /// Logs in and, unless `options.timeout` is zero, waits for the notification channel. Errors: NotComposed, UnknownHost, NoLibrary, NoDevice, NotConnected, BadLayout.
    static Result<Device> login(const LoginOptions& options)
    {
        const char* call = "net_kiv_login";
        const auto deadline = std::chrono::steady_clock::now() + options.timeout;
        Result<Layout> layout = options.layout ? Result<Layout>(*options.layout) : Layout::from_environment();
        if (!layout) return layout.error();
        Result<std::string> ip = login_address(options, call);
        if (!ip) return ip.error();
        auto core = std::make_shared<detail::DeviceCore>(*ip, options.port, options.on_state, options.on_message);
        if (!core->library.ok()) return detail::make_error(Errc::NoLibrary, 0, "net_kiv_sdk_init");

        net_kiv_login_info info{};
        ip->copy(info.ip, sizeof info.ip - 1);
        info.port = options.port;
        info.user_data = core.get();
        info.status_cb = &detail::status_trampoline;
        info.message_cb = &detail::message_trampoline;
        core->handle = net_kiv_login(info);
        const std::string where = *ip + ":" + std::to_string(options.port);
        if (!core->handle) return detail::make_error(Errc::NoDevice, 0, call, where);

        Device device(std::move(core), std::move(layout).value());
        if (options.timeout.count() > 0) {
            while (!device.connected() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!device.connected()) return detail::make_error(Errc::NotConnected, 0, call, where);
        }
        return Result<Device>(std::move(device));
    }

    /// login() with the address and the handlers, the other options as their defaults.
    static Result<Device> login(std::string ip, int port, StateHandler on_state = {}, MessageHandler on_message = {})
    {
        LoginOptions options;
        options.ip = std::move(ip);
        options.port = port;
        options.on_state = std::move(on_state);
        options.on_message = std::move(on_message);
        return login(options);
    }

    /// Takes over the login; `other` is left closed.
    Device(Device&&) noexcept = default;
    /// Closes this login, then takes over `other`'s.
    Device& operator=(Device&& other) noexcept
    {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
            layout_ = std::move(other.layout_);
        }
        return *this;
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    /// close().
    ~Device() { close(); }

    /// Stops every stream of this Device, then logs out (the state handler
    /// sees Stopped meanwhile). Idempotent.
    void close()
    {
        if (core_) core_->close();
    }

    /// Whether the login is held (not closed, not moved from).
    bool is_open() const { return core_ && core_->handle; }
    /// Whether the notification channel is connected now.
    bool connected() const { return state() == State::Connected; }
    /// The last state reported; Stopped once closed.
    State state() const { return core_ ? static_cast<State>(core_->state.load()) : State::Stopped; }
    /// The dotted address logged in to; empty once moved from.
    const std::string& ip() const
    {
        static const std::string none;
        return core_ ? core_->ip : none;
    }
    /// The command port logged in to.
    int port() const { return core_ ? core_->port : 0; }
    /// The C handle, for calls this layer does not wrap; null once closed.
    net_kiv_handle* native_handle() const { return core_ ? core_->handle : nullptr; }

    /// The login's counters now.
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
    /// Reads the network record.
    Result<Network> get_network() const { return read<Network>(net_kiv_get_cfg_network, "net_kiv_get_cfg_network"); }
    /// A record that would cut the device off (check_network) is not sent:
    /// NotComposed, with the field and the rule as the detail.
    Result<void> set_network(const Network& cfg) const
    {
        const char* call = "net_kiv_set_cfg_network";
        if (!is_open()) return closed_error(call);
        if (std::optional<NetworkFault> fault = check_network(cfg))
            return detail::make_error(Errc::NotComposed, 0, call, fault->message());
        return set_network(cfg, unchecked);
    }
    /// Sends the record as it is, for a device whose rules differ.
    Result<void> set_network(const Network& cfg, Unchecked) const
    {
        return write(net_kiv_set_cfg_network, cfg, "net_kiv_set_cfg_network");
    }
    /// Reads the data switches.
    Result<Smart> get_smart() const { return read<Smart>(net_kiv_get_cfg_smart, "net_kiv_get_cfg_smart"); }
    /// Writes the data switches.
    Result<void> set_smart(const Smart& cfg) const
    {
        return write(net_kiv_set_cfg_smart, cfg, "net_kiv_set_cfg_smart");
    }
    /// Reads the on-screen display settings.
    Result<Osd> get_osd() const { return read<Osd>(net_kiv_get_cfg_osd, "net_kiv_get_cfg_osd"); }
    /// Writes the on-screen display settings.
    Result<void> set_osd(const Osd& cfg) const { return write(net_kiv_set_cfg_osd, cfg, "net_kiv_set_cfg_osd"); }

    // --- calibration ----------------------------------------------------
    /// Reads the lens calibration of camera `camera`.
    Result<Lens> get_lens(int camera) const
    {
        const char* call = "net_kiv_get_cfg_lens";
        if (!is_open()) return closed_error(call);
        Lens record{};
        return detail::read_result(net_kiv_get_cfg_lens(core_->handle, camera, &record), record, call);
    }
    /// Reads the IMU noise terms.
    Result<ImuInter> get_imu_inter() const
    {
        return read<ImuInter>(net_kiv_get_cfg_imu_inter, "net_kiv_get_cfg_imu_inter");
    }
    /// Reads the camera-to-IMU transform.
    Result<Extrinsic> get_cam2imu() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_cam2imu, "net_kiv_get_cfg_cam2imu");
    }
    /// Reads the IMU-to-camera transform.
    Result<Extrinsic> get_imu2cam() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_imu2cam, "net_kiv_get_cfg_imu2cam");
    }
    /// Reads the time-of-flight-camera-to-IMU transform.
    Result<Extrinsic> get_tof2imu() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_tof2imu, "net_kiv_get_cfg_tof2imu");
    }
    /// Reads the IMU-to-time-of-flight-camera transform.
    Result<Extrinsic> get_imu2tof() const
    {
        return read<Extrinsic>(net_kiv_get_cfg_imu2tof, "net_kiv_get_cfg_imu2tof");
    }

    // --- commands -------------------------------------------------------
    /// A matrix holding NaN or infinity is not sent (NotComposed).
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
    /// Asks the device to add a key frame.
    Result<void> add_key_frame() const { return command(net_kiv_add_key_frame, "net_kiv_add_key_frame"); }
    /// Asks the device to save its key frames.
    Result<void> save_key_frame() const { return command(net_kiv_save_key_frame, "net_kiv_save_key_frame"); }
    /// An action outside Disable..Reset is not sent (NotComposed).
    Result<void> algorithm_control(int algorithm, Action action) const
    {
        const char* call = "net_kiv_algorithm_control";
        if (!is_open()) return closed_error(call);
        const int code = static_cast<int>(action);
        if (code < 0 || code > 3) return detail::make_error(Errc::NotComposed, 0, call, "no such action");
        return detail::command_result(net_kiv_algorithm_control(core_->handle, algorithm, code), call);
    }
    /// Reboots the device.
    Result<void> system_reboot() const { return command(net_kiv_system_reboot, "net_kiv_system_reboot"); }
    /// Shuts the device down.
    Result<void> system_shutdown() const { return command(net_kiv_system_shutdown, "net_kiv_system_shutdown"); }

    // --- generic configuration -------------------------------------------
    /// The reply body of a GET of `path`. The buffer starts at 4 KiB and grows
    /// sixteenfold while the body fills it, up to `limit` bytes (TooLarge
    /// beyond). The body is taken up to its last byte that is not NUL.
    /// The library does not hand over the HTTP status, so a refusal is told by
    /// its body: {"errCode":N} with N other than 200 is DeviceStatus with N,
    /// as set_cfg reports the errCode of its reply.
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
            if (result != 1) return detail::make_error(Errc::NoExchange, result, call);
            if (buffer[size] == '\0') {
                buffer.resize(buffer.find_last_not_of('\0') + 1);
                if (int code = 0; detail::refused_with(buffer, code))
                    return detail::make_error(Errc::DeviceStatus, code, call, path);
                return Result<std::string>(std::move(buffer));
            }
            if (size >= ceiling)
                return detail::make_error(Errc::TooLarge, result, call,
                                          "more than " + std::to_string(ceiling) + " bytes");
            size = size * 16 < ceiling ? size * 16 : ceiling;
        }
    }

    /// PUT of the JSON `body` to `path`. DeviceStatus carries the errCode the
    /// device answered; NoExchange also stands for a reply without errCode.
    /// The library hands over the errCode itself, so errCode 1 reads as
    /// success and errCode 0 as NoExchange.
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
        if (result == 0) return detail::make_error(Errc::NoExchange, 0, call);
        return detail::make_error(Errc::DeviceStatus, result, call);
    }

    // --- streams --------------------------------------------------------
    /// Frames go to `handler` on the stream's thread.
    Result<Stream> open_stream(int channel, Stream::Handler handler)
    {
        if (!handler) return detail::make_error(Errc::NotComposed, 0, "net_kiv_stream_connect", "no handler");
        return open(channel, std::move(handler), 0);
    }
    /// Frames wait in a queue for Stream::next().
    Result<Stream> open_stream(int channel, Queue queue) { return open(channel, {}, queue.capacity); }

private:
    Device(std::shared_ptr<detail::DeviceCore> core, Layout layout)
        : core_(std::move(core)), layout_(std::make_shared<const Layout>(std::move(layout)))
    {}

    static Error closed_error(const char* call) { return detail::make_error(Errc::Closed, 0, call, "no login"); }

    // The dotted address the library is given: the host's name resolved, the
    // port checked, nothing sent before.
    static Result<std::string> login_address(const LoginOptions& options, const char* call)
    {
        if (options.ip.empty() || options.ip.find('\0') != std::string::npos)
            return detail::make_error(Errc::NotComposed, 0, call, "the address must be text without NUL bytes");
        if (options.port < 1 || options.port > 65535)
            return detail::make_error(Errc::NotComposed, 0, call,
                                      "the port must be 1 to 65535, not " + std::to_string(options.port));
        return detail::resolve_ipv4(options.ip, call);
    }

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
            const detail::StreamCore* owner = c.slots.owner(i);
            if (owner && owner->channel == channel)
                return detail::make_error(Errc::ChannelInUse, 0, call, "channel " + std::to_string(channel));
            if (!owner && free_slot == kMaxStreamsPerDevice) free_slot = i;
        }
        if (free_slot == kMaxStreamsPerDevice) return detail::make_error(Errc::TooManyStreams, 0, call);

        auto stream = std::make_shared<detail::StreamCore>(
            channel, std::move(handler), capacity, std::make_shared<const ChannelLayout>(layout_->channel(channel)));
        c.slots.publish(free_slot, stream, channel);
        stream->native = net_kiv_stream_connect(c.handle, channel, &detail::frame_trampoline);
        if (!stream->native) {
            c.slots.withdraw(free_slot);
            c.slots.release(free_slot);
            return detail::make_error(Errc::StreamNotStarted, 0, call);
        }
        return Result<Stream>(Stream(core_, std::move(stream)));
    }

    std::shared_ptr<detail::DeviceCore> core_;
    std::shared_ptr<const Layout> layout_;
};

}  // namespace kiv

#endif  // KIV_DEVICE_HPP
