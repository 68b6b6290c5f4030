// Replies of the command port: HTTP/1.0, a status line, Content-Type,
// Content-Length and the body; the connection closes after it. The reply form
// can be damaged on purpose for fault injection.
#pragma once

#include <string>

namespace kiv::sim {

struct HttpReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// How a reply is damaged; the default is the correct form.
struct ReplyForm {
    enum class StatusLine {
        Normal,
        NoReason,  // "HTTP/1.0 200" without a reason phrase
        NotHttp,   // first line does not begin with "HTTP"
        TooLong,   // a status line of 300 bytes
        Garbage,   // bytes that are no status line at all
    };
    StatusLine status_line = StatusLine::Normal;
    bool lf_only = false;              // lines end in LF instead of CR LF
    bool omit_content_length = false;  // no Content-Length line
    long content_length_delta = 0;     // Content-Length = body size + delta
};

const char* reason_phrase(int status);
// Maps a ReplyForm status-line name ("no_reason", "not_http", "too_long",
// "garbage", "lf_only") onto the form; false for an unknown name.
bool apply_status_line_variant(const std::string& name, ReplyForm* form);

std::string render_reply(const HttpReply& reply, const ReplyForm& form = {});
// The head in front of stream frames: status line, Content-Type, empty line.
std::string render_stream_head();
// The interim reply to "Expect: 100-continue".
std::string render_continue();

// A JSON body {"errCode":code}, the form every PUT reply and error reply takes.
HttpReply error_code_reply(int status);

}  // namespace kiv::sim
