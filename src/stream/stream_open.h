// Opening and closing a stream record, with the way its thread is started
// left to the caller so that a thread that cannot be started can be shown.
#pragma once

#include "platform/thread_start.h"
#include "stream/stream_record.h"

namespace kiv::stream {

// net_kiv_stream_connect with the given start of its thread (stream_thread). When the thread cannot be
// started the record is still returned, with `running` 0: it delivers
// nothing and closing it joins nothing.
net_kiv_stream* stream_open(net_kiv_handle* handle, int32_t channel, net_kiv_stream_cb callback,
                            platform::ThreadStarter start);

// net_kiv_stream_disconnect: stops and joins the thread, frees the record;
// nothing for a null stream.
void stream_close(net_kiv_stream* stream);

}  // namespace kiv::stream
