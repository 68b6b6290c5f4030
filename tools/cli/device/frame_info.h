// A stream frame's header from the C++ layer back in the library's record,
// the form the figures, the recordings and kiv view's channels keep, and a
// recorded header in the C++ layer's form, which the decoders take.
#pragma once

#include <kiv/kiv.hpp>

namespace kiv::cli {

inline net_kiv_frame_info frame_info(const kiv::FrameHeader& header)
{
    net_kiv_frame_info info{};
    info.value0 = header.value0;
    info.value1 = header.value1;
    info.value2 = header.value2;
    info.value3 = header.value3;
    info.value4 = header.value4;
    info.length = header.length;
    return info;
}

inline kiv::FrameHeader frame_header(const net_kiv_frame_info& info)
{
    kiv::FrameHeader header;
    header.value0 = info.value0;
    header.value1 = info.value1;
    header.value2 = info.value2;
    header.value3 = info.value3;
    header.value4 = info.value4;
    header.length = info.length;
    return header;
}

}  // namespace kiv::cli
