// Opening and closing a stream record, with the way its thread is started
// left to the caller so that a thread that cannot be started can be shown.
#pragma once

#include "stream/stream_record.h"

namespace kiv::stream {

// Starts the stream thread for `stream` and stores its identifier in
// stream->thread. True when the thread runs.
using ThreadStarter = bool (*)(net_kiv_stream* stream);
bool start_stream_thread(net_kiv_stream* stream);

// net_kiv_stream_connect with the given starter. When the thread cannot be
// started the record is still returned, with `running` 0: it delivers
// nothing and closing it joins nothing.
net_kiv_stream* stream_open(net_kiv_handle* handle, int32_t channel, net_kiv_stream_cb callback,
                            ThreadStarter start);

// net_kiv_stream_disconnect.
int32_t stream_close(net_kiv_stream* stream);

}  // namespace kiv::stream
