// export: a recording as CSV, one file per channel, the payloads of pose and
// IMU channels decoded with the recording's layout, and the payloads as
// files of their own on request.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "device/channel_names.h"
#include "device/records.h"
#include "record/recorded_layout.h"
#include "recording/reader.h"

namespace kiv::cli {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file) std::fclose(file);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

std::string payload_name(uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08llu.bin", static_cast<unsigned long long>(index));
    return name;
}

// The decoded columns of a channel's kind, after the header's; none for
// images and raw channels.
const char* decoded_columns(kiv::ChannelKind kind)
{
    switch (kind) {
    case kiv::ChannelKind::Pose: return ",x,y,z,qw,qx,qy,qz";
    case kiv::ChannelKind::Imu: return ",sample,ax,ay,az,gx,gy,gz";
    default: return "";
    }
}

std::string number_cells(std::initializer_list<float> values)
{
    std::string cells;
    char cell[32];
    for (const float value : values) {
        std::snprintf(cell, sizeof cell, ",%.9g", static_cast<double>(value));
        cells += cell;
    }
    return cells;
}

// The decoded cells of a frame, one text a CSV row: a pose is one row, an
// IMU frame one row a sample. A payload that does not decode, or an IMU
// frame without samples, is one row of empty cells.
std::vector<std::string> decoded_rows(const kiv::ChannelLayout& layout, const recording::Frame& frame)
{
    const kiv::FrameHeader header = kiv::FrameHeader::from(frame.info);
    if (layout.kind == kiv::ChannelKind::Pose) {
        const kiv::Result<kiv::Pose> pose =
            kiv::decode_pose(layout, header, frame.payload.data(), frame.payload.size());
        if (!pose) return {",,,,,,,"};
        const auto& p = pose->position;
        const auto& q = pose->orientation;
        return {number_cells({p[0], p[1], p[2], q[0], q[1], q[2], q[3]})};
    }
    if (layout.kind == kiv::ChannelKind::Imu) {
        const kiv::Result<kiv::ImuSamples> imu =
            kiv::decode_imu(layout, header, frame.payload.data(), frame.payload.size());
        if (!imu || imu->samples.empty()) return {",,,,,,,"};
        std::vector<std::string> rows;
        for (const kiv::ImuSample& sample : imu->samples) {
            const auto& a = sample.accel;
            const auto& g = sample.gyro;
            rows.push_back("," + std::to_string(rows.size()) + number_cells({a[0], a[1], a[2], g[0], g[1], g[2]}));
        }
        return rows;
    }
    return {""};
}

class Export {
public:
    Export(const std::string& dir, bool payloads, const kiv::Layout& layout)
        : dir_(dir), payloads_(payloads), layout_(layout)
    {}

    bool add(const recording::Frame& frame, std::string& error)
    {
        Table& table = tables_[frame.channel];
        const std::string base = dir_ + "/channel_" + std::to_string(frame.channel);
        if (!table.csv) {
            table.layout = layout_.channel(frame.channel);
            table.csv.reset(std::fopen((base + ".csv").c_str(), "w"));
            if (!table.csv || (payloads_ && !make_dir(base))) return failed(error, "cannot write " + base + ".csv");
            std::fprintf(table.csv.get(),
                         "receive_time_ns,sequence,device_time,value0,value1,value2,value3,value4,length%s%s\n",
                         payloads_ ? ",payload" : "", decoded_columns(table.layout.kind));
        }
        std::string payload_file;
        if (payloads_) {
            payload_file = "channel_" + std::to_string(frame.channel) + "/" + payload_name(table.rows);
            File out(std::fopen((dir_ + "/" + payload_file).c_str(), "wb"));
            if (!out ||
                (frame.info.length &&
                 std::fwrite(frame.payload.data(), 1, frame.info.length, out.get()) != frame.info.length) ||
                std::fclose(out.release()) != 0)
                return failed(error, "cannot write " + dir_ + "/" + payload_file);
        }
        const net_kiv_frame_info& i = frame.info;
        const kiv::FrameHeader header = kiv::FrameHeader::from(i);
        for (const std::string& decoded : decoded_rows(table.layout, frame))
            std::fprintf(table.csv.get(), "%llu,%u,%.17g,%u,%.17g,%u,%u,%u,%u%s%s%s\n",
                         static_cast<unsigned long long>(frame.epoch_ns), header.sequence(), header.device_time(),
                         i.value0, i.value1, i.value2, i.value3, i.value4, i.length, payloads_ ? "," : "",
                         payload_file.c_str(), decoded.c_str());
        ++table.rows;
        return true;
    }

    bool finish(std::string& error)
    {
        for (auto& [channel, table] : tables_) {
            if (std::ferror(table.csv.get()) || std::fclose(table.csv.release()) != 0)
                return failed(error, "writing the CSV of channel " + std::to_string(channel) + " failed");
        }
        return true;
    }

    std::map<int32_t, uint64_t> rows() const
    {
        std::map<int32_t, uint64_t> out;
        for (const auto& [channel, table] : tables_) out[channel] = table.rows;
        return out;
    }

private:
    struct Table {
        File csv;
        kiv::ChannelLayout layout;
        uint64_t rows = 0;  // frames
    };
    static bool failed(std::string& error, const std::string& what)
    {
        error = what;
        return false;
    }
    std::string dir_;
    bool payloads_;
    const kiv::Layout& layout_;
    std::map<int32_t, Table> tables_;
};

}  // namespace

void register_export(CLI::App& app, Context& context)
{
    static std::string in_path, dir;
    static bool payloads = false;
    static std::vector<std::string> channel_texts;
    auto* command = app.add_subcommand("export", "write a recording (.mcap or .kivrec) as CSV, one file per channel");
    command->footer(R"(
DIR/channel_N.csv holds one row per frame: receive_time_ns (since the Unix
epoch), sequence, device_time, value0, value1, value2, value3, value4,
length; with --payloads a column names DIR/channel_N/NNNNNNNN.bin, the
frame's payload. Pose channels add x, y, z, qw, qx, qy, qz; IMU channels
give one row per sample with sample, ax, ay, az, gx, gy, gz (empty cells
where a payload does not fit the layout). The layout is the one the
recording keeps, else --layout, else the documented device's.)");
    command->add_option("recording", in_path, "the recording to read")->required();
    command->add_option("--csv", dir, "the folder to write into (made when missing)")->required();
    command->add_flag("--payloads", payloads, "also write every payload as a file");
    command->add_option("--channel", channel_texts, "export only this channel, by number or name (repeat for more)");
    command->callback([&context] {
        std::string error;
        std::unique_ptr<recording::Reader> source = recording::open_recording(in_path, error);
        if (!source) return fail(context, "export", error);
        kiv::Layout layout;
        if (!recorded_layout(source->metadata(), context.target.layout, layout, error))
            return fail(context, "export", in_path + ": " + error);
        const std::vector<int32_t> picked = channel_arguments(layout, channel_texts);
        const std::set<int32_t> wanted(picked.begin(), picked.end());
        if (!make_dir(dir)) return fail(context, "export", "cannot make " + dir);
        Export out(dir, payloads, layout);
        recording::Frame frame;
        while (source->next(frame, error))
            if ((wanted.empty() || wanted.count(frame.channel)) && !out.add(frame, error))
                return fail(context, "export", error);
        std::string finish_error;
        const bool finished = out.finish(finish_error);
        // The CSV keeps the frames before the damage; the export still fails.
        if (!error.empty()) return fail(context, "export", error);
        if (!finished) return fail(context, "export", finish_error);
        for (const auto& [channel, rows] : out.rows()) {
            if (context.json)
                std::cout << json{{"channel", channel},
                                  {"name", layout.channel(channel).name},
                                  {"frames", rows},
                                  {"csv", dir + "/channel_" + std::to_string(channel) + ".csv"}}
                                 .dump()
                          << "\n";
            else
                std::cout << "channel " << channel_label(layout, channel) << ": " << rows << " frames -> " << dir
                          << "/channel_" << channel << ".csv\n";
        }
    });
}

}  // namespace kiv::cli
