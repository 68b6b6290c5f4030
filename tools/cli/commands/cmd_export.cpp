// export: a recording as CSV, one file per channel, with the payloads as
// files of their own on request.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "commands/commands.h"
#include "recording/reader.h"
#include "device/records.h"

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

class Export {
public:
    Export(const std::string& dir, bool payloads) : dir_(dir), payloads_(payloads) {}

    bool add(const recording::Frame& frame, std::string& error)
    {
        Table& table = tables_[frame.channel];
        const std::string base = dir_ + "/channel_" + std::to_string(frame.channel);
        if (!table.csv) {
            table.csv.reset(std::fopen((base + ".csv").c_str(), "w"));
            if (!table.csv || (payloads_ && !make_dir(base))) return failed(error, "cannot write " + base + ".csv");
            std::fprintf(table.csv.get(), "receive_time_ns,value0,value1,value2,value3,value4,length%s\n",
                         payloads_ ? ",payload" : "");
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
        std::fprintf(table.csv.get(), "%llu,%u,%.17g,%u,%u,%u,%u%s%s\n",
                     static_cast<unsigned long long>(frame.epoch_ns), i.value0, i.value1, i.value2, i.value3, i.value4,
                     i.length, payloads_ ? "," : "", payload_file.c_str());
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
        uint64_t rows = 0;
    };
    static bool failed(std::string& error, const std::string& what)
    {
        error = what;
        return false;
    }
    std::string dir_;
    bool payloads_;
    std::map<int32_t, Table> tables_;
};

}  // namespace

void register_export(CLI::App& app, Context& context)
{
    static std::string in_path, dir;
    static bool payloads = false;
    auto* command = app.add_subcommand("export", "write a recording (.mcap or .kivrec) as CSV, one file per channel");
    command->footer(R"(
DIR/channel_N.csv holds one row per frame: receive_time_ns (since the Unix
epoch), value0, value1, value2, value3, value4, length; with --payloads a
last column names DIR/channel_N/NNNNNNNN.bin, the frame's payload.)");
    command->add_option("recording", in_path, "the recording to read")->required();
    command->add_option("--csv", dir, "the folder to write into (made when missing)")->required();
    command->add_flag("--payloads", payloads, "also write every payload as a file");
    command->callback([&context] {
        std::string error;
        std::unique_ptr<recording::Reader> source = recording::open_recording(in_path, error);
        if (!source) return fail(context, "export", error);
        if (!make_dir(dir)) return fail(context, "export", "cannot make " + dir);
        Export out(dir, payloads);
        recording::Frame frame;
        while (source->next(frame, error))
            if (!out.add(frame, error)) return fail(context, "export", error);
        std::string finish_error;
        const bool finished = out.finish(finish_error);
        // The CSV keeps the frames before the damage; the export still fails.
        if (!error.empty()) return fail(context, "export", error);
        if (!finished) return fail(context, "export", finish_error);
        for (const auto& [channel, rows] : out.rows()) {
            if (context.json)
                std::cout << json{{"channel", channel},
                                  {"frames", rows},
                                  {"csv", dir + "/channel_" + std::to_string(channel) + ".csv"}}
                                 .dump()
                          << "\n";
            else
                std::cout << "channel " << channel << ": " << rows << " frames -> " << dir << "/channel_" << channel
                          << ".csv\n";
        }
    });
}

}  // namespace kiv::cli
