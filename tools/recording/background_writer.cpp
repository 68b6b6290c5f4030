#include "background_writer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace kiv::recording {

namespace {

// Payloads start on cache lines, so that the copies in and out run at full speed.
constexpr size_t kAlignment = 64;

size_t slot_size(uint32_t length)
{
    const size_t size = length == 0 ? 1 : length;
    return (size + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

BackgroundWriter::BackgroundWriter(std::unique_ptr<Writer> sink, PoolSize pool)
    : sink_(std::move(sink)), format_(sink_->format()), pool_size_(pool)
{}

BackgroundWriter::~BackgroundWriter() { close(); }

void BackgroundWriter::note_failure(int error)
{
    int none = 0;
    error_.compare_exchange_strong(none, error != 0 ? error : EIO);
}

bool BackgroundWriter::open(const std::string& path, const Description& description)
{
    close();
    std::lock_guard<std::mutex> caller(caller_mutex_);
    error_ = 0;
    if (!sink_->open(path, description)) {
        note_failure(sink_->error());
        return false;
    }
    try {
        // Allocated once and its pages touched now, so that the first
        // frames cost what the later ones do: the frames reuse these bytes
        // for the whole recording.
        if (!pool_) {
            pool_.reset(new unsigned char[pool_size_.bytes]);
            std::memset(pool_.get(), 0, pool_size_.bytes);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.assign(pool_size_.frames == 0 ? 1 : pool_size_.frames, Slot{});
        first_ = count_ = 0;
        stopping_ = false;
        drops_.clear();
        for (int32_t channel : description.channels) drops_[channel] = 0;
        total_drops_ = 0;
        metadata_.clear();
    } catch (const std::bad_alloc&) {
        note_failure(ENOMEM);
    }
    try {
        if (error_ == 0) thread_ = std::thread(&BackgroundWriter::run, this);
    } catch (const std::system_error& e) {
        note_failure(e.code().value());
    }
    if (error_ != 0) {
        sink_->close();
        return false;
    }
    open_ = true;
    return true;
}

bool BackgroundWriter::write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns,
                             const net_kiv_frame_info& info, const unsigned char* payload)
{
    return take(channel, false, epoch_ns, since_start_ns, 0, info, payload);
}

bool BackgroundWriter::write_stamped(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns,
                                     uint64_t host_time_unix_ns, const net_kiv_frame_info& info,
                                     const unsigned char* payload)
{
    return take(channel, true, epoch_ns, since_start_ns, host_time_unix_ns, info, payload);
}

// The lock is held only to find room and to count: the copy runs outside
// it, so that the writer thread is never held up by a frame coming in. The
// room found stays free during the copy: only this (single) caller takes
// room, the writer thread only gives it back.
bool BackgroundWriter::take(int32_t channel, bool stamped, uint64_t epoch_ns, uint64_t since_start_ns,
                            uint64_t host_time_unix_ns, const net_kiv_frame_info& info, const unsigned char* payload)
{
    std::lock_guard<std::mutex> caller(caller_mutex_);
    if (!open_ || error_ != 0) return false;
    Slot slot{channel, stamped, epoch_ns, since_start_ns, host_time_unix_ns, info, 0, slot_size(info.length)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == slots_.size() || !find_room(slot.size, slot.offset)) {
            ++drops_[channel];
            total_drops_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    if (info.length > 0) std::memcpy(pool_.get() + slot.offset, payload, info.length);
    push(slot);
    return true;
}

// The slots' bytes follow each other around the pool in the order of the
// slots; a frame that does not fit before the pool's end starts over at
// its beginning, if the oldest slot has left room there.
bool BackgroundWriter::find_room(size_t size, size_t& offset) const
{
    if (count_ == 0) {
        offset = 0;
        return size <= pool_size_.bytes;
    }
    const Slot& oldest = slots_[first_];
    const Slot& newest = slots_[(first_ + count_ - 1) % slots_.size()];
    const size_t end = newest.offset + newest.size;
    if (newest.offset >= oldest.offset) {
        if (pool_size_.bytes - end >= size) {
            offset = end;
            return true;
        }
        offset = 0;
        return oldest.offset >= size;
    }
    offset = end;
    return oldest.offset - end >= size;
}

void BackgroundWriter::push(const Slot& slot)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[(first_ + count_) % slots_.size()] = slot;
        ++count_;
        wake = thread_waiting_;
    }
    if (wake) ready_.notify_one();
}

// Writes the slots in order until stopped with none left. After the sink's
// first failure the rest are only given back: the file is lost anyway.
void BackgroundWriter::run()
{
    for (;;) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (count_ == 0 && !stopping_) {
                thread_waiting_ = true;
                ready_.wait(lock);
                thread_waiting_ = false;
            }
            if (count_ == 0) return;
            slot = slots_[first_];
        }
        if (error_ == 0 && !pass_on(slot)) note_failure(sink_->error());
        std::lock_guard<std::mutex> lock(mutex_);
        first_ = (first_ + 1) % slots_.size();
        --count_;
    }
}

bool BackgroundWriter::pass_on(const Slot& slot)
{
    const unsigned char* payload = pool_.get() + slot.offset;
    if (slot.stamped)
        return sink_->write_stamped(slot.channel, slot.epoch_ns, slot.since_start_ns, slot.host_time_unix_ns, slot.info,
                                    payload);
    return sink_->write(slot.channel, slot.epoch_ns, slot.since_start_ns, slot.info, payload);
}

void BackgroundWriter::stop_thread()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

bool BackgroundWriter::add_metadata(const std::string& name, const std::map<std::string, std::string>& values)
{
    std::lock_guard<std::mutex> caller(caller_mutex_);
    if (!open_ || error_ != 0) return false;
    try {
        metadata_.emplace_back(name, values);
    } catch (const std::bad_alloc&) {
        note_failure(ENOMEM);
        return false;
    }
    return true;
}

bool BackgroundWriter::store_metadata()
{
    bool ok = true;
    for (const auto& [name, values] : metadata_) ok = ok && sink_->add_metadata(name, values);
    if (format_ != Format::kMcap) return ok;
    std::map<std::string, std::string> counts;
    for (const auto& [channel, drops] : drops_) counts[std::to_string(channel)] = std::to_string(drops);
    return ok && sink_->add_metadata(kDropsMetadata, counts);
}

bool BackgroundWriter::close()
{
    std::lock_guard<std::mutex> caller(caller_mutex_);
    stop_thread();
    if (!open_) return error_ == 0;
    open_ = false;
    if (error_ == 0 && !store_metadata()) note_failure(sink_->error());
    if (!sink_->close()) note_failure(sink_->error());
    return error_ == 0;
}

// While the writer thread runs, only what it passed on: the sink is its own.
int BackgroundWriter::error() const
{
    const int error = error_;
    if (error != 0 || thread_.joinable()) return error;
    return sink_->error();
}

DropCounts BackgroundWriter::drops_per_channel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return drops_;
}

}  // namespace kiv::recording
