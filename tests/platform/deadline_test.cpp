// The sleep that the connect window's slots are made of, in real time.
#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <chrono>

using kiv::platform::Clock;

TEST(Deadline, SleepNeverWakesBeforeItsTimePoint)
{
    // Time points a slot of 10 ms ends at, off whole milliseconds by every
    // tenth of one: a sleep that rounds down wakes early at most of them.
    for (int round = 0; round < 40; ++round) {
        const auto deadline = Clock::now() + std::chrono::microseconds(10000 + 100 * (round % 10));
        kiv::platform::sleep_until(deadline);
        const auto woke = Clock::now();
        ASSERT_GE(woke, deadline) << "round " << round << ": woke "
                                  << std::chrono::duration<double, std::micro>(deadline - woke).count() << " us early";
    }
}
