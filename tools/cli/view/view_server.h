// The viewer's HTTP server: the embedded page, the state as JSON, live
// changes as server-sent events, images as binary fetches, and the writes
// and commands the page sends.
//
//   GET  /, /view.js, ...          the page and its files
//   GET  /api/snapshot             everything LiveState holds, as JSON
//   GET  /api/events               server-sent events (see live_state.h)
//   GET  /api/image/CH             the latest image of channel CH: its pixels,
//                                  size and sequence in X-Image-* headers;
//                                  204 while none has arrived, 404 for a
//                                  channel whose layout is no image
//   POST /api/settings/RECORD      {"field": value, ...} -> the record read back;
//                                  network: 422 {"error","field"} for a record
//                                  that would cut the device off, 409
//                                  {"error","confirm","answers_at"} for a new
//                                  address or port until "confirm": true
//   POST /api/command/NAME         add-key-frame, save-key-frame, reboot,
//                                  algorithm {"id","action"}
//   GET  /api/mode                 {"mode": "live"} or {"mode": "playback"}
// Recording from the page (page_recording.h), with a device:
//   GET  /api/recording            the recording's status
//   POST /api/recording/start      {"channels": [N...], "messages", "compression"}
//   POST /api/recording/stop
//   GET  /api/recording/download/NAME   a finished recording, as an attachment
// Playback of a file (playback.h), without a device:
//   GET  /api/playback             the timeline's status
//   POST /api/playback/play, /api/playback/pause,
//        /api/playback/seek        {"time_ns": N}
// Each answers 404 in the other mode, as settings and commands do in
// playback; 409 for what the recording's state does not allow (a second
// start, a stop without a start, the download of the running one).
// Errors answer {"error": "..."} with 400 (the request), 404 (no such thing),
// 405 (another method), 409 and 422 (above), 502 (the device failed) or 503 (too many event
// streams, or device requests waiting). What the HTTP core refuses before
// a route sees it (limits, time-outs, requests from other sites) is in
// http_connection.h and http_guard.h. Routes that wait on the device run
// on a thread of their own, never on the server's.
#pragma once

#include <string>

#include "http_server.h"
#include "live_state.h"
#include "page_recording.h"
#include "playback.h"
#include "view_device.h"
#include "work_queue.h"

namespace kiv::cli::view {

class ViewServer {
public:
    // A live view of `device`, with recording from the page.
    ViewServer(LiveState& live, EventFeed& feed, ViewDevice& device, PageRecording& recording);
    // The playback of a file.
    ViewServer(LiveState& live, EventFeed& feed, Playback& playback);
    ~ViewServer() { stop(); }
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds to host:port (port 0 picks a free one); false when it cannot.
    bool bind(const std::string& host, int port) { return http_.bind(host, port); }
    int port() const { return http_.port(); }
    // Serves until stop(); run it on its own thread.
    void serve() { http_.serve(); }
    void stop();

private:
    void handle(const HttpRequest& request, HttpRespond respond);
    HttpReply get(const std::string& path);
    HttpReply events();
    HttpReply image(const std::string& channel);
    void post(const std::string& path, const std::string& body, HttpRespond respond);
    HttpReply post_on_device(const std::string& path, const json& arguments);
    HttpReply post_playback(const std::string& path, const json& arguments);
    HttpReply download(const std::string& name);

    LiveState& live_;
    EventFeed& feed_;
    // Live: the device and the page's recording; playback: the file. Never both.
    ViewDevice* device_ = nullptr;
    PageRecording* recording_ = nullptr;
    Playback* playback_ = nullptr;
    HttpServer http_;
    // After the server: it goes first, so no job answers into a server
    // that is gone.
    WorkQueue device_work_;
};

// "HOST:PORT" or "PORT"; false unless the host is a dotted IPv4 address and
// the port 0..65535.
bool parse_listen(const std::string& text, std::string& host, int& port);

// True for an address of this machine only (127.x.x.x).
bool is_loopback(const std::string& host);

}  // namespace kiv::cli::view
