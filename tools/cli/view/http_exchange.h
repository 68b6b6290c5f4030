// What the HTTP core hands to the routes and takes back: a parsed request,
// and a reply that is either a whole response or the head of a stream whose
// text comes later (server-sent events).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kiv::cli::view {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The text of a stream that follows its response head. The core calls it on
// its own thread only; `wake` may be called from any thread.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    // `wake` tells the core there is more to take; it only hands over. The
    // core also takes after each piece it has written, so a source whose
    // text is ready at any time (a file) needs no wakes.
    virtual void on_arrival(std::function<void()> wake) = 0;
    // Appends what came since the last call; on `tick` (nothing written for
    // a while) something that keeps the stream alive. False once the
    // stream has ended.
    virtual bool take(std::string& out, bool tick) = 0;
};

struct HttpReply {
    HttpResponse response;
    // Set for a stream: the response's head goes out, then the source's
    // text until either side ends; the response's body is unused.
    std::shared_ptr<StreamSource> stream;
};

// Takes the reply, once, from any thread; the connection waits for it.
using HttpRespond = std::function<void(HttpReply)>;
// Called on the server's thread, so it must not block: a route that waits
// (on the device) hands `respond` to a thread of its own.
using HttpHandler = std::function<void(const HttpRequest&, HttpRespond)>;

// A reply {"error": why} with that status.
HttpReply error_reply(unsigned status, const std::string& why);

}  // namespace kiv::cli::view
