/// @file
/// kiv/result.hpp: how the C++ layer reports failure. Errors are returned,
/// never thrown: every call that can fail gives a kiv::Result, which holds
/// either the value or a kiv::Error (what kind of failure, the library's own
/// result, the name of the export that gave it). A Result does not convert to
/// an integer, and its value is reached only through value(), * or ->; asking
/// a failed Result for its value (or a successful one for its error) is a
/// fault of the host program and throws kiv::BadResultAccess (std::abort()
/// when exceptions are disabled).
///
/// Error::summary() is the one table of failure texts: kiv, kiv view and the
/// Python package (through message()) all say what the layer says here.
#ifndef KIV_RESULT_HPP
#define KIV_RESULT_HPP

#include <kiv/detail/language.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <kiv/detail/exceptions.hpp>

namespace kiv {

/// What kind of failure an Error is.
enum class Errc {
    DeviceStatus,      ///< the device answered a status (or errCode) other than 200
    Unreadable,        ///< the device's reply could not be read or decoded
    NoExchange,        ///< nothing was exchanged: not reached, or no complete reply
    NotComposed,       ///< the request could not be composed; nothing was sent
    NoDevice,          ///< login: no device answered
    NotConnected,      ///< login: the notification channel did not connect in time
    NoLibrary,         ///< net_kiv_sdk_init failed
    Closed,            ///< the Device or Stream is closed (or was moved from)
    ChannelInUse,      ///< the Device already has a stream open on that channel
    TooManyStreams,    ///< kMaxStreamsPerDevice streams are open
    StreamNotStarted,  ///< net_kiv_stream_connect gave no stream
    TooLarge,          ///< a configuration reply longer than the limit
    Timeout,           ///< Stream::next: no frame within the time-out
    NoQueue,           ///< Stream::next on a stream that delivers to a handler
    Undecodable,       ///< a payload that does not fit its channel's layout
    BadLayout,         ///< a layout (file) that cannot be read or is inconsistent
    UnknownHost,       ///< login: the host name does not resolve to an IPv4 address
};

/// The kind's short name, e.g. "no exchange".
inline const char* to_string(Errc kind)
{
    switch (kind) {
    case Errc::DeviceStatus: return "device status";
    case Errc::Unreadable: return "reply unreadable";
    case Errc::NoExchange: return "no exchange";
    case Errc::NotComposed: return "not composed";
    case Errc::NoDevice: return "no device";
    case Errc::NotConnected: return "not connected";
    case Errc::NoLibrary: return "no library";
    case Errc::Closed: return "closed";
    case Errc::ChannelInUse: return "channel in use";
    case Errc::TooManyStreams: return "too many streams";
    case Errc::StreamNotStarted: return "stream not started";
    case Errc::TooLarge: return "too large";
    case Errc::Timeout: return "time-out";
    case Errc::NoQueue: return "no queue";
    case Errc::Undecodable: return "undecodable";
    case Errc::BadLayout: return "bad layout";
    case Errc::UnknownHost: return "unknown host";
    }
    return "unknown";
}

/// One failure: its kind, the result the library returned (0 where no
/// export was called), the export (or C++ function) that failed and, where
/// there is more to say, a detail in words.
struct Error {
    /// What kind of failure.
    Errc kind = Errc::NoExchange;
    /// What the library returned (0 where no export was called).
    int result = 0;
    /// The export (or C++ function) that failed.
    const char* call = "";
    /// More to say, in words; may be empty.
    std::string detail;

    /// The HTTP status or errCode the device answered, for DeviceStatus; else 0.
    int status() const { return kind == Errc::DeviceStatus ? result : 0; }

    /// What went wrong, in words, without the call or the detail: the one
    /// table of these texts. kiv prints it after "kiv: <what>: ", kiv view
    /// and message() after the call; a binding takes it from message().
    std::string summary() const
    {
        const std::string name = call ? call : "";
        // The generic configuration exports fold several failures into one
        // result, and their refusals are the errCode of the reply's body
        // rather than an HTTP status.
        const bool generic_read = name == "net_kiv_get_cfg";
        const bool generic_write = name == "net_kiv_set_cfg";
        switch (kind) {
        case Errc::DeviceStatus:
            return (generic_read || generic_write ? "the device answered errCode " : "the device answered status ") +
                   std::to_string(result);
        case Errc::Unreadable:
            return result == 200 ? "the device answered 200 but its reply could not be decoded"
                                 : "the device's reply was unreadable (no valid status line)";
        case Errc::NoExchange:
            if (generic_read) return "the transfer failed or the reply had no body";
            if (generic_write) return "the transfer failed, or the reply was not JSON with an errCode";
            return "no exchange took place (the device could not be reached or did not answer in full)";
        case Errc::NotComposed: return "the request was not composed, nothing was sent";
        case Errc::NoDevice: return "no exchange took place (the device could not be reached or gave no reply)";
        case Errc::NotConnected: return "the notification channel did not connect in time";
        case Errc::NoLibrary: return "the library could not start its socket layer";
        case Errc::Closed: return "the object is closed";
        case Errc::ChannelInUse: return "a stream is already open on this channel";
        case Errc::TooManyStreams: return "too many streams are open on this device";
        case Errc::StreamNotStarted: return "the library could not start the stream";
        case Errc::TooLarge: return "the reply is longer than the limit";
        case Errc::Timeout: return "no frame arrived in time";
        case Errc::NoQueue: return "the stream delivers its frames to a handler";
        case Errc::Undecodable: return "the payload does not fit its channel's layout";
        case Errc::BadLayout: return "the layout cannot be used";
        case Errc::UnknownHost: return "the host name does not resolve to an IPv4 address";
        }
        return "unknown failure";
    }

    /// "call: summary (detail)".
    std::string message() const
    {
        std::string text = std::string(call ? call : "") + ": " + summary();
        if (!detail.empty()) text += " (" + detail + ")";
        return text;
    }
};

/// Asking a Result for what it does not hold.
class BadResultAccess : public std::logic_error {
public:
    /// `what`: which access it was.
    explicit BadResultAccess(const char* what) : std::logic_error(what) {}
};

namespace detail {

[[noreturn]] inline void bad_access(const char* what)
{
#if KIV_HPP_EXCEPTIONS
    throw BadResultAccess(what);
#else
    (void)what;
    std::abort();
#endif
}

}  // namespace detail

/// A value or an Error; never both, never neither.
template <class T>
class [[nodiscard]] Result {
public:
    /// A success holding `value`.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    /// A failure.
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    /// Whether it holds a value.
    bool ok() const { return state_.index() == 0; }
    /// ok().
    explicit operator bool() const { return ok(); }

    /// The value; a failure is a fault of the caller (BadResultAccess).
    T& value() &
    {
        if (!ok()) detail::bad_access("kiv::Result::value() on an error");
        return *std::get_if<0>(&state_);
    }
    /// The value; a failure is a fault of the caller (BadResultAccess).
    const T& value() const&
    {
        if (!ok()) detail::bad_access("kiv::Result::value() on an error");
        return *std::get_if<0>(&state_);
    }
    /// The value, moved out; a failure is a fault of the caller.
    T&& value() && { return std::move(value()); }

    /// value().
    T& operator*() & { return value(); }
    /// value().
    const T& operator*() const& { return value(); }
    /// value(), moved out.
    T&& operator*() && { return std::move(value()); }
    /// The value's members; a failure is a fault of the caller.
    T* operator->() { return &value(); }
    /// The value's members; a failure is a fault of the caller.
    const T* operator->() const { return &value(); }

    template <class U>
    /// The value, or `fallback` for a failure.
    T value_or(U&& fallback) const&
    {
        return ok() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
    }

    /// The Error; a success is a fault of the caller (BadResultAccess).
    const Error& error() const
    {
        if (ok()) detail::bad_access("kiv::Result::error() on a success");
        return *std::get_if<1>(&state_);
    }

private:
    std::variant<T, Error> state_;
};

/// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
public:
    /// A success.
    Result() = default;
    /// A failure.
    Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
    /// A copy, the Error too.
    Result(const Result& other) : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
    /// Takes over `other`'s Error.
    Result(Result&&) noexcept = default;
    /// Takes `other`'s outcome.
    Result& operator=(Result other) noexcept
    {
        error_ = std::move(other.error_);
        return *this;
    }

    /// Whether it is a success.
    bool ok() const { return !error_; }
    /// ok().
    explicit operator bool() const { return ok(); }
    /// Checks success; a failure is a fault of the caller, as for value().
    void value() const
    {
        if (!ok()) detail::bad_access("kiv::Result<void>::value() on an error");
    }
    /// The Error; a success is a fault of the caller (BadResultAccess).
    const Error& error() const
    {
        if (ok()) detail::bad_access("kiv::Result::error() on a success");
        return *error_;
    }

private:
    std::unique_ptr<Error> error_;
};

}  // namespace kiv

#endif  // KIV_RESULT_HPP
