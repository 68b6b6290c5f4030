// kiv::detail::SlotTable: what the stream thread finds by channel while a
// stream is opened, stopped and its slot given back.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include <kiv/detail/slot_table.hpp>

namespace {

struct Core {
    int channel = 0;
};

using Table = kiv::detail::SlotTable<Core, 4>;

TEST(SlotTable, FindsEachPublishedCoreByItsChannelOnly)
{
    Table table;
    auto pose = std::make_shared<Core>();
    auto image = std::make_shared<Core>();
    table.publish(2, pose, 0);
    table.publish(0, image, 7);
    EXPECT_EQ(table.find(0), pose.get());
    EXPECT_EQ(table.find(7), image.get());
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_EQ(table.owner(2), pose.get());
    EXPECT_EQ(table.owner(1), nullptr);
}

// No channel number, however far out, matches an empty slot.
TEST(SlotTable, EmptySlotsMatchNoChannel)
{
    Table table;
    for (int channel : {0, -1, -2147483647 - 1, 2147483647}) EXPECT_EQ(table.find(channel), nullptr) << channel;
}

// A stopping stream gives up its slot first and is withdrawn only once its
// thread is gone: frames still in flight meanwhile must find the core, and
// the released owner keeps it alive.
TEST(SlotTable, ReleasedCoreStaysFindableUntilWithdrawn)
{
    Table table;
    std::weak_ptr<Core> watch;
    {
        auto core = std::make_shared<Core>();
        watch = core;
        table.publish(1, std::move(core), 5);
    }
    std::shared_ptr<Core> released = table.release(1);
    ASSERT_EQ(released.get(), watch.lock().get());
    EXPECT_EQ(table.owner(1), nullptr);
    EXPECT_EQ(table.find(5), released.get());

    table.withdraw(1);
    EXPECT_EQ(table.find(5), nullptr);
    released.reset();
    EXPECT_TRUE(watch.expired());
}

// A withdrawn slot can take another stream, on the same channel or another.
TEST(SlotTable, WithdrawnSlotTakesANewStream)
{
    Table table;
    auto first = std::make_shared<Core>();
    table.publish(3, first, 9);
    table.withdraw(3);
    table.release(3);
    auto second = std::make_shared<Core>();
    table.publish(3, second, 9);
    EXPECT_EQ(table.find(9), second.get());
    EXPECT_EQ(table.owner(3), second.get());
}

}  // namespace
