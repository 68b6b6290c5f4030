/*
 * Writes each frame to the CSV table of its channel, the header's fields first and the decoded
 * columns last, and on request stores the payload as a file. add() opens the table at the
 * channel's first frame, then writes the payload, then the rows that name it. A payload that does
 * not decode still gets a row. finish() closes the tables and reports CSV writes that failed.
 */
#include "export/raw_csv.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

namespace kiv::cli {

namespace {

bool failed(std::string& error, const std::string& what)
{
    error = what;
    return false;
}

std::string payload_name(uint64_t index)
{
    char name[32];
    // Pads to eight digits: index 12 gives 00000012.bin.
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

// Each cell brings its own leading comma, so the result goes straight behind another cell: 1 and
// 2.5 give ",1,2.5".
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
        // Seven commas for the seven columns decoded_columns() adds, so the row stays as wide as
        // the header row.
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
            // rows.size() is read before the push and so is the sample's index: three samples give
            // 0, 1 and 2.
            rows.push_back("," + std::to_string(rows.size()) + number_cells({a[0], a[1], a[2], g[0], g[1], g[2]}));
        }
        return rows;
    }
    // One empty text, not an empty list: add() writes a row per element, and an image or raw frame
    // needs its row too.
    return {""};
}

}  // namespace

RawCsvExport::RawCsvExport(const std::string& dir, bool payloads, const kiv::Layout& layout)
    : dir_(dir), payloads_(payloads), layout_(layout)
{}

bool RawCsvExport::open_table(Table& table, int32_t channel, std::string& error)
{
    const std::string base = dir_ + "/channel_" + std::to_string(channel);
    table.layout = layout_.channel(channel);
    table.csv.reset(std::fopen((base + ".csv").c_str(), "w"));
    // With payloads on, the folder has to exist before write_payload() opens a file in it.
    if (!table.csv || (payloads_ && !make_dir(base))) return failed(error, "cannot write " + base + ".csv");
    std::fprintf(table.csv.get(),
                 "receive_time_ns,sequence,device_time,value0,value1,value2,value3,value4,length%s%s\n",
                 payloads_ ? ",payload" : "", decoded_columns(table.layout.kind));
    return true;
}

bool RawCsvExport::write_payload(const recording::Frame& frame, const std::string& file, std::string& error)
{
    File out(std::fopen((dir_ + "/" + file).c_str(), "wb"));
    // A length of 0 skips the write but still leaves an empty file, so the name in the row has a
    // file behind it.
    if (!out ||
        (frame.info.length &&
         std::fwrite(frame.payload.data(), 1, frame.info.length, out.get()) != frame.info.length) ||
        !close_file(out))
        return failed(error, "cannot write " + dir_ + "/" + file);
    return true;
}

bool RawCsvExport::add(const recording::Frame& frame, std::string& error)
{
    // A new channel gets an empty Table here; its null csv tells that open_table() has yet to run.
    Table& table = tables_[frame.channel];
    if (!table.csv && !open_table(table, frame.channel, error)) return false;
    std::string payload_file;
    if (payloads_) {
        // table.rows is raised only at the end of add(), so the first frame's payload is number 0.
        payload_file = "channel_" + std::to_string(frame.channel) + "/" + payload_name(table.rows);
        if (!write_payload(frame, payload_file, error)) return false;
    }
    const net_kiv_frame_info& i = frame.info;
    const kiv::FrameHeader header = kiv::FrameHeader::from(i);
    // The rows of one IMU frame repeat the header cells and the payload's name and differ in the
    // decoded cells. Seventeen significant digits carry a double through text unchanged.
    for (const std::string& decoded : decoded_rows(table.layout, frame))
        std::fprintf(table.csv.get(), "%llu,%u,%.17g,%u,%.17g,%u,%u,%u,%u%s%s%s\n",
                     static_cast<unsigned long long>(frame.epoch_ns), header.sequence(), header.device_time(), i.value0,
                     i.value1, i.value2, i.value3, i.value4, i.length, payloads_ ? "," : "", payload_file.c_str(),
                     decoded.c_str());
    // Raised once a frame, not once a CSV line; the payload numbers depend on that.
    ++table.rows;
    return true;
}

bool RawCsvExport::finish(std::string& error)
{
    for (auto& [channel, table] : tables_)
        if (!close_file(table.csv))
            return failed(error, "writing the CSV of channel " + std::to_string(channel) + " failed");
    return true;
}

std::map<int32_t, uint64_t> RawCsvExport::rows() const
{
    std::map<int32_t, uint64_t> out;
    for (const auto& [channel, table] : tables_) out[channel] = table.rows;
    return out;
}

}  // namespace kiv::cli
