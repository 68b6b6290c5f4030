// net_kiv_stream_connect and net_kiv_stream_disconnect.
#include <mutex>
#include <new>

#include "stream/stream_open.h"
#include "stream/stream_thread.h"

namespace kiv::stream {

net_kiv_stream* stream_open(net_kiv_handle* handle, int32_t channel, net_kiv_stream_cb callback,
                            platform::ThreadStarter start)
{
    if (!handle || !callback) return nullptr;
    auto* stream = new (std::nothrow) net_kiv_stream();
    if (!stream) return nullptr;
    stream->callback = callback;
    stream->channel = channel;
    stream->handle = handle;
    // Set, like the fields above, before the thread starts: it reads the record at once and would
    // end on a 0.
    stream->running.store(1);
    if (start(&stream->thread, stream_thread, stream) != 0) stream->running.store(0);
    return stream;
}

void stream_close(net_kiv_stream* stream)
{
    if (!stream) return;
    if (stream->running.load() != 0) {
        {
            // Without the lock, the store and the notification could fall between the thread's
            // check of `running` and its wait; the wake-up would be lost and the pause would last
            // its full time.
            std::lock_guard<std::mutex> lock(stream->pause_lock);
            stream->running.store(0);
        }
        stream->pause_end.notify_all();
        // The thread uses the record until it ends, so the delete has to come after the join.
        pthread_join(stream->thread, nullptr);
    }
    delete stream;
}

}  // namespace kiv::stream

extern "C" {

KIV_API net_kiv_stream* KIV_CALL net_kiv_stream_connect(net_kiv_handle* handle, int channel, net_kiv_stream_cb callback)
{
    return kiv::stream::stream_open(handle, channel, callback, kiv::platform::start_thread);
}

KIV_API int KIV_CALL net_kiv_stream_disconnect(net_kiv_stream* stream)
{
    kiv::stream::stream_close(stream);
    // Also 1 for a null stream, which stream_close ignores.
    return 1;
}

}  // extern "C"
