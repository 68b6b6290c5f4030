/// @file
/// kiv/limits.hpp: the bounds the C++ layer checks before it calls the
/// library, so that a request the library would refuse is never sent.
#ifndef KIV_LIMITS_HPP
#define KIV_LIMITS_HPP

#include <kiv/detail/language.hpp>

#include <cstddef>

namespace kiv {

/// The largest reply body get_cfg grows its buffer to, unless told less.
constexpr std::size_t kCfgReplyLimit = 16u * 1024u * 1024u;
/// Streams one Device can hold open at once (one per channel).
constexpr std::size_t kMaxStreamsPerDevice = 16;
/// The library sends no URL longer than this (generic configuration access).
constexpr std::size_t kMaxUrlLength = 511;

}  // namespace kiv

#endif  // KIV_LIMITS_HPP
