// kiv.Device: one login, its calls, its streams and its messages.
#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "background.h"
#include "collectable.h"
#include "common.h"
#include "layout.h"
#include "record_class.h"
#include "records.h"
#include "streams.h"

namespace kiv::python {

namespace {

using Clock = std::chrono::steady_clock;

// What the Device's handlers share with it: the Python callables, the
// messages() hub (kiv/_messages.py) and the hardware-status text of the login.
struct Hub {
    std::shared_ptr<PyRef> on_state;
    std::shared_ptr<PyRef> on_message;
    HandlerReport state_report{"kiv.Device on_state handler"};
    HandlerReport message_report{"kiv.Device on_message handler"};
    // Set (GIL held) once the login is abandoned: no handler runs after it.
    std::atomic<bool> silenced{false};
    // The last state the notification thread reported was Connected; known
    // before the library's login returns, unlike the Device's own state.
    std::atomic<bool> channel_up{false};

    std::mutex mutex;
    std::shared_ptr<PyRef> sink;  // set with the GIL held, at most once
    bool stopped = false;
    bool have_status = false;
    std::string hardware_status;

    std::shared_ptr<PyRef> current_sink()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sink;
    }

    // The hub takes every later item; the end at once when the Device has
    // already stopped. GIL held.
    void attach(py::object hub)
    {
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sink) return;
            sink = std::make_shared<PyRef>(hub);
            ended = stopped;
        }
        if (ended) hub(py::none());
    }

    // Hands an item to the hub (None after the last state); what goes wrong
    // there is reported, not counted as a handler error.
    template <class Item>
    void publish(const std::shared_ptr<PyRef>& to, Item&& item)
    {
        if (!to || silenced) return;
        try {
            call_handler("kiv.Device.messages", [&] {
                if (*to) to->get()(item());
            });
        } catch (const HandlerFailed&) {}
    }

    void on_state_changed(kiv::State state)
    {
        channel_up = state == kiv::State::Connected;
        std::shared_ptr<PyRef> to;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state == kiv::State::Stopped) stopped = true;
            to = sink;
        }
        publish(to, [&] { return py::cast(state); });
        if (state == kiv::State::Stopped) publish(to, [] { return py::none(); });
        if (!on_state || silenced) return;
        call_handler(state_report, [&] {
            if (*on_state && !silenced) on_state->get()(py::cast(state));
        });
    }

    void on_text(std::string_view text)
    {
        bool first = false;
        std::shared_ptr<PyRef> to;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!have_status) {
                // The library hands over the hardware status first, during login.
                have_status = first = true;
                hardware_status.assign(text);
            }
            to = sink;
        }
        if (!first) publish(to, [&] { return decoded(text); });
        if (!on_message || silenced) return;
        call_handler(message_report, [&] {
            if (*on_message && !silenced) on_message->get()(decoded(text));
        });
    }

    // Undecodable bytes as U+FFFD.
    static py::object decoded(std::string_view text)
    {
        py::object body = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace"));
        if (!body) throw py::error_already_set();
        return body;
    }
};

// Lets device calls run side by side while close() waits for them to end
// and turns later calls away (the C++ layer's close must not overlap them).
class CallGate {
public:
    bool enter()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return false;
        ++calls_;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--calls_ == 0) idle_.notify_all();
    }
    // True for the first caller, once no call runs any more.
    bool close()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool first = !closing_;
        closing_ = true;
        idle_.wait(lock, [&] { return calls_ == 0; });
        return first;
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int calls_ = 0;
    bool closing_ = false;
};

class PyDevice;

// Every Device not yet collected, for the interpreter's exit.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<PyDevice>> devices;
    bool closed = false;  // the exit hook has run
};
Registry& registry()
{
    static Registry* r = new Registry;  // outlives every Device, also at exit
    return *r;
}

class PyDevice : public std::enable_shared_from_this<PyDevice> {
public:
    // Logs in only in log_in(), which kiv/_login.py runs on a thread of its own.
    PyDevice(const std::string& ip, int port, py::object on_state, py::object on_message, kiv::Layout layout)
        : hub_(std::make_shared<Hub>()), layout_(std::move(layout))
    {
        if (!on_state.is_none()) hub_->on_state = std::make_shared<PyRef>(std::move(on_state));
        if (!on_message.is_none()) hub_->on_message = std::make_shared<PyRef>(std::move(on_message));
        options_.ip = ip;
        options_.port = port;
        // kiv/_login.py waits for the notification channel itself, so that the
        // wait ends as soon as the login is abandoned.
        options_.timeout = std::chrono::milliseconds(0);
        std::shared_ptr<Hub> hub = hub_;
        options_.on_state = [hub](kiv::State state) { hub->on_state_changed(state); };
        options_.on_message = [hub](std::string_view text) { hub->on_text(text); };
        options_.layout = layout_;
    }

    // The library's login, GIL released; the Device is then closed by the
    // interpreter's exit hook unless it is closed before.
    void log_in()
    {
        kiv::Result<kiv::Device> result = unlocked([&] { return kiv::Device::login(options_); });
        device_.emplace(take(std::move(result)));
        enlist(shared_from_this());
    }

    // The notification channel did not connect in time (kiv/_login.py has
    // the login logged out); `returned`: whether the library's login had
    // returned by then.
    [[noreturn]] void not_connected(bool returned) const
    {
        std::string where = options_.ip + ":" + std::to_string(options_.port);
        if (!returned) where += "; the library's login had not returned";
        raise(kiv::Error{kiv::Errc::NotConnected, 0, "net_kiv_login", where});
    }

    bool channel_up() const { return hub_->channel_up; }
    // The device has answered the login's reads: the library hands over the
    // hardware status just before it starts to wait for the channel.
    bool answered() const
    {
        std::lock_guard<std::mutex> lock(hub_->mutex);
        return hub_->have_status;
    }

    // The login is abandoned (GIL held): no handler runs after this.
    void silence() { hub_->silenced = true; }

    ~PyDevice() { close(); }
    PyDevice(const PyDevice&) = delete;
    PyDevice& operator=(const PyDevice&) = delete;

    // Closes, then says what the handlers raised (once).
    void close()
    {
        bool first = false;
        {
            ReleaseIfHeld release;
            first = gate_.close();
            if (first && device_) device_->close();
        }
        if (first) say_handler_errors();
    }

    // Runs fn(device) with the GIL released; ClosedError once closed.
    template <class Fn>
    auto call(const char* name, Fn&& fn) -> decltype(fn(std::declval<kiv::Device&>()))
    {
        return unlocked([&]() -> decltype(fn(std::declval<kiv::Device&>())) {
            if (!gate_.enter()) raise(kiv::Error{kiv::Errc::Closed, 0, name, "the Device is closed"});
            struct Leave {
                CallGate& gate;
                ~Leave() { gate.leave(); }
            } leave{gate_};
            return fn(*device_);
        });
    }

    // channel: a number or a name of the Device's layout.
    std::shared_ptr<PyStream> stream(const py::object& channel_arg, std::size_t queue, py::object handler)
    {
        const int channel = channel_argument(layout_, channel_arg);
        std::shared_ptr<PyRef> callable;
        if (!handler.is_none()) {
            if (!PyCallable_Check(handler.ptr())) throw py::type_error("handler must be callable");
            callable = std::make_shared<PyRef>(std::move(handler));
        }
        if (queue == 0) throw py::value_error("queue must hold at least one frame");
        // Opening waits for the lock that a closing Device holds while it
        // joins the very threads handlers run on.
        if (in_handler()) throw py::value_error("a handler must not open a stream");
        // A handler's frames keep the channel layout the stream decodes with.
        auto frame_layout = std::make_shared<const kiv::ChannelLayout>(layout_.channel(channel));
        std::shared_ptr<HandlerReport> report;
        if (callable) report = std::make_shared<HandlerReport>("kiv.Stream frame handler");
        kiv::Stream stream = take(call("net_kiv_stream_connect", [&](kiv::Device& device) {
            return callable ? device.open_stream(channel, python_frame_handler(callable, frame_layout, report))
                            : device.open_stream(channel, kiv::Queue{queue});
        }));
        if (report) keep_report(channel, report);
        return std::make_shared<PyStream>(std::move(stream), std::move(callable), std::move(report));
    }

    py::object message_hub() const
    {
        std::shared_ptr<PyRef> sink = hub_->current_sink();
        return sink && *sink ? sink->get() : py::none();
    }
    void attach_message_hub(py::object hub) { hub_->attach(std::move(hub)); }

    // The garbage collector's view (collectable.h): the handlers and the
    // messages() hub are the Device's own references (the hub, which refers
    // to no Device, is left whole for the last items); a Device in a cycle is closed before the
    // cycle is broken, or on a thread of its own when the collection runs on
    // one of the library's threads (whose close would wait for itself).
    int visit_handlers(visitproc visit, void* arg) const
    {
        for (const auto* handler : {&hub_->on_state, &hub_->on_message, &hub_->sink})
            if (*handler) Py_VISIT((*handler)->ptr());
        return 0;
    }
    void drop_handlers()
    {
        for (auto* handler : {&hub_->on_state, &hub_->on_message})
            if (*handler) (*handler)->clear();
    }
    static void close_for_collection(const std::shared_ptr<PyDevice>& self)
    {
        if (!in_handler()) return self->close();
        // The cycle is broken before the close is done: the handlers go now.
        self->drop_handlers();
        if (!run_in_background([self] { self->close(); })) keep_for_ever(self);
    }

    const kiv::Device& native() const { return *device_; }
    const kiv::Layout& layout() const { return layout_; }
    std::string hardware_status() const
    {
        std::lock_guard<std::mutex> lock(hub_->mutex);
        return hub_->hardware_status;
    }

private:
    static void enlist(const std::shared_ptr<PyDevice>& device);

    // The Device's close closes its streams too, so it says what their
    // handlers raised, for those not closed (and said) before.
    void keep_report(int channel, std::shared_ptr<HandlerReport> report)
    {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        // A report held here alone belongs to a Stream already destroyed, whose close has said it.
        stream_reports_.erase(std::remove_if(stream_reports_.begin(), stream_reports_.end(),
                                             [](const auto& entry) { return entry.second.use_count() == 1; }),
                              stream_reports_.end());
        stream_reports_.emplace_back(channel, std::move(report));
    }

    void say_handler_errors()
    {
        const std::string owner = "of " + options_.ip + ":" + std::to_string(options_.port);
        hub_->state_report.say_once(owner);
        hub_->message_report.say_once(owner);
        std::vector<std::pair<int, std::shared_ptr<HandlerReport>>> reports;
        {
            std::lock_guard<std::mutex> lock(reports_mutex_);
            reports.swap(stream_reports_);
        }
        for (const auto& [channel, report] : reports) report->say_once(stream_handler_owner(channel));
    }

    std::shared_ptr<Hub> hub_;
    kiv::Layout layout_;  // the login's, as the C++ layer's Device has it
    kiv::LoginOptions options_;
    CallGate gate_;
    std::optional<kiv::Device> device_;
    std::mutex reports_mutex_;
    std::vector<std::pair<int, std::shared_ptr<HandlerReport>>> stream_reports_;
};

// The exit hook, after kiv/_login.py's has ended the logins under way: every
// Device is closed, and the closes left to background threads are waited for.
void close_every_device()
{
    std::vector<std::shared_ptr<PyDevice>> open;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.closed = true;
        for (auto& weak : r.devices)
            if (auto device = weak.lock()) open.push_back(std::move(device));
        r.devices.clear();
    }
    for (auto& device : open) device->close();
    unlocked([] { wait_for_background_work(); });
}

void PyDevice::enlist(const std::shared_ptr<PyDevice>& device)
{
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.closed) {
        // Logged in on another thread while the exit hook ran.
        lock.unlock();
        device->close();
        raise(kiv::Error{kiv::Errc::Closed, 0, "net_kiv_login", "the interpreter is exiting"});
    }
    r.devices.erase(std::remove_if(r.devices.begin(), r.devices.end(), [](auto& w) { return w.expired(); }),
                    r.devices.end());
    r.devices.push_back(device);
}

// Device(...) of kiv/_login.py, before the login; the layout is resolved
// here, so that a bad layout file fails before anything is sent.
std::shared_ptr<PyDevice> make_device(const std::string& ip, int port, py::object on_state, py::object on_message,
                                      const py::object& layout)
{
    for (const py::object* handler : {&on_state, &on_message})
        if (!handler->is_none() && !PyCallable_Check(handler->ptr())) throw py::type_error("handlers must be callable");
    kiv::Layout resolved = layout_argument(layout);
    return std::make_shared<PyDevice>(ip, port, std::move(on_state), std::move(on_message), std::move(resolved));
}

py::str decode_text(const std::string& text)
{
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

}  // namespace

void register_device(py::module_& m)
{
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_every_device));

    RecordClass<kiv::DeviceHealth>(m, "DeviceHealth", "A device's counters at one moment.")
        .computed(
            "state", [](const kiv::DeviceHealth& h) { return py::cast(h.state); },
            "The last connection state the notification channel reported (kiv.State).")
        .computed(
            "connections", [](const kiv::DeviceHealth& h) { return py::int_(h.connections); },
            "Times the notification channel connected.")
        .computed(
            "reconnections", [](const kiv::DeviceHealth& h) { return py::int_(h.reconnections); },
            "Connections after the first (the library reconnects a lost channel).")
        .computed(
            "messages", [](const kiv::DeviceHealth& h) { return py::int_(h.messages); },
            "Notification messages received, heartbeat answers not counted.")
        .computed(
            "heartbeats", [](const kiv::DeviceHealth& h) { return py::int_(h.heartbeats); },
            "Heartbeat answers received.")
        .computed(
            "handler_errors", [](const kiv::DeviceHealth& h) { return py::int_(h.handler_errors); },
            "Exceptions the on_state and on_message handlers raised.")
        .computed(
            "last_heartbeat", [](const kiv::DeviceHealth& h) { return monotonic(h.last_heartbeat); },
            "When the last heartbeat answer arrived, in time.monotonic() seconds; None before the first.")
        .computed(
            "last_message", [](const kiv::DeviceHealth& h) { return monotonic(h.last_message); },
            "When the last other message arrived, in time.monotonic() seconds; None before the first.")
        .finish();

    using D = kiv::Device&;
    py::class_<PyDevice, std::shared_ptr<PyDevice>>(
        m, "Device", collectable<PyDevice>(),
        "Device(ip, port=8000, timeout_ms=3000, on_state=None, on_message=None, layout=None): logs in; close() "
        "or the end of a with block closes its streams and logs out. layout: a kiv.Layout or the path of a layout "
        "file; None takes the file KIV_LAYOUT names, else the documented table.\n\n"
        "on_state(kiv.State) and on_message(str) run on the notification thread with the GIL held; "
        "on_message first sees the hardware status during login. The first exception each raises goes to "
        "sys.unraisablehook; all are counted in health().handler_errors, and close() says how many there were.")
        .def(py::init(&make_device), py::arg("ip"), py::arg("port"), py::arg("on_state"), py::arg("on_message"),
             py::arg("layout"))
        .def("_log_in", &PyDevice::log_in)
        .def("_not_connected", &PyDevice::not_connected, py::arg("returned"))
        .def_property_readonly("_channel_up", &PyDevice::channel_up)
        .def_property_readonly("_answered", &PyDevice::answered)
        .def("_silence", &PyDevice::silence)
        .def(
            "close",
            [](PyDevice& d) {
                if (in_handler()) throw py::value_error("a handler must not close a device");
                d.close();
            },
            "Closes every stream of the Device, then logs out. Idempotent.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](PyDevice& d, py::args) {
                 if (!in_handler()) d.close();
                 return false;
             })
        .def_property_readonly(
            "ip", [](const PyDevice& d) { return d.native().ip(); }, "The dotted IPv4 address logged in to.")
        .def_property_readonly(
            "port", [](const PyDevice& d) { return d.native().port(); }, "The command port logged in to.")
        .def_property_readonly(
            "state", [](const PyDevice& d) { return d.native().state(); },
            "The last kiv.State the notification channel reported; STOPPED once closed.")
        .def_property_readonly(
            "connected", [](const PyDevice& d) { return d.native().connected(); },
            "Whether the notification channel is connected now (state is CONNECTED).")
        .def_property_readonly(
            "is_open", [](const PyDevice& d) { return d.native().is_open(); },
            "Whether the login is held: False once closed.")
        .def_property_readonly(
            "layout", [](const PyDevice& d) { return d.layout(); },
            "The kiv.Layout the Device decodes its frames with (a copy).")
        .def_property_readonly(
            "hardware_status", [](const PyDevice& d) { return decode_text(d.hardware_status()); },
            "The hardware-status text the device gave at login.")
        .def(
            "health", [](const PyDevice& d) { return d.native().health(); },
            "The login's counters now, as a kiv.DeviceHealth.")
        .def("__repr__",
             [](const PyDevice& d) {
                 return "<kiv.Device " + d.native().ip() + ":" + std::to_string(d.native().port()) + " " +
                        (d.native().is_open() ? kiv::to_string(d.native().state()) : "closed") + ">";
             })
        // settings
        .def(
            "get_network",
            [](PyDevice& d) { return take(d.call("net_kiv_get_cfg_network", [](D x) { return x.get_network(); })); },
            "Reads /System/network as a kiv.Network.")
        .def(
            "set_network",
            [](PyDevice& d, const kiv::Network& r, bool force) {
                check(d.call("net_kiv_set_cfg_network",
                             [&](D x) { return force ? x.set_network(r, kiv::unchecked) : x.set_network(r); }));
            },
            py::arg("network"), py::arg("force") = false,
            "Writes the network record. One that would cut the device off (a malformed address, a mask that is "
            "not contiguous, a gateway outside the subnet, a bad MAC address or port, the command and "
            "notification ports alike) raises NotComposedError, a ValueError naming the field, and nothing is "
            "sent; force=True writes it unchecked, for a device whose rules differ.")
        .def(
            "get_smart",
            [](PyDevice& d) { return take(d.call("net_kiv_get_cfg_smart", [](D x) { return x.get_smart(); })); },
            "Reads /Config/smart, the data switches, as a kiv.Smart.")
        .def(
            "set_smart",
            [](PyDevice& d, const kiv::Smart& r) {
                check(d.call("net_kiv_set_cfg_smart", [&](D x) { return x.set_smart(r); }));
            },
            py::arg("smart"), "Writes the data switches (/Config/smart).")
        .def(
            "get_osd", [](PyDevice& d) { return take(d.call("net_kiv_get_cfg_osd", [](D x) { return x.get_osd(); })); },
            "Reads /Config/osd, the on-screen display settings, as a kiv.Osd.")
        .def(
            "set_osd",
            [](PyDevice& d, const kiv::Osd& r) {
                check(d.call("net_kiv_set_cfg_osd", [&](D x) { return x.set_osd(r); }));
            },
            py::arg("osd"), "Writes the on-screen display settings (/Config/osd).")
        // calibration
        .def(
            "get_lens",
            [](PyDevice& d, int camera) {
                return take(d.call("net_kiv_get_cfg_lens", [&](D x) { return x.get_lens(camera); }));
            },
            py::arg("camera"), "Reads /Config/lens?Camera=N, the intrinsics of camera N, as a kiv.Lens.")
        .def(
            "get_imu_inter",
            [](PyDevice& d) {
                return take(d.call("net_kiv_get_cfg_imu_inter", [](D x) { return x.get_imu_inter(); }));
            },
            "Reads /Config/imuInter, the IMU noise terms, as a kiv.ImuInter.")
        .def(
            "get_cam2imu",
            [](PyDevice& d) {
                return to_matrix(take(d.call("net_kiv_get_cfg_cam2imu", [](D x) { return x.get_cam2imu(); })));
            },
            "The camera-to-IMU transform as a (3, 4) float32 array [R|t].")
        .def(
            "get_imu2cam",
            [](PyDevice& d) {
                return to_matrix(take(d.call("net_kiv_get_cfg_imu2cam", [](D x) { return x.get_imu2cam(); })));
            },
            "The IMU-to-camera transform as a (3, 4) float32 array [R|t].")
        .def(
            "get_tof2imu",
            [](PyDevice& d) {
                return to_matrix(take(d.call("net_kiv_get_cfg_tof2imu", [](D x) { return x.get_tof2imu(); })));
            },
            "The time-of-flight-camera-to-IMU transform as a (3, 4) float32 array [R|t].")
        .def(
            "get_imu2tof",
            [](PyDevice& d) {
                return to_matrix(take(d.call("net_kiv_get_cfg_imu2tof", [](D x) { return x.get_imu2tof(); })));
            },
            "The IMU-to-time-of-flight-camera transform as a (3, 4) float32 array [R|t].")
        // commands
        .def(
            "relocate",
            [](PyDevice& d, py::object matrix) {
                const kiv::Extrinsic record = from_matrix(matrix);
                check(d.call("net_kiv_relocation", [&](D x) { return x.relocate(record); }));
            },
            py::arg("matrix"), "Relocates with any 3x4 array-like of numbers; NaN or infinity is not sent.")
        .def(
            "add_key_frame",
            [](PyDevice& d) { check(d.call("net_kiv_add_key_frame", [](D x) { return x.add_key_frame(); })); },
            "Asks the device to add a key frame.")
        .def(
            "save_key_frame",
            [](PyDevice& d) { check(d.call("net_kiv_save_key_frame", [](D x) { return x.save_key_frame(); })); },
            "Asks the device to save its key frames.")
        // Actions by name and bodies of any JSON value: kiv/_device.py.
        .def(
            "algorithm_control",
            [](PyDevice& d, int algorithm, int action) {
                const auto a = static_cast<kiv::Action>(action);
                check(d.call("net_kiv_algorithm_control", [&](D x) { return x.algorithm_control(algorithm, a); }));
            },
            py::arg("algorithm"), py::arg("action"))
        .def(
            "system_reboot",
            [](PyDevice& d) { check(d.call("net_kiv_system_reboot", [](D x) { return x.system_reboot(); })); },
            "Reboots the device.")
        .def(
            "system_shutdown",
            [](PyDevice& d) { check(d.call("net_kiv_system_shutdown", [](D x) { return x.system_shutdown(); })); },
            "Shuts the device down.")
        // generic configuration
        .def(
            "get_cfg",
            [](PyDevice& d, const std::string& path, std::size_t limit) {
                return decode_text(take(d.call("net_kiv_get_cfg", [&](D x) { return x.get_cfg(path, limit); })));
            },
            py::arg("path"), py::arg("limit") = kiv::kCfgReplyLimit,
            "The reply body of a GET of path as text (undecodable bytes as surrogate escapes).")
        .def(
            "set_cfg",
            [](PyDevice& d, const std::string& path, const std::string& body) {
                check(d.call("net_kiv_set_cfg", [&](D x) { return x.set_cfg(path, body); }));
            },
            py::arg("path"), py::arg("body"))
        // streams and messages
        .def("stream", &PyDevice::stream, py::arg("channel"), py::arg("queue") = 256, py::arg("handler") = py::none(),
             "Opens a channel, given by number or by a name of the Device's layout ('grey'). Frames wait in a queue of "
             "`queue` frames (the oldest is dropped and counted when it "
             "is full), or go to handler(frame) on the stream's thread with the GIL held.")
        // Device.messages() itself is kiv/_messages.py.
        .def("_message_hub", &PyDevice::message_hub)
        .def("_attach_message_hub", &PyDevice::attach_message_hub, py::arg("hub"));
}

}  // namespace kiv::python
