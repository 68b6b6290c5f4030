// kiv/detail/slot_table.hpp: a Device's open streams, one slot each. The
// stream thread looks its stream up by channel without a lock; everything
// else runs under the owner's mutex.
#ifndef KIV_DETAIL_SLOT_TABLE_HPP
#define KIV_DETAIL_SLOT_TABLE_HPP

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace kiv {
namespace detail {

// A slot's channel is published after its core and withdrawn before it, and
// withdrawn only once nothing delivers to the core any more, so find() never
// returns a core that is going away.
template <class Core, std::size_t Size>
class SlotTable {
public:
    static constexpr std::int64_t kNoChannel = (std::numeric_limits<std::int64_t>::min)();

    SlotTable()
    {
        for (auto& key : channel_) key.store(kNoChannel);
        for (auto& core : core_) core.store(nullptr);
    }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Any thread, no lock: the core published for `channel`, or null.
    Core* find(std::int32_t channel) const
    {
        for (std::size_t i = 0; i < Size; ++i) {
            if (channel_[i].load(std::memory_order_acquire) != channel) continue;
            return core_[i].load(std::memory_order_acquire);
        }
        return nullptr;
    }

    // The rest with the owner's mutex held.
    Core* owner(std::size_t slot) const { return owner_[slot].get(); }

    void publish(std::size_t slot, std::shared_ptr<Core> core, std::int32_t channel)
    {
        core_[slot].store(core.get(), std::memory_order_release);
        owner_[slot] = std::move(core);
        channel_[slot].store(channel, std::memory_order_release);
    }

    // Gives up the slot's ownership; the slot stays published until
    // withdraw(), so frames still in flight find their core.
    std::shared_ptr<Core> release(std::size_t slot) { return std::move(owner_[slot]); }

    void withdraw(std::size_t slot)
    {
        channel_[slot].store(kNoChannel, std::memory_order_release);
        core_[slot].store(nullptr, std::memory_order_release);
    }

private:
    std::array<std::atomic<std::int64_t>, Size> channel_;
    std::array<std::atomic<Core*>, Size> core_;
    std::array<std::shared_ptr<Core>, Size> owner_;
};

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_SLOT_TABLE_HPP
