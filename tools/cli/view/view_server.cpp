/*
 * Routes the page's HTTP requests to the live state, the device, the recording or the playback,
 * and turns what they return into replies. The constructor used sets the mode: either device_ and
 * recording_ or playback_ is non-null, and the routes test those pointers. GETs and playback POSTs
 * are answered within handle(); POSTs for a device are queued on device_work_ and answered from
 * there through `respond`. An event feed is a reply with a FeedSource, which gives out the
 * snapshot first and the listener's events after it. stop() ends feed, device jobs and server in
 * that order.
 */
#include "view_server.h"

#include <arpa/inet.h>

#include "file_download.h"
#include "web_assets.h"

namespace kiv::cli::view {

namespace http = boost::beast::http;

namespace {

// Device requests that may wait behind the one running.
constexpr size_t kDeviceQueue = 8;

// "no-store" keeps the browser from answering a repeated request with an old state from its cache.
HttpReply json_reply(unsigned status, const json& body)
{
    HttpReply reply;
    reply.response.result(status);
    reply.response.set(http::field::cache_control, "no-store");
    reply.response.set(http::field::content_type, "application/json");
    reply.response.body() = body.dump();
    return reply;
}

HttpReply outcome_reply(const Outcome& outcome)
{
    // The details become members beside "error", as in {"error": ..., "field": ...} for a 422.
    // "error" is set last, so it wins over a detail of the same name.
    if (outcome.status != 200 && outcome.details.is_object()) {
        json body = outcome.details;
        body["error"] = outcome.error;
        return json_reply(static_cast<unsigned>(outcome.status), body);
    }
    if (outcome.status != 200) return error_reply(static_cast<unsigned>(outcome.status), outcome.error);
    // A command has no value to return, so its null becomes {"result": "ok"}; a settings write
    // returns the record.
    return json_reply(200, outcome.value.is_null() ? json{{"result", "ok"}} : outcome.value);
}

// The rest of `path` after `prefix` when it is 1..`longest` characters all
// in `allowed`; empty otherwise.
std::string path_part(const std::string& path, const std::string& prefix, const char* allowed, size_t longest)
{
    // Searching backwards from position 0 can match only there, which makes this a starts-with
    // test.
    if (path.rfind(prefix, 0) != 0) return {};
    const std::string rest = path.substr(prefix.size());
    // A slash is in none of the allowed sets, so the rest is a single path segment: with prefix
    // "/api/image/" and digits allowed, "/api/image/12" gives "12" and "/api/image/1/2" gives
    // nothing.
    if (rest.empty() || rest.size() > longest || rest.find_first_not_of(allowed) != std::string::npos) return {};
    return rest;
}

constexpr const char* kDigits = "0123456789";
// The recordings' names as the server makes them (page_recording.h).
constexpr const char* kFileName = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
constexpr const char* kWord = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
// Command names such as add-key-frame need the dash; the settings records do without it.
constexpr const char* kWordOrDash = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

// A page's feed: the snapshot it starts from, then every event published
// after it, with a comment line when nothing happened for a while.
class FeedSource : public StreamSource {
public:
    // Holds the feed by reference, so the feed must outlive every source made from it.
    FeedSource(EventFeed& feed, std::shared_ptr<EventFeed::Listener> listener, std::string first)
        : feed_(feed), listener_(std::move(listener)), first_(std::move(first))
    {}
    // Leaving is tied to the source's lifetime, so the listener is dropped from the feed however
    // the connection came to end.
    ~FeedSource() override { feed_.leave(listener_); }

    void on_arrival(std::function<void()> wake) override { listener_->on_arrival(std::move(wake)); }

    bool take(std::string& out, bool tick) override
    {
        // Goes out with the first take only; once cleared it adds nothing to later ones.
        out += first_;
        first_.clear();
        // Measured after the snapshot text, so only events count as news. On a tick without any, a
        // line starting with a colon is sent: browsers ignore it as a comment, but the connection
        // carries some traffic.
        const size_t before = out.size();
        const bool open = listener_->take_all(out);
        if (tick && out.size() == before) out += ":\n\n";
        return open;
    }

private:
    EventFeed& feed_;
    const std::shared_ptr<EventFeed::Listener> listener_;
    std::string first_;
};

}  // namespace

bool parse_listen(const std::string& text, std::string& host, int& port)
{
    const size_t colon = text.rfind(':');
    const std::string host_part = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port_part = colon == std::string::npos ? text : text.substr(colon + 1);
    in_addr address{};
    // Accepts numeric dotted addresses only, so a name such as "localhost" is refused and nothing
    // is looked up.
    if (::inet_pton(AF_INET, host_part.c_str(), &address) != 1) return false;
    // One to five digits without sign or space, so std::stoi cannot throw; its largest result is
    // 99999, which the next check cuts to 65535.
    if (port_part.empty() || port_part.size() > 5 || port_part.find_first_not_of(kDigits) != std::string::npos)
        return false;
    const int parsed = std::stoi(port_part);
    if (parsed > 65535) return false;
    // Both results are written after the last check, so a refused text leaves the caller's values
    // as they were.
    host = host_part;
    port = parsed;
    return true;
}

bool is_loopback(const std::string& host)
{
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// playback_ stays null, which is what marks the live mode for the routes.
ViewServer::ViewServer(LiveState& live, EventFeed& feed, ViewDevice& device, PageRecording& recording)
    : live_(live),
      feed_(feed),
      device_(&device),
      recording_(&recording),
      http_([this](const HttpRequest& request, HttpRespond respond) { handle(request, std::move(respond)); }),
      device_work_(kDeviceQueue)
{}

// The queue is built in this mode too, but post() answers playback requests before it would push
// to it.
ViewServer::ViewServer(LiveState& live, EventFeed& feed, Playback& playback)
    : live_(live),
      feed_(feed),
      playback_(&playback),
      http_([this](const HttpRequest& request, HttpRespond respond) { handle(request, std::move(respond)); }),
      device_work_(kDeviceQueue)
{}

// The destructor calls this as well, so it may run twice; whatever is added here has to bear a
// second call.
void ViewServer::stop()
{
    // Listeners end first, then the device's jobs, then the server; what
    // is left goes with them when this is destroyed.
    feed_.close();
    device_work_.stop();
    http_.stop();
}

void ViewServer::handle(const HttpRequest& request, HttpRespond respond)
{
    const std::string target(request.target());
    // Routes compare the path without its query: "/view.js?x=1" becomes "/view.js". Without a
    // question mark find() gives npos and substr() keeps the whole target.
    const std::string path = target.substr(0, target.find('?'));
    if (request.method() == http::verb::get) return respond(get(path));
    // `respond` is handed over because the answer may come later, from the device queue's thread.
    // What post() queues is its own copy, so `request` need not live that long.
    if (request.method() == http::verb::post) return post(path, request.body(), std::move(respond));
    HttpReply refused = error_reply(405, "GET and POST only");
    // A 405 has to name the methods that are allowed; HEAD is refused here like the rest.
    refused.response.set(http::field::allow, "GET, POST");
    respond(std::move(refused));
}

HttpReply ViewServer::get(const std::string& path)
{
    if (path == "/api/snapshot") return json_reply(200, live_.snapshot());
    if (path == "/api/events") return events();
    if (path == "/api/mode") return json_reply(200, {{"mode", playback_ ? "playback" : "live"}});
    // A route of the other mode fails its pointer test and falls through to the asset lookup,
    // which ends in the ordinary 404.
    if (path == "/api/recording" && recording_) return json_reply(200, recording_->status());
    if (path.rfind("/api/recording/download/", 0) == 0 && recording_)
        return download(path_part(path, "/api/recording/download/", kFileName, 128));
    if (path == "/api/playback" && playback_) return json_reply(200, playback_->status());
    if (path.rfind("/api/image/", 0) == 0) return image(path_part(path, "/api/image/", kDigits, 9));
    const WebAsset* asset = find_web_asset(path);
    if (!asset) return error_reply(404, "nothing at " + path);
    HttpReply reply;
    reply.response.set(http::field::content_type, asset->content_type);
    // Assigned with an explicit size, since an asset may contain zero bytes.
    reply.response.body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
    return reply;
}

HttpReply ViewServer::events()
{
    json snapshot;
    // Snapshot and listener come from one call, so that the events continue where the snapshot
    // ends. Taken separately, a change between the two could be missed or sent twice.
    std::shared_ptr<EventFeed::Listener> listener = live_.listen(snapshot);
    HttpReply reply;
    reply.response.set(http::field::content_type, "text/event-stream");
    reply.response.set(http::field::cache_control, "no-store");
    // The browser reconnects by itself a second after losing the feed.
    reply.stream = std::make_shared<FeedSource>(feed_, std::move(listener),
                                                "retry: 1000\n\n" + sse_event("snapshot", snapshot.dump()));
    return reply;
}

HttpReply ViewServer::image(const std::string& number)
{
    if (number.empty()) return error_reply(404, "no such channel");
    // path_part() let through at most nine digits, so the largest number is 999999999, which fits
    // an int and cannot make std::stoi throw.
    const LiveChannel* channel = live_.channel(std::stoi(number));
    if (!channel) return error_reply(404, "channel " + number + " is not viewed");
    const kiv::ChannelLayout& layout = channel->layout();
    if (layout.kind != kiv::ChannelKind::Image)
        return error_reply(404, "channel " + number + " (" + layout.name + ") carries no image: its kind is " +
                                    kiv::to_string(layout.kind));
    HttpReply reply;
    reply.response.set(http::field::cache_control, "no-store");
    ImageCopy image;
    // No image yet is not an error: the page gets an empty 204 and can ask again.
    if (!channel->image(image)) {
        reply.response.result(http::status::no_content);
        return reply;
    }
    // Size, sequence and pixels all come from the same copy, so the headers describe exactly the
    // body sent with them.
    reply.response.set("X-Image-Width", std::to_string(image.width));
    reply.response.set("X-Image-Height", std::to_string(image.height));
    reply.response.set("X-Image-Bytes-Per-Pixel", std::to_string(image.bytes_per_pixel));
    reply.response.set("X-Image-Sequence", std::to_string(image.sequence));
    reply.response.set("X-Image-Number", std::to_string(image.number));
    reply.response.set(http::field::content_type, "application/octet-stream");
    reply.response.body().assign(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
    return reply;
}

HttpReply ViewServer::download(const std::string& name)
{
    std::string file;
    // The name is empty when path_part() refused it. The allowed characters include the dot, so
    // "." and ".." get this far and are turned away here with every other name that starts with
    // one.
    if (name.empty() || name[0] == '.') return error_reply(404, "no finished recording is called that");
    const Outcome found = recording_->find(name, file);
    if (found.status != 200) return outcome_reply(found);
    return file_download(file, name);
}

void ViewServer::post(const std::string& path, const std::string& body, HttpRespond respond)
{
    // An empty body reads as an empty object.
    json arguments = body.empty() ? json::object() : json::parse(body, nullptr, false);
    if (arguments.is_discarded()) return respond(error_reply(400, "the body is not JSON"));
    // Answered at once on the calling thread: play, pause and seek only hand over to the playing
    // thread, so nothing here waits.
    if (playback_) return respond(post_playback(path, arguments));
    // `respond` is copied into the job, not moved, because it is still needed below when the queue
    // is full. The arguments can be moved, as nothing uses them afterwards.
    const bool queued = device_work_.push([this, path, arguments = std::move(arguments), respond] {
        // Runs on the queue's thread, where waiting for the device holds up no other connection.
        // For recording routes the status is published before the reply, even when the start or
        // stop was refused.
        HttpReply reply = post_on_device(path, arguments);
        // Every page sees a recording start or end at once.
        if (path.rfind("/api/recording/", 0) == 0) feed_.publish("recording", recording_->status().dump());
        respond(std::move(reply));
    });
    // A job that was not queued will not answer, so the 503 is sent here; a queued one answers for
    // itself.
    if (!queued) respond(error_reply(503, "too many requests wait for the device"));
}

HttpReply ViewServer::post_on_device(const std::string& path, const json& arguments)
{
    if (path == "/api/recording/start") return outcome_reply(recording_->start(arguments));
    if (path == "/api/recording/stop") return outcome_reply(recording_->stop());
    // The two prefixes differ, so at most one of these is non-empty. Both are empty for an unknown
    // path and also for a name with characters outside the set or longer than 64.
    const std::string record = path_part(path, "/api/settings/", kWord, 64);
    const std::string command = path_part(path, "/api/command/", kWordOrDash, 64);
    if (record.empty() && command.empty()) return error_reply(404, "nothing to post at " + path);
    if (!record.empty()) {
        Outcome outcome = device_->write_settings(record, arguments);
        // Only a record read back after a write goes to the LiveState; a refused or failed write
        // leaves its settings untouched.
        if (outcome.status == 200) live_.set_settings(record, outcome.value);
        return outcome_reply(outcome);
    }
    return outcome_reply(device_->command(command, arguments));
}

HttpReply ViewServer::post_playback(const std::string& path, const json& arguments)
{
    if (path == "/api/playback/play") {
        playback_->play();
    } else if (path == "/api/playback/pause") {
        playback_->pause();
    } else if (path == "/api/playback/seek") {
        const json time = arguments.is_object() ? arguments.value("time_ns", json()) : json();
        // Parsed integers from 0 up are unsigned, and the second test covers a signed value that
        // is not negative. So 0 and 1500 pass, while -1, 1.5, a string or a missing member get
        // 400.
        if (!time.is_number_unsigned() && !(time.is_number_integer() && time.get<int64_t>() >= 0))
            return error_reply(400, "seek takes {\"time_ns\": N}, N ns from the first frame, 0 or more");
        playback_->seek(time.get<uint64_t>());
    } else if (path.rfind("/api/settings/", 0) == 0 || path.rfind("/api/command/", 0) == 0 ||
               path.rfind("/api/recording/", 0) == 0) {
        // Known live routes get a message saying why they are refused here, apart from paths that
        // exist in neither mode.
        return error_reply(404, "a playback has no device: " + path + " is for a live view");
    } else {
        return error_reply(404, "nothing to post at " + path);
    }
    // Reached only by accepted actions. Every page hears of the change, and the caller gets the
    // status as its reply; after a seek that status may still show the seek as pending.
    playback_->publish();
    return json_reply(200, playback_->status());
}

}  // namespace kiv::cli::view
