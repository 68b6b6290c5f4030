// How the library starts its threads (one per login, one per stream). The
// start is passed in so that a thread that cannot be started can be shown.
#pragma once

#include <pthread.h>

namespace kiv::platform {

// Starts `routine(argument)` on a new thread and stores its identifier in
// `thread`; 0 when the thread runs, else an error number, as pthread_create.
using ThreadStarter = int (*)(pthread_t* thread, void* (*routine)(void*), void* argument);

// pthread_create with default attributes.
inline int start_thread(pthread_t* thread, void* (*routine)(void*), void* argument)
{
    return pthread_create(thread, nullptr, routine, argument);
}

}  // namespace kiv::platform
