/*
 * Runs one recording at a time from the page's requests. start() checks the request, reserves the
 * slot with starting_, reads the device and opens the file; on_frame() then passes the chosen
 * channels' frames to the recorder until stop() takes it out and commits it. mutex_ guards the
 * recorder, its name and the finished list, and is released for two slow steps, the device reads
 * and the commit. Only committed recordings join finished_, which is where find() looks for
 * downloads.
 */
#include "page_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "live_channel.h"

namespace kiv::cli::view {

namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

uint64_t total(const recording::DropCounts& drops)
{
    uint64_t sum = 0;
    for (const auto& [channel, count] : drops) sum += count;
    return sum;
}

}  // namespace

std::string make_recording_folder(std::string& error)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's in place, so
    // the string must be writable and holds the folder's path afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-view-recordings-XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        error = "cannot make a folder for the recordings (" + pattern + "): " + std::strerror(errno);
        return {};
    }
    return pattern;
}

PageRecording::PageRecording(std::string folder, std::vector<int32_t> viewed, kiv::Layout layout, DeviceReads reads)
    : folder_(std::move(folder)), viewed_(std::move(viewed)), layout_(std::move(layout)), reads_(std::move(reads))
{}

bool PageRecording::parse(const json& request, std::vector<int32_t>& channels, recording::WriterOptions& options,
                          std::string& error) const
{
    if (!request.is_object()) {
        error = "expected {\"channels\": [N, ...]} with optional \"messages\" and \"compression\"";
        return false;
    }
    const json list = request.value("channels", json());
    if (!list.is_array() || list.empty()) {
        error = "\"channels\" must list one or more channel numbers";
        return false;
    }
    for (const json& item : list) {
        // The type test comes first, so get() is not called on a string or null. The number is
        // compared as 64 bits before it is narrowed: 4294967297 would become 1 as an int32_t, but
        // here it does not match channel 1.
        const bool viewed =
            item.is_number_integer() && std::find(viewed_.begin(), viewed_.end(), item.get<int64_t>()) != viewed_.end();
        if (!viewed) {
            error = "channel " + item.dump() + " is not one of the viewed channels";
            return false;
        }
        const int32_t number = static_cast<int32_t>(item.get<int64_t>());
        // Repeats are dropped and the order is kept: [3, 5, 3] records 3 and 5.
        if (std::find(channels.begin(), channels.end(), number) == channels.end()) channels.push_back(number);
    }
    const json messages = request.value("messages", json("both"));
    if (!messages.is_string() || !recording::parse_messages(messages.get<std::string>(), options.messages)) {
        error = "\"messages\" is raw, typed or both, not " + messages.dump();
        return false;
    }
    const json compression = request.value("compression", json("zstd"));
    if (!compression.is_string() ||
        !recording::parse_compression(compression.get<std::string>(), options.compression)) {
        error = "\"compression\" is none, zstd or lz4, not " + compression.dump();
        return false;
    }
    options.layout = layout_;
    return true;
}

std::string PageRecording::next_name() const
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string("kiv-view-") + stamp;
    std::string name = base + ".mcap";
    // The name must be free both on disk and among the finished recordings, so a name still listed
    // after its file was removed is not given out again and find() stays unambiguous. Within one
    // second the names run base.mcap, base-2.mcap, base-3.mcap.
    for (int n = 2; exists(folder_ + "/" + name) ||
                    std::any_of(finished_.begin(), finished_.end(), [&](const Finished& f) { return f.name == name; });
         ++n)
        name = base + "-" + std::to_string(n) + ".mcap";
    return name;
}

Outcome PageRecording::start(const json& request)
{
    std::vector<int32_t> channels;
    recording::WriterOptions options;
    std::string error;
    if (!parse(request, channels, options, error)) return {400, error, nullptr};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recorder_ || starting_) return {409, "a recording is already running: " + name_, nullptr};
        starting_ = true;
    }
    // The device is read without the lock: frames keep flowing meanwhile.
    const DeviceMetadata metadata = reads_.metadata ? reads_.metadata() : DeviceMetadata{};
    std::optional<recording::DeviceCalibration> calibration;
    if (options.messages != recording::Messages::kRaw && reads_.calibration) calibration = reads_.calibration();
    std::lock_guard<std::mutex> lock(mutex_);
    starting_ = false;
    const std::string name = next_name();
    // The recorder stays local until its file is open. If opening fails, recorder_ is still empty
    // and starting_ already false, so the page can start again.
    auto recorder = std::make_unique<Recorder>();
    if (!recorder->open(folder_ + "/" + name, channels, metadata, options, calibration, error))
        return {500, error, nullptr};
    recorder_ = std::move(recorder);
    name_ = name;
    error_.clear();
    channels_ = channels;
    // The steady clock is the base passed along with each frame, unaffected by changes to the
    // system time; the wall-clock value is for the page's status.
    started_ = std::chrono::steady_clock::now();
    started_millis_ = now_millis();
    return {200, {}, status_locked()};
}

Outcome PageRecording::stop()
{
    std::unique_ptr<Recorder> recorder;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!recorder_) return {409, "no recording is running", nullptr};
        // Once the recorder is moved out, on_frame() ignores frames and active() is false, and a
        // second stop() gets 409 instead of committing twice.
        recorder = std::move(recorder_);
        name.swap(name_);
    }
    // No frame reaches the recorder now; closing it may wait for the disk.
    std::string error;
    const bool committed = recorder->commit(error);
    // Drops are taken off the recorder's count, as in status_locked(): 100 counted with 3 dropped
    // gives 97.
    const uint64_t frames = recorder->frames() - total(recorder->drops());
    std::lock_guard<std::mutex> lock(mutex_);
    if (!committed) {
        // Kept for status() until the next successful start clears it; the failed recording does
        // not join finished_.
        error_ = error;
        return {500, error, nullptr};
    }
    struct stat info {};
    const std::string path = folder_ + "/" + name;
    finished_.push_back({name, ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0, frames});
    return {200, {}, status_locked()};
}

bool PageRecording::active() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recorder_ != nullptr;
}

void PageRecording::on_frame(const kiv::FrameView& frame)
{
    // The streams' threads share this lock, so one at a time enters write_frame(), and stop()
    // cannot move the recorder out in the middle of a write.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recorder_ || std::find(channels_.begin(), channels_.end(), frame.channel) == channels_.end()) return;
    // A failed write ends the recording's writing; stop() then says why.
    if (!recorder_->write_frame(frame, started_)) error_ = recorder_->error();
}

json PageRecording::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_locked();
}

json PageRecording::status_locked() const
{
    json finished = json::array();
    for (const Finished& f : finished_)
        finished.push_back({{"name", f.name},
                            {"bytes", f.bytes},
                            {"frames", f.frames},
                            {"download", "/api/recording/download/" + f.name}});
    json out{{"active", recorder_ != nullptr},
             {"error", error_.empty() ? json(nullptr) : json(error_)},
             {"finished", std::move(finished)},
             {"folder", folder_}};
    if (!recorder_) return out;
    const recording::DropCounts drops = recorder_->drops();
    json dropped = json::object();
    for (const auto& [channel, count] : drops) dropped[std::to_string(channel)] = count;
    out["name"] = name_;
    out["channels"] = channels_;
    out["frames"] = recorder_->frames() - total(drops);
    out["dropped"] = std::move(dropped);
    out["bytes"] = recorder_->file_bytes();
    out["started"] = started_millis_;
    return out;
}

Outcome PageRecording::find(const std::string& name, std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (recorder_ && name == name_) return {409, name + " is still being recorded: stop it first", nullptr};
    // The name is only compared with known ones and the path is built after a match, so a name
    // such as "../x" ends in the 404 below.
    for (const Finished& f : finished_)
        if (f.name == name) {
            path = folder_ + "/" + name;
            return {};
        }
    return {404, "no finished recording is called '" + name + "'", nullptr};
}

}  // namespace kiv::cli::view
