// A recording as CSV, DIR/channel_N.csv per channel: one row per frame
// with the header's fields, a pose channel's decoded columns, one row per
// sample on an IMU channel, and, on request, each payload as a file of its
// own (DIR/channel_N/NNNNNNNN.bin).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <kiv/kiv.hpp>

#include "export/output_file.h"
#include "recording/reader.h"

namespace kiv::cli {

class RawCsvExport {
public:
    RawCsvExport(const std::string& dir, bool payloads, const kiv::Layout& layout);

    bool add(const recording::Frame& frame, std::string& error);
    bool finish(std::string& error);
    // Frames written, by channel.
    std::map<int32_t, uint64_t> rows() const;

private:
    struct Table {
        File csv;
        kiv::ChannelLayout layout;
        uint64_t rows = 0;  // frames
    };
    bool open_table(Table& table, int32_t channel, std::string& error);
    bool write_payload(const recording::Frame& frame, const std::string& file, std::string& error);

    std::string dir_;
    bool payloads_;
    const kiv::Layout& layout_;
    std::map<int32_t, Table> tables_;
};

}  // namespace kiv::cli
