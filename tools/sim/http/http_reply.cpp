/*
 * Turns reply values into the bytes sent on the command port. render_reply joins the status line,
 * headers and body, and a ReplyForm, filled in through apply_status_line_variant or directly, says
 * where the result departs from a correct reply. The functions keep no state and do no sending.
 */
#include "http/http_reply.h"

namespace kiv::sim {

const char* reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// "lf_only" changes the line ends of the whole head and leaves the status line variant alone. An
// unknown name changes nothing.
bool apply_status_line_variant(const std::string& name, ReplyForm* form)
{
    if (name == "no_reason") {
        form->status_line = ReplyForm::StatusLine::NoReason;
    } else if (name == "not_http") {
        form->status_line = ReplyForm::StatusLine::NotHttp;
    } else if (name == "too_long") {
        form->status_line = ReplyForm::StatusLine::TooLong;
    } else if (name == "garbage") {
        form->status_line = ReplyForm::StatusLine::Garbage;
    } else if (name == "lf_only") {
        form->lf_only = true;
    } else {
        return false;
    }
    return true;
}

static std::string status_line(int status, ReplyForm::StatusLine variant)
{
    const std::string code = std::to_string(status);
    switch (variant) {
    case ReplyForm::StatusLine::Normal: return "HTTP/1.0 " + code + " " + reason_phrase(status);
    case ReplyForm::StatusLine::NoReason: return "HTTP/1.0 " + code;
    case ReplyForm::StatusLine::NotHttp: return "ICY " + code + " " + reason_phrase(status);
    case ReplyForm::StatusLine::TooLong: return "HTTP/1.0 " + code + " " + std::string(300, 'X');
    case ReplyForm::StatusLine::Garbage: return "\x01\x02garbage\xff";
    }
    // Reached only by a value outside the enum, as the switch has no default.
    return {};
}

std::string render_reply(const HttpReply& reply, const ReplyForm& form)
{
    const char* eol = form.lf_only ? "\n" : "\r\n";
    std::string out = status_line(reply.status, form.status_line) + eol;
    out += "Content-Type: " + reply.content_type + eol;
    if (!form.omit_content_length) {
        // The sum is signed so that a negative delta can understate the size: a 15-byte body with
        // delta -5 announces 10, and with +5 announces 20.
        long length = static_cast<long>(reply.body.size()) + form.content_length_delta;
        out += "Content-Length: " + std::to_string(length) + eol;
    }
    out += eol;
    out += reply.body;
    return out;
}

// There is no Content-Length because the size of a stream is not known in advance, so its end is
// the end of the connection.
std::string render_stream_head() { return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n"; }

// Says HTTP/1.1 although the replies use 1.0, because interim 1xx replies do not exist in
// HTTP/1.0.
std::string render_continue() { return "HTTP/1.1 100 Continue\r\n\r\n"; }

// Also used for success, where the body is {"errCode":200}.
HttpReply error_code_reply(int status)
{
    HttpReply reply;
    reply.status = status;
    reply.body = "{\"errCode\":" + std::to_string(status) + "}";
    return reply;
}

}  // namespace kiv::sim
