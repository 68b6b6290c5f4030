/*
 * Maps each Status to a fixed English phrase, and the stream operator prints that same phrase, so
 * both routes give identical words.
 */
#include "transport/status.h"

#include <ostream>

namespace kiv::transport {

// The result points to a string literal: it is never null, stays valid for the whole run and must
// not be freed.
const char* status_text(Status status)
{
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // enumerator has no text here.
    switch (status) {
    case Status::Ok: return "ok";
    case Status::MissingPath: return "request without a path";
    case Status::MissingRecord: return "no record to send";
    case Status::UnknownAction: return "unknown algorithm action";
    case Status::Unencodable: return "record has no JSON form";
    case Status::UrlTooLong: return "address too long";
    case Status::MissingHandle: return "no login handle";
    case Status::ConnectFailed: return "connection failed";
    case Status::SendFailed: return "request not sent in full";
    case Status::ReceiveFailed: return "reply not received";
    case Status::BadLineBuffer: return "bad line buffer";
    case Status::LineTooLong: return "line longer than its buffer";
    case Status::TooManyHeaderLines: return "too many header lines";
    case Status::BadContentLength: return "unreadable Content-Length";
    case Status::BodyTooLarge: return "body larger than the limit";
    case Status::OutOfMemory: return "out of memory";
    case Status::BadStatusLine: return "unreadable status line";
    case Status::TransferFailed: return "transfer failed";
    // The device's own code is not in this text; it travels in Outcome::code.
    case Status::DeviceRefused: return "device answered other than success";
    case Status::MissingOutput: return "nowhere to put the reply";
    case Status::NoBody: return "reply without body";
    case Status::NotJson: return "body is not JSON";
    case Status::WrongShape: return "body has the wrong shape";
    case Status::NoErrCode: return "reply without errCode";
    case Status::HeaderIncomplete: return "frame header incomplete";
    case Status::BadFrameLength: return "frame length out of range";
    case Status::BodyIncomplete: return "frame body incomplete";
    }
    // Reached only for a value outside the enumerators, such as static_cast<Status>(99).
    return "unknown status";
}

std::ostream& operator<<(std::ostream& out, Status status) { return out << status_text(status); }

}  // namespace kiv::transport
