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
//   POST /api/settings/RECORD      {"field": value, ...} -> the record read back
//   POST /api/command/NAME         add-key-frame, save-key-frame, reboot,
//                                  algorithm {"id","action"}
// Errors answer {"error": "..."} with 400 (the request), 404 (no such thing)
// or 502 (the device failed). Requests another site could make through the
// user's browser get 403: a Host that is not an address or localhost,
// an Origin other than this server, a POST whose body is not
// application/json.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "live_state.h"
#include "view_device.h"

namespace httplib {
class Server;
}

namespace kiv::cli::view {

class ViewServer {
public:
    ViewServer(LiveState& live, EventFeed& feed, ViewDevice& device);
    ~ViewServer();

    // Binds to host:port (port 0 picks a free one); false when it cannot.
    bool bind(const std::string& host, int port);
    int port() const { return port_; }
    // Serves until stop(); run it on its own thread.
    void serve();
    void stop();

private:
    void add_routes();

    LiveState& live_;
    EventFeed& feed_;
    ViewDevice& device_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
};

// "HOST:PORT" or "PORT"; false unless the host is a dotted IPv4 address and
// the port 0..65535.
bool parse_listen(const std::string& text, std::string& host, int& port);

}  // namespace kiv::cli::view
