/*
 * Decides what each command-port request does and what it answers. route_request tries the exact
 * paths first (settings, then the catalogue, then the extrinsics) and falls back to the prefixes
 * for algorithm commands and stored values, so a specific path has to be matched before the
 * general one that would also accept it. Handlers read or change the device state through the
 * RouteContext, and some pass the resulting events to its sink. Streams and power actions are only
 * noted in the RouteResult, and the caller carries them out.
 */
#include "http/endpoints.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace kiv::sim {
namespace {

HttpReply json_reply(const Json& body)
{
    HttpReply reply;
    reply.body = to_text(body);
    return reply;
}

RouteResult reply_with(HttpReply reply)
{
    RouteResult result;
    result.reply = std::move(reply);
    return result;
}

// The non-empty rejection is what makes the connection code count and log the request. A plain
// error reply such as not_found leaves it empty and passes without a warning.
RouteResult reject(const std::string& reason)
{
    RouteResult result;
    result.reply = error_code_reply(400);
    result.rejection = reason;
    return result;
}

RouteResult not_found() { return reply_with(error_code_reply(404)); }
RouteResult accepted() { return reply_with(error_code_reply(200)); }

// A body the host library always sends as JSON; refused when it is not.
RouteResult write_settings(const HttpRequest& request, const char* what,
                           const std::function<std::string(const Json&)>& write)
{
    if (request.body.empty()) return reject(std::string("PUT of ") + what + " without a body");
    auto body = parse_json(request.body);
    if (!body) return reject(std::string(what) + " body is not JSON");
    // The write callback reports failure as text, and an empty string means the settings were
    // taken.
    std::string error = write(*body);
    if (!error.empty()) return reject(error);
    return accepted();
}

// Reads "Name=N" from a query; false when the query has another form.
bool query_number(const std::string& query, const std::string& name, int* value)
{
    // The number must fill the rest of the query: "Channel=2" gives 2, but "Channel=2&x=1" fails
    // at the '&'. On failure the value is left unset.
    const std::string prefix = name + "=";
    return query.compare(0, prefix.size(), prefix) == 0 && parse_decimal_int(query.substr(prefix.size()), value);
}

double wave(double uptime, double period, double base, double amplitude)
{
    return std::round((base + amplitude * std::sin(uptime / period)) * 100.0) / 100.0;
}

Json hardware_status(RouteContext& ctx)
{
    // The counters are fetched once, so all the values below come from the same copy.
    Json counters = ctx.counters.to_json();
    const double up = ctx.uptime_seconds;
    return Json{
        {"device", "kiv-sim"},
        {"index", ctx.device_index},
        {"versions", {{"firmware", "2.0.16-sim"}, {"algorithm", "1.4.2"}, {"hardware", "B2"}}},
        {"uptime", std::round(up * 1000.0) / 1000.0},
        {"temperatures",
         {{"cpu", wave(up, 60, 47.0, 2.5)}, {"imu", wave(up, 90, 38.5, 1.0)}, {"tof", wave(up, 45, 41.0, 1.5)}}},
        {"activity", ctx.state.activity_json()},
        {"counters",
         {{"connections", counters["connections"]},
          {"badRequests", counters["bad_requests"]},
          {"heartbeatsReceived", counters["heartbeats_received"]},
          {"byeReceived", counters["bye_received"]},
          {"reboots", counters["reboots"]}}}};
}

// All 12 entries are checked and copied before the state is touched, so a bad entry leaves the
// pose as it was.
RouteResult relocation(const HttpRequest& request, RouteContext& ctx)
{
    if (request.body.empty()) return reject("relocation without a body");
    auto body = parse_json(request.body);
    if (!body || !body->is_array() || body->size() != 12)
        return reject("relocation body is not an array of 12 numbers");
    Matrix3x4 pose{};
    for (size_t i = 0; i < 12; ++i) {
        const Json& entry = (*body)[i];
        if (!entry.is_number() || !std::isfinite(entry.get<double>())) {
            return reject("relocation entry " + std::to_string(i) + " is not a finite number");
        }
        pose[i] = entry.get<double>();
    }
    ctx.events.emit(ctx.state.relocate(pose));
    return accepted();
}

// The order of the checks decides the answer. A path that does not parse is 404, then a wrong
// method, a body or a query is 400, and an unknown number is looked at last, so a GET for an
// unknown number gets 400. The caller has already matched the prefix that substr cuts off.
RouteResult algorithm(const HttpRequest& request, RouteContext& ctx)
{
    // "/Algorithm/<action>/<number>"
    const std::string rest = request.path().substr(std::string("/Algorithm/").size());
    size_t slash = rest.find('/');
    AlgorithmAction action;
    int number;
    if (slash == std::string::npos || !parse_algorithm_action(rest.substr(0, slash), &action) ||
        !parse_decimal_int(rest.substr(slash + 1), &number)) {
        return not_found();
    }
    if (request.method != "PUT") return reject(request.method + " of an algorithm command");
    if (!request.body.empty()) return reject("algorithm command with a body");
    if (!request.query().empty()) return reject("algorithm command with a query");
    if (!DeviceState::algorithm_exists(number)) return not_found();
    ctx.events.emit(ctx.state.algorithm_command(number, action, Clock::now()));
    return accepted();
}

// Only records the channel. The connection code sees a value of 0 or more and serves the stream in
// place of a reply.
RouteResult stream(const HttpRequest& request)
{
    if (request.method != "GET") return reject(request.method + " of a stream");
    int channel;
    if (!query_number(request.query(), "Channel", &channel) || channel < 0 || channel >= kChannelCount) {
        return not_found();
    }
    RouteResult result;
    result.stream_channel = channel;
    return result;
}

// Keeps values for paths without an endpoint of their own. The key is the whole target with its
// query, so "/Config/x?A=1" and "/Config/x?A=2" are separate entries, and a GET before the first
// PUT is 404.
RouteResult generic(const HttpRequest& request, RouteContext& ctx)
{
    if (request.method == "GET") {
        auto value = ctx.state.stored(request.target);
        return value ? reply_with(json_reply(*value)) : not_found();
    }
    if (request.body.empty()) return reject("PUT of " + request.target + " without a body");
    auto body = parse_json(request.body);
    // Unlike write_settings, this answers 400 without a rejection, so the request is not counted
    // or logged as refused.
    if (!body) return reply_with(error_code_reply(400));
    ctx.state.store(request.target, std::move(*body));
    return accepted();
}

using Handler = std::function<RouteResult(const HttpRequest&, RouteContext&)>;

// One fixed path with its checks. takes_body only permits a body, and a handler that needs one,
// such as relocation, tests for it itself.
struct Endpoint {
    const char* path;
    const char* method;  // the only method the path takes
    bool takes_body;
    bool takes_query;
    Handler handler;
};

// Only marks the action. The connection code performs it once the reply has been rendered.
RouteResult command(PowerAction action)
{
    RouteResult result = accepted();
    result.power = action;
    return result;
}

// Built on the first call and shared by all later ones. The handlers capture nothing and get the
// device through the context, so one table serves every device.
const std::vector<Endpoint>& catalogue()
{
    static const std::vector<Endpoint> endpoints = {
        {"/Smart/addKeyFrame", "PUT", false, false,
         [](const HttpRequest&, RouteContext& c) {
             c.events.emit(c.state.add_key_frame());
             return accepted();
         }},
        {"/Smart/saveKeyFrame", "PUT", false, false,
         [](const HttpRequest&, RouteContext& c) {
             c.events.emit(c.state.save_key_frames());
             return accepted();
         }},
        {"/Smart/relocation", "PUT", true, false, relocation},
        {"/System/reboot", "PUT", false, false,
         [](const HttpRequest&, RouteContext&) { return command(PowerAction::Reboot); }},
        {"/System/shutdown", "PUT", false, false,
         [](const HttpRequest&, RouteContext&) { return command(PowerAction::Shutdown); }},
        {"/System/hardware_status", "GET", false, false,
         [](const HttpRequest&, RouteContext& c) { return reply_with(json_reply(hardware_status(c))); }},
        {"/Config/lens", "GET", false, true,
         [](const HttpRequest& r, RouteContext& c) {
             int camera;
             // A missing or malformed camera number and a camera without lens data both end in
             // 404, not in a refusal.
             if (!query_number(r.query(), "Camera", &camera)) return not_found();
             auto lens = c.state.lens_json(camera);
             return lens ? reply_with(json_reply(*lens)) : not_found();
         }},
        {"/Config/imuInter", "GET", false, false,
         [](const HttpRequest&, RouteContext& c) { return reply_with(json_reply(c.state.imu_inter_json())); }},
    };
    return endpoints;
}

// A path that is read with GET and written with PUT. write returns an error text, empty on
// success, which write_settings turns into the reply.
struct SettingsEndpoint {
    const char* path;
    std::function<Json(RouteContext&)> read;
    std::function<std::string(RouteContext&, const Json&)> write;
};

const std::vector<SettingsEndpoint>& settings_endpoints()
{
    static const std::vector<SettingsEndpoint> endpoints = {
        {"/System/network", [](RouteContext& c) { return c.state.network_json(c.command_port, c.notification_port); },
         [](RouteContext& c, const Json& body) { return c.state.write_network(body); }},
        {"/Config/smart", [](RouteContext& c) { return c.state.smart_json(); },
         [](RouteContext& c, const Json& body) { return c.state.write_smart(body); }},
        {"/Config/osd", [](RouteContext& c) { return c.state.osd_json(); },
         [](RouteContext& c, const Json& body) { return c.state.write_osd(body); }},
    };
    return endpoints;
}

// These paths also begin with "/Config/", so without this test generic would treat them as stored
// values and accept a PUT.
bool is_extrinsic(const std::string& path)
{
    for (const char* name : {"/Config/cam2imu", "/Config/imu2cam", "/Config/tof2imu", "/Config/imu2tof"}) {
        if (path == name) return true;
    }
    return false;
}

}  // namespace

// Takes an optional '-' and one to ten digits, with no blanks or '+'. Ten digits cannot overflow
// long long, so the range test after the conversion is reliable: "2147483647" passes, "2147483648"
// and "-" do not.
bool parse_decimal_int(const std::string& text, int* value)
{
    size_t digits = text.size() - (text.size() > 0 && text[0] == '-' ? 1 : 0);
    if (digits == 0 || digits > 10) return false;
    for (size_t i = text.size() - digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int>(parsed);
    return true;
}

RouteResult route_request(const HttpRequest& request, RouteContext& ctx)
{
    const std::string path = request.path();
    // Looks for the mark itself because query() is empty both for "/Config/osd" and for
    // "/Config/osd?", and the second must be refused too.
    const bool has_query = request.target.find('?') != std::string::npos;
    if (request.method != "GET" && request.method != "PUT") return reject("method " + request.method);

    for (const SettingsEndpoint& endpoint : settings_endpoints()) {
        if (path != endpoint.path) continue;
        if (has_query) return reject("query on " + path);
        if (request.method == "GET") return reply_with(json_reply(endpoint.read(ctx)));
        // The callback captures by reference, which holds because write_settings calls it before
        // returning.
        return write_settings(request, endpoint.path, [&](const Json& body) { return endpoint.write(ctx, body); });
    }
    for (const Endpoint& endpoint : catalogue()) {
        if (path != endpoint.path) continue;
        if (request.method != endpoint.method) return reject(request.method + " of " + path);
        if (has_query && !endpoint.takes_query) return reject("query on " + path);
        // Only a PUT is tested for an unwanted body here.
        if (!endpoint.takes_body && request.method == "PUT" && !request.body.empty()) {
            return reject("PUT of " + path + " with a body");
        }
        return endpoint.handler(request, ctx);
    }
    if (is_extrinsic(path)) {
        if (request.method != "GET") return reject(request.method + " of " + path);
        if (has_query) return reject("query on " + path);
        // The dereference relies on extrinsic_json knowing each name that is_extrinsic accepts, so
        // a name added there must exist in the state as well.
        return reply_with(json_reply(*ctx.state.extrinsic_json(path.substr(std::string("/Config/").size()))));
    }
    if (path.compare(0, 11, "/Algorithm/") == 0) return algorithm(request, ctx);
    if (path == "/Stream") return stream(request);
    // Must stay behind the exact paths, since the prefix test would match "/System/reboot" or
    // "/Config/lens" too. The 8 is the length of either prefix.
    if (path.compare(0, 8, "/Config/") == 0 || path.compare(0, 8, "/System/") == 0) return generic(request, ctx);
    return not_found();
}

}  // namespace kiv::sim
