// A Writer that writes on a thread of its own, so that the thread that
// receives the frames never waits on the disk: write() copies the frame into
// a slot of a pool allocated once at open() and returns; the writer thread
// hands the slots, in order, to the writer it wraps (the sink).
//
// When the pool is full (the disk has fallen behind by the pool's size), the
// frame is dropped instead: write() still returns true, the drop is counted
// per channel, and close() stores the counts in an MCAP file as the metadata
// record "kiv.drops" (one entry per device channel, its number as the key and
// the dropped frames in decimal as the value; every channel of the
// description, 0 included). A .kivrec recording has no place for them.
//
// The sink's first failure shows as the Writer interface has it: the next
// write() (or close()) returns false and error() gives the errno. The frames
// still in the pool then go nowhere.
//
// Like any Writer, one thread at a time calls write(); drops() may be called
// from any thread at any time, for a live count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "writer.h"

namespace kiv::recording {

struct PoolSize {
    // Bytes of frames that may wait for the disk. The default holds several
    // seconds of every channel of the documented device at its full rates.
    size_t bytes = size_t(64) << 20;
    // Frames that may wait, whatever their size.
    size_t frames = 4096;
};

// The frames dropped so far, per device channel.
using DropCounts = std::map<int32_t, uint64_t>;

constexpr const char* kDropsMetadata = "kiv.drops";

class BackgroundWriter : public Writer {
public:
    explicit BackgroundWriter(std::unique_ptr<Writer> sink, PoolSize pool = {});
    // Closes the file if it is still open.
    ~BackgroundWriter() override;
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    Format format() const override { return format_; }
    // Opens the sink on the calling thread, so that a failure to start the
    // file shows here, then starts the writer thread.
    bool open(const std::string& path, const Description& description) override;
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
               const unsigned char* payload) override;
    bool write_stamped(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, uint64_t host_time_unix_ns,
                       const net_kiv_frame_info& info, const unsigned char* payload) override;
    // Kept and passed on at close(), after every frame.
    bool add_metadata(const std::string& name, const std::map<std::string, std::string>& values) override;
    // Waits until the writer thread has written every frame taken, stores the
    // drop counts and closes the sink.
    bool close() override;
    int error() const override;

    uint64_t drops() const { return total_drops_.load(std::memory_order_relaxed); }
    DropCounts drops_per_channel() const;

private:
    // One frame waiting: where its payload lies in the pool.
    struct Slot {
        int32_t channel = 0;
        bool stamped = false;
        uint64_t epoch_ns = 0, since_start_ns = 0, host_time_unix_ns = 0;
        net_kiv_frame_info info{};
        size_t offset = 0, size = 0;  // in pool_; size rounded up, never 0
    };

    bool take(int32_t channel, bool stamped, uint64_t epoch_ns, uint64_t since_start_ns, uint64_t host_time_unix_ns,
              const net_kiv_frame_info& info, const unsigned char* payload);
    // Where `size` bytes fit after the newest slot; false when they do not.
    bool find_room(size_t size, size_t& offset) const;
    void push(const Slot& slot);
    void run();
    bool pass_on(const Slot& slot);
    void stop_thread();
    bool store_metadata();
    void note_failure(int error);

    std::unique_ptr<Writer> sink_;
    const Format format_;
    const PoolSize pool_size_;
    std::unique_ptr<unsigned char[]> pool_;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> metadata_;

    std::mutex caller_mutex_;  // one write() at a time
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    // Slots in order: a ring of pool_size_.frames entries.
    std::vector<Slot> slots_;
    size_t first_ = 0, count_ = 0;
    bool stopping_ = false, thread_waiting_ = false;
    DropCounts drops_;
    std::atomic<uint64_t> total_drops_{0};
    std::atomic<int> error_{0};
    bool open_ = false;
    std::thread thread_;
};

}  // namespace kiv::recording
