#include "view_server.h"

#include <arpa/inet.h>

#include <httplib.h>

#include "web_assets.h"

namespace kiv::cli::view {

namespace {

constexpr auto kEventWait = std::chrono::milliseconds(1000);

void reply_json(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& error)
{
    reply_json(res, status, {{"error", error}});
}

void reply_outcome(httplib::Response& res, const Outcome& outcome)
{
    if (outcome.status != 200) return reply_error(res, outcome.status, outcome.error);
    reply_json(res, 200, outcome.value.is_null() ? json{{"result", "ok"}} : outcome.value);
}

// A POST body as JSON; an empty body reads as an empty object.
bool request_json(const httplib::Request& req, httplib::Response& res, json& body)
{
    if (req.body.empty()) {
        body = json::object();
        return true;
    }
    body = json::parse(req.body, nullptr, false);
    if (!body.is_discarded()) return true;
    reply_error(res, 400, "the body is not JSON");
    return false;
}

// A page from anywhere else must not drive the device through the user's
// browser: a name other than an address in Host (DNS rebinding), another
// Origin than this server, or a POST that is no JSON (JSON from another
// origin needs a preflight, which this server never grants) is refused.
bool foreign(const httplib::Request& req, std::string& why)
{
    const std::string host = req.get_header_value("Host");
    const std::string name = host.substr(0, host.rfind(':'));
    in_addr address{};
    if (name != "localhost" && ::inet_pton(AF_INET, name.c_str(), &address) != 1) {
        why = "Host must be an IPv4 address or localhost";
        return true;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
        why = "requests from another origin are refused";
        return true;
    }
    if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        why = "a POST takes a body of Content-Type application/json";
        return true;
    }
    return false;
}

}  // namespace

bool parse_listen(const std::string& text, std::string& host, int& port)
{
    const size_t colon = text.rfind(':');
    const std::string host_part = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port_part = colon == std::string::npos ? text : text.substr(colon + 1);
    in_addr address{};
    if (::inet_pton(AF_INET, host_part.c_str(), &address) != 1) return false;
    if (port_part.empty() || port_part.size() > 5 || port_part.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int parsed = std::stoi(port_part);
    if (parsed > 65535) return false;
    host = host_part;
    port = parsed;
    return true;
}

ViewServer::ViewServer(LiveState& live, EventFeed& feed, ViewDevice& device)
    : live_(live), feed_(feed), device_(device), server_(std::make_unique<httplib::Server>())
{
    // Each page holds one thread for its events and the browser a few more
    // for its fetches; short keep-alive frees them soon after.
    server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server_->set_keep_alive_timeout(2);
    add_routes();
}

ViewServer::~ViewServer() { stop(); }

bool ViewServer::bind(const std::string& host, int port)
{
    port_ = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
    return port_ > 0;
}

void ViewServer::serve() { server_->listen_after_bind(); }

void ViewServer::stop()
{
    feed_.close();
    server_->stop();
}

void ViewServer::add_routes()
{
    server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        std::string why;
        if (!foreign(req, why)) return httplib::Server::HandlerResponse::Unhandled;
        reply_error(res, 403, why);
        return httplib::Server::HandlerResponse::Handled;
    });

    server_->Get("/api/snapshot",
                 [this](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, live_.snapshot()); });

    server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        json snapshot;
        std::shared_ptr<EventFeed::Listener> listener = live_.listen(snapshot);
        // The browser reconnects by itself a second after losing the feed.
        auto first = std::make_shared<std::string>("retry: 1000\n\n" + sse_event("snapshot", snapshot.dump()));
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [listener, first](size_t, httplib::DataSink& sink) {
                if (!first->empty()) {
                    std::string text = std::move(*first);
                    first->clear();
                    return sink.write(text.data(), text.size());
                }
                std::string event;
                if (listener->next(event, kEventWait)) return sink.write(event.data(), event.size());
                // A comment line now and then: writing is how a page that
                // went away is noticed.
                return sink.write(":\n\n", 3);
            },
            [this, listener](bool) { feed_.leave(listener); });
    });

    server_->Get(R"(/api/image/(\d{1,9}))", [this](const httplib::Request& req, httplib::Response& res) {
        const LiveChannel* channel = live_.channel(std::stoi(req.matches[1].str()));
        if (!channel) return reply_error(res, 404, "channel " + req.matches[1].str() + " is not viewed");
        const ChannelLayout::Kind kind = channel->layout().kind;
        if (kind != ChannelLayout::Kind::Grey && kind != ChannelLayout::Kind::Tof)
            return reply_error(
                res, 404,
                "channel " + req.matches[1].str() + " carries no image (" + layout_name(channel->layout()) + ")");
        ImageCopy image;
        if (!channel->image(image)) {
            res.status = 204;
            res.set_header("Cache-Control", "no-store");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Image-Width", std::to_string(image.shape.width));
        res.set_header("X-Image-Height", std::to_string(image.shape.height));
        res.set_header("X-Image-Bytes-Per-Pixel", std::to_string(image.shape.bytes_per_pixel));
        res.set_header("X-Image-Sequence", std::to_string(image.sequence));
        res.set_header("X-Image-Number", std::to_string(image.number));
        res.set_content(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size(),
                        "application/octet-stream");
    });

    server_->Post(R"(/api/settings/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        json fields;
        if (!request_json(req, res, fields)) return;
        const std::string record = req.matches[1].str();
        Outcome outcome = device_.write_settings(record, fields);
        if (outcome.status == 200) live_.set_settings(record, outcome.value);
        reply_outcome(res, outcome);
    });

    server_->Post(R"(/api/command/([\w-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        json arguments;
        if (!request_json(req, res, arguments)) return;
        reply_outcome(res, device_.command(req.matches[1].str(), arguments));
    });

    server_->Get(R"(/[\w./-]*)", [](const httplib::Request& req, httplib::Response& res) {
        const WebAsset* asset = find_web_asset(req.path);
        if (!asset) return reply_error(res, 404, "nothing at " + req.path);
        res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->content_type);
    });
}

}  // namespace kiv::cli::view
