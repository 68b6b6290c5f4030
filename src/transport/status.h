// Why a step inside the library did not succeed. Internal functions of the
// transport, device, connection and stream layers report with it; only the
// export functions turn it into the integers the host sees, and the texts
// serve tests and diagnostics (the library itself writes no log).
#pragma once

#include <cstdint>
#include <iosfwd>

namespace kiv::transport {

enum class Status {
    Ok,
    // Composing a request: nothing may be sent.
    MissingPath,    // a request without a path
    MissingRecord,  // a write or relocation without its record or body
    UnknownAction,  // an algorithm action outside 0..3
    Unencodable,    // the record's JSON text could not be produced
    UrlTooLong,     // a transfer address beyond its buffer
    // The exchange with the device.
    MissingHandle,       // no login handle
    ConnectFailed,       // no connection within the connect window
    SendFailed,          // the request did not go out whole
    ReceiveFailed,       // the device closed, fell silent, or a receive failed
    BadLineBuffer,       // a line read without buffer or capacity
    LineTooLong,         // no CR LF within the line buffer
    TooManyHeaderLines,  // more header lines than the reader takes
    BadContentLength,    // a Content-Length line without a number
    BodyTooLarge,        // a Content-Length beyond the body limit
    OutOfMemory,         // no memory for a text, a body or a transfer
    BadStatusLine,       // the reply's first line is not an HTTP status line
    TransferFailed,      // the transfer library's transfer did not complete
    // What the device answered.
    DeviceRefused,  // a status code (or errCode) other than success
    MissingOutput,  // no record or buffer to take the reply
    NoBody,         // no empty line, or nothing after it (or an empty transfer)
    NotJson,        // the body is not JSON
    WrongShape,     // JSON, but not the shape the record needs
    NoErrCode,      // a write's reply without an errCode member
    // A notification frame not (yet) found whole.
    HeaderIncomplete,  // no magic yet, or its four length digits have not all arrived
    BadFrameLength,    // the length field reads outside 1..1024
    BodyIncomplete,    // the body has not all arrived
};

// A short English description of `status`, for tests and diagnostics.
const char* status_text(Status status);
std::ostream& operator<<(std::ostream& out, Status status);

// A status together with the code the device answered: the code is set for
// DeviceRefused (and for Ok, where it is the success code).
struct Outcome {
    Status status = Status::Ok;
    int32_t code = 0;
};

}  // namespace kiv::transport
