/*
 * Carries the page's requests to one logged-in device and feeds what the device sends into the
 * LiveState. open() wires states and messages to live_ and keeps the device; reads turn each
 * record into JSON, and a settings write goes through update(): read, change, approve, write, read
 * back. set_streaming() opens a stream for each viewed channel, whose frames go to live_ and then
 * to the tap. Reads, writes and commands use device_ without testing it, so they need a successful
 * open() first and no close() until they are done. streams_mutex_ guards streams_ and streaming_.
 */
#include "view_device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "streaming/stream_checks.h"

namespace kiv::cli::view {

namespace {

// A failed read leaves null in the record's place and a line in `problems`, so one unreadable
// record does not cost the page the others.
template <typename Record>
json reading(const kiv::Result<Record>& result, const std::string& name, json& problems)
{
    if (result) return to_json(*result);
    problems.push_back(name + ": " + result.error().message());
    return nullptr;
}

// Values from the page as the text `kiv set` takes after "field=".
bool field_pairs(const json& fields, std::vector<std::string>& pairs, std::string& error)
{
    // An empty object is refused here as well, so update() returns 400 before it has asked the
    // device for anything.
    if (!fields.is_object() || fields.empty()) {
        error = "expected a JSON object of fields and their new values";
        return false;
    }
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const json& value = it.value();
        // Strings are taken raw because dump() would put quotes around them; the integer 5 becomes
        // "field=5" through dump(). Booleans, fractions, null and nested values are refused.
        if (value.is_string())
            pairs.push_back(it.key() + "=" + value.get<std::string>());
        else if (value.is_number_integer())
            pairs.push_back(it.key() + "=" + value.dump());
        else {
            error = "field " + it.key() + ": expected a string or an integer";
            return false;
        }
    }
    return true;
}

// The id goes into the device's path as a 32-bit number; a larger one
// would wrap to another algorithm, a negative one names none.
bool algorithm_id(const json& id, int32_t& number)
{
    // The parser stores non-negative integers as unsigned, so the range is tested on the unsigned
    // value before narrowing: 2147483647 passes, 2147483648 does not. The caller has already
    // checked that `id` is an integer.
    if (id.is_number_unsigned()) {
        if (id.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return false;
        number = static_cast<int32_t>(id.get<uint64_t>());
        return true;
    }
    // Signed integers come here, in parsed text the negative ones such as -1. The upper bound
    // still matters for a signed value built in code.
    const int64_t value = id.get<int64_t>();
    if (value < 0 || value > INT32_MAX) return false;
    number = static_cast<int32_t>(value);
    return true;
}

Outcome device_failure(const kiv::Error& error) { return {502, error.message(), nullptr}; }

// Whether a record may be written over the one the device holds: nothing
// when it may, else the answer for the page.
template <typename Record>
using Approval = std::function<std::optional<Outcome>(const Record& before, const Record& after)>;

// Only write() changes the device, and every refusal returns before it: bad fields or values with
// 400, a failed first read with 502, then whatever `approve` answers. A 502 can also come from the
// read after the write, so it does not prove that the record was left alone.
template <typename Record, typename Read, typename Write>
Outcome update(const json& fields, Read read, Write write, const Approval<Record>& approve = {})
{
    std::vector<std::string> pairs;
    std::string error;
    if (!field_pairs(fields, pairs, error)) return {400, error, nullptr};
    kiv::Result<Record> current = read();
    if (!current) return device_failure(current.error());
    // Changed as a copy, so that *current still holds the device's record for `approve` to compare
    // with.
    Record record = *current;
    if (!assign(record, pairs, error)) return {400, error, nullptr};
    // A default-constructed Approval is empty and tests false; records without a rule go straight
    // on to the write.
    if (approve)
        if (std::optional<Outcome> refused = approve(*current, record)) return std::move(*refused);
    if (kiv::Result<void> written = write(record); !written) return device_failure(written.error());
    // The page gets what the device now holds, which need not be what it was asked to store.
    kiv::Result<Record> back = read();
    if (!back) return device_failure(back.error());
    return {200, {}, to_json(*back)};
}

// A record that would cut the device off is refused naming its field; one
// that moves the device waits for the page to confirm, saying where the
// device will answer.
Approval<kiv::Network> network_approval(bool confirmed)
{
    // `confirmed` is captured by value because the function object outlives this call. The fault
    // check comes before the confirmation, so "confirm": true gets a move through but not a record
    // that check_network() rejects.
    return [confirmed](const kiv::Network& before, const kiv::Network& after) -> std::optional<Outcome> {
        if (std::optional<kiv::NetworkFault> fault = kiv::check_network(after))
            return Outcome{422, fault->message() + "; nothing was written", nullptr, {{"field", fault->field}}};
        if (confirmed || !kiv::network_moves(before, after)) return std::nullopt;
        const std::string there = kiv::network_endpoint(after);
        return Outcome{
            409,
            "this moves the device: afterwards it answers at " + there +
                " only; send again with \"confirm\": true to write it",
            nullptr,
            {{"confirm", "Move the device? Afterwards it will answer at " + there + " only."}, {"answers_at", there}}};
    };
}

// Takes "confirm" out of the fields of a network write: whether the page
// has asked the user about a move.
bool take_confirmation(json& fields, std::string& error)
{
    // Anything but an object is left for field_pairs() to refuse with its own message.
    if (!fields.is_object() || !fields.contains("confirm")) return false;
    // A copy, since erasing the member would leave a reference to it dangling. The erase keeps
    // "confirm" from reaching assign() as if it were a field of the record; a body of only
    // {"confirm": true} is then empty and gets 400.
    const json confirm = fields["confirm"];
    fields.erase("confirm");
    if (!confirm.is_boolean()) error = "confirm: expected true or false";
    return confirm.is_boolean() && confirm.get<bool>();
}

}  // namespace

bool ViewDevice::open(const Target& target, std::string& error)
{
    LoginHandlers handlers;
    // Both handlers hold `this`, so the object must stay in place while the device is open;
    // copying is deleted and the destructor closes the device.
    handlers.on_state = [this](kiv::State state) { live_.on_state(static_cast<int32_t>(state)); };
    // The hardware-status text of the login is not a notification.
    handlers.on_message = [this](std::string_view text, bool during_login) {
        if (!during_login) live_.on_message(std::string(text));
    };
    // Unlike the other commands, the viewer waits for the notification
    // channel: the page shows it from the start.
    kiv::Result<Login> login = log_in(target, std::move(handlers), kiv::LoginOptions{}.timeout);
    if (!login) {
        error = login.error().message();
        return false;
    }
    // Kept for hardware_status_text(), which falls back on it when a later read fails.
    login_status_ = login->hardware_status;
    device_.emplace(std::move(login->device));
    return true;
}

void ViewDevice::close()
{
    // The streams were opened from the device, so they end before it does. A second close() finds
    // no streams and no device and does nothing, which lets the destructor call it after an
    // explicit one.
    set_streaming(false);
    if (device_) device_->close();
    device_.reset();
}

std::string ViewDevice::hardware_status_text()
{
    // A fresh read is preferred because temperatures and uptime move on; the login's text is as
    // old as the login.
    kiv::Result<std::string> text = device_->get_cfg("/System/hardware_status");
    if (text) return *text;
    return login_status_;
}

json ViewDevice::read_hardware_status()
{
    const std::string status = hardware_status_text();
    // With exceptions turned off a parse failure gives a discarded value, and the text is then
    // passed on as a plain string instead of being lost.
    const json parsed = json::parse(status, nullptr, false);
    return {{"time", now_millis()}, {"hardware_status", parsed.is_discarded() ? json(status) : parsed}};
}

json ViewDevice::read_device()
{
    json problems = json::array();
    json out = read_hardware_status();
    if (out["hardware_status"] == "") problems.push_back("hardware status: none came");

    const kiv::Device& d = *device_;
    // Braced lists are evaluated from left to right, so the records are read one after another and
    // `problems` lists failures in the order written here.
    out["settings"] = {{"network", reading(d.get_network(), "network", problems)},
                       {"smart", reading(d.get_smart(), "smart", problems)},
                       {"osd", reading(d.get_osd(), "osd", problems)}};
    out["calibration"] = {{"lens0", reading(d.get_lens(0), "lens0", problems)},
                          {"lens1", reading(d.get_lens(1), "lens1", problems)},
                          {"imu", reading(d.get_imu_inter(), "imu", problems)},
                          {"cam2imu", reading(d.get_cam2imu(), "cam2imu", problems)},
                          {"imu2cam", reading(d.get_imu2cam(), "imu2cam", problems)},
                          {"tof2imu", reading(d.get_tof2imu(), "tof2imu", problems)},
                          {"imu2tof", reading(d.get_imu2tof(), "imu2tof", problems)}};
    // Moved in last, because each reading() above may still append to it.
    out["problems"] = std::move(problems);
    return out;
}

DeviceMetadata ViewDevice::metadata(const Target& target)
{
    return device_metadata(*device_, hardware_status_text(), target);
}

recording::DeviceCalibration ViewDevice::calibration() { return device_calibration(*device_); }

Outcome ViewDevice::write_settings(const std::string& record, const json& fields)
{
    const kiv::Device& d = *device_;
    if (record == "network") {
        // `fields` is const, and "confirm" has to come out before the rest is treated as record
        // fields.
        json network_fields = fields;
        std::string error;
        const bool confirmed = take_confirmation(network_fields, error);
        if (!error.empty()) return {400, error, nullptr};
        return update<kiv::Network>(
            network_fields, [&d] { return d.get_network(); }, [&d](const kiv::Network& r) { return d.set_network(r); },
            network_approval(confirmed));
    }
    // These two records have no approval step and no "confirm": such a member would go to assign()
    // like any other field.
    if (record == "smart")
        return update<kiv::Smart>(
            fields, [&d] { return d.get_smart(); }, [&d](const kiv::Smart& r) { return d.set_smart(r); });
    if (record == "osd")
        return update<kiv::Osd>(
            fields, [&d] { return d.get_osd(); }, [&d](const kiv::Osd& r) { return d.set_osd(r); });
    return {404, "no settings record '" + record + "' (network, smart or osd)", nullptr};
}

Outcome ViewDevice::command(const std::string& name, const json& arguments)
{
    const kiv::Device& d = *device_;
    kiv::Result<void> result;
    if (name == "add-key-frame")
        result = d.add_key_frame();
    else if (name == "save-key-frame")
        result = d.save_key_frame();
    else if (name == "reboot")
        result = d.system_reboot();
    else if (name == "algorithm") {
        static const std::map<std::string, kiv::Action> actions{{"disable", kiv::Action::Disable},
                                                                {"enable", kiv::Action::Enable},
                                                                {"reboot", kiv::Action::Reboot},
                                                                {"reset", kiv::Action::Reset}};
        // value() throws on anything but an object, hence the test. A missing member becomes null,
        // which fails the type checks below and gives the usage message.
        const json id = arguments.is_object() ? arguments.value("id", json()) : json();
        const json action = arguments.is_object() ? arguments.value("action", json()) : json();
        // The order matters: is_string() has to hold before get<std::string>() is called, which
        // throws on other types. Once this passes, actions.at() below cannot fail.
        if (!id.is_number_integer() || !action.is_string() || !actions.count(action.get<std::string>()))
            return {400, "algorithm takes {\"id\": N, \"action\": \"enable|disable|reboot|reset\"}", nullptr};
        int32_t number = 0;
        if (!algorithm_id(id, number))
            return {400, "algorithm id " + id.dump() + " is out of range (0 to 2147483647)", nullptr};
        result = d.algorithm_control(number, actions.at(action.get<std::string>()));
    } else {
        return {404, "no command '" + name + "' (add-key-frame, save-key-frame, reboot, algorithm)", nullptr};
    }
    // Every branch that has not returned has set `result`, so one check serves all commands. The
    // empty Outcome means status 200 with a null value.
    if (!result) return device_failure(result.error());
    return {};
}

void ViewDevice::set_streaming(bool on)
{
    // Held while streams open and close. A frame callback must therefore not call set_streaming()
    // or streaming(): closing waits for the stream's thread, which would be waiting for this lock.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // A repeated request changes nothing. Since the flag is set even if some channels fail to
    // open, trying those again takes an off and then an on.
    if (on == streaming_ || !device_) return;
    streaming_ = on;
    if (!on) {
        // Each close waits for its stream's thread, which may sit in a frame.
        streams_.clear();
        return;
    }
    // Done before the first stream opens, so no frame of the new round can arrive ahead of the
    // restart.
    live_.restart_channels();
    for (int32_t channel : channels_) {
        // Runs on the stream's thread and reads tap_ without a lock, which is why the tap has to
        // be set beforehand.
        kiv::Result<kiv::Stream> stream = device_->open_stream(channel, [this](const kiv::FrameView& frame) {
            live_.on_frame(frame);
            if (tap_) tap_(frame);
        });
        // A channel that cannot be opened is reported and skipped; the others still stream.
        if (stream)
            streams_.push_back(std::move(*stream));
        else
            live_.on_problem("stream " + std::to_string(channel) + ": " + stream.error().message());
    }
}

bool ViewDevice::streaming() const
{
    // Waits while set_streaming() is opening or closing, so the answer is not from halfway through
    // a change.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    return streaming_;
}

}  // namespace kiv::cli::view
