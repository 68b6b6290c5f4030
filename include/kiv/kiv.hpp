/// @file
/// kiv/kiv.hpp: the C++17 layer over the 27 functions of kiv_sdk.h, all of it.
///
/// Header-only; needs nothing beyond the standard library and kiv_sdk.h, and
/// calls nothing but the 27 exports, so the same host code builds against
/// libkiv_sdk.so and against the 32-bit Windows DLL.
///
/// @code
///   kiv::LoginOptions options;
///   options.ip = "127.0.0.1";
///   options.port = 8000;
///   options.on_state = [](kiv::State state) { ... };
///   kiv::Result<kiv::Device> device = kiv::Device::login(options);
///   if (!device) { std::cerr << device.error().message() << "\n"; return 1; }
///   kiv::Result<kiv::Lens> lens = device->get_lens(0);
///   kiv::Result<kiv::Stream> poses = device->open_stream(0, kiv::Queue{16});
///   kiv::Result<kiv::Frame> frame = poses->next(std::chrono::seconds(2));
///   kiv::Result<kiv::Pose> pose = frame->pose();  // as the Device's layout says
/// @endcode
///
/// Errors are returned, never thrown: every call that can fail gives a
/// kiv::Result, which holds either the value or a kiv::Error (what kind of
/// failure, the library's own result, the name of the export that gave it).
/// A Result does not convert to an integer, and its value is reached only
/// through value(), * or ->; asking a failed Result for its value (or a
/// successful one for its error) is a fault of the host program and throws
/// kiv::BadResultAccess (std::abort() when exceptions are disabled). Like
/// the standard library, the layer lets std::bad_alloc through when memory
/// runs out.
///
/// Threads: handlers run on the library's threads (states and messages on the
/// device's notification thread, frames on the stream's thread). A handler
/// must not open, close or destroy a Stream of its Device nor the Device
/// itself (those wait for the very threads that run handlers); exceptions a
/// handler throws are caught, counted in the health counters and otherwise
/// dropped.
/// When a destructor or close() returns, no handler of that object runs any
/// more. Device functions may run concurrently on one Device; close() and the
/// destructor must not overlap other calls on the same object.
///
/// The layer comes in parts, each usable on its own: kiv/result.hpp (Errc,
/// Error with the failure texts, Result), kiv/records.hpp (records, State
/// and state_name, Action), kiv/network_check.hpp (whether a network record
/// leaves the device reachable), kiv/limits.hpp,
/// kiv/library.hpp, kiv/frame_header.hpp, kiv/layout.hpp (what each
/// channel's payload holds), kiv/decode.hpp, kiv/frame.hpp, kiv/health.hpp,
/// kiv/stream.hpp and kiv/device.hpp; kiv/detail/ holds the runtime beneath
/// them. kiv/layout_file.hpp (layout files, needs nlohmann/json.hpp) is not
/// part of kiv.hpp.

/// @namespace kiv
/// The C++17 layer over the 27 exports: Device, Stream, Result and the records,
/// layouts and decoders around them.
#ifndef KIV_KIV_HPP
#define KIV_KIV_HPP

#include <kiv/detail/language.hpp>

#include <kiv/decode.hpp>
#include <kiv/device.hpp>
#include <kiv/frame.hpp>
#include <kiv/frame_header.hpp>
#include <kiv/health.hpp>
#include <kiv/layout.hpp>
#include <kiv/library.hpp>
#include <kiv/limits.hpp>
#include <kiv/network_check.hpp>
#include <kiv/records.hpp>
#include <kiv/result.hpp>
#include <kiv/stream.hpp>

#endif  // KIV_KIV_HPP
