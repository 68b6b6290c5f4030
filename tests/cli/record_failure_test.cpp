// Recordings that cannot finish: a write that fails (a file size limit in
// place of a full disk) ends the run at once and names the reason; a second
// Ctrl-C removes the unfinished file; a file left by a killed run is named by
// the next run on the same target, and every reader reads it up to its last
// whole chunk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/temp_file.h"
#include "recording/reader.h"
#include "run_program.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The deadline of every wait on an event: generous, since the host is busy.
constexpr auto kEventDeadline = std::chrono::seconds(30);
// A .kivrec file's header; an MCAP file holding a grey image of 640 x 400 is
// larger than this.
constexpr off_t kKivrecHeader = 32;
constexpr off_t kOneGreyImage = 640 * 400;

bool wait_until(const std::function<bool()>& condition, Clock::duration deadline = kEventDeadline)
{
    const auto end = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        ::usleep(10'000);
    }
    return true;
}

// `kiv` as a child process, optionally under a file size limit; stdout and
// stderr go to pipes that are read once it ended (it prints little without a
// terminal). SIGXFSZ keeps its default action in the child: the tool itself
// must turn it into a failed write.
class KivProcess {
public:
    KivProcess(uint16_t port, std::vector<std::string> args, rlim_t file_size_limit = RLIM_INFINITY)
    {
        std::vector<std::string> argv{KIV_CLI_PATH, "--port", std::to_string(port)};
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{file_size_limit, file_size_limit};
            if (file_size_limit != RLIM_INFINITY) ::setrlimit(RLIMIT_FSIZE, &limit);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~KivProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    KivProcess(const KivProcess&) = delete;
    KivProcess& operator=(const KivProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // True while `number` was sent but no thread of the process took it yet.
    bool signal_pending(int number) const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
        return false;
    }

    // Waits for the end; the exit status, or -1 when it was killed by a
    // signal or had not ended after `deadline` (it is then killed).
    int wait_exit(Clock::duration deadline = std::chrono::seconds(50))
    {
        if (pid_ <= 0) return -1;
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        exited_ = true;
        ran_for_ = Clock::now() - started_;
        out_ = drain(out_fd_);
        err_ = drain(err_fd_);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    double seconds() const { return std::chrono::duration<double>(ran_for_).count(); }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    static std::string drain(int& fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        fd = -1;
        return text;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool exited_ = false;
    Clock::time_point started_;
    Clock::duration ran_for_{};
    std::string out_, err_;
};

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many whole chunk records an MCAP file holds, by its records from the
// magic on.
int whole_chunks(const std::string& path)
{
    int chunks = 0;
    const std::string bytes = contents(path);
    constexpr size_t kHead = 1 + 8;
    for (size_t at = 8; at + kHead <= bytes.size();) {
        uint64_t length = 0;
        for (int i = 0; i < 8; ++i) length |= uint64_t(static_cast<unsigned char>(bytes[at + 1 + i])) << (8 * i);
        if (length > bytes.size() - at - kHead) break;
        if (bytes[at] == 0x06) ++chunks;
        at += kHead + length;
    }
    return chunks;
}

off_t size_of(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A simulated device and a fresh folder for the recordings of one test.
class RecordFailure : public testing::Test {
protected:
    kiv::test::SimProcess sim_{{"--quiet"}};
    std::string dir_;

    void SetUp() override
    {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        std::string pattern = testing::TempDir() + "kiv-record-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override
    {
        for (const std::string& name : entries()) std::remove((dir_ + name).c_str());
        ::rmdir(dir_.c_str());
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        DIR* dir = ::opendir(dir_.c_str());
        if (!dir) return names;
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        ::closedir(dir);
        return names;
    }
    // The hidden temporary files beside a target.
    std::vector<std::string> temp_files(const std::string& target_name) const
    {
        std::vector<std::string> found;
        for (const std::string& name : entries())
            if (name.rfind("." + target_name + ".", 0) == 0) found.push_back(dir_ + name);
        return found;
    }
    // Waits until a recording's temporary file (one not in `known`) holds
    // frames: it is larger than `before_frames`, what the recording writes
    // before its first frame. Its path, or "".
    std::string wait_recording_frames(const std::string& target_name, off_t before_frames,
                                      const std::vector<std::string>& known = {}) const
    {
        std::string temp;
        const bool recording = wait_until([&] {
            for (const std::string& found : temp_files(target_name))
                if (std::find(known.begin(), known.end(), found) == known.end() && size_of(found) > before_frames)
                    temp = found;
            return !temp.empty();
        });
        return recording ? temp : "";
    }
};

struct FullDiskCase {
    const char* name;
    std::vector<std::string> args;  // --out comes last, with the target
    const char* target;
    rlim_t limit;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class RecordFailureFullDisk : public RecordFailure, public testing::WithParamInterface<FullDiskCase> {};

// A pose recording: about 7 kB per second, so a limit of 16 KiB is met after
// a few seconds of frames, a limit of 1 KiB or 16 bytes before the first one,
// and a limit of 4 KiB by the last write of a short MCAP recording, whose
// frames stay in memory until it ends.
const FullDiskCase kFullDiskCases[] = {
    {"RecordMcap", {"record", "--channel", "0", "--seconds", "60"}, "run.mcap", 16 << 10},
    {"StreamMcap", {"stream", "--channel", "0", "--seconds", "60"}, "run.mcap", 16 << 10},
    {"StreamKivrec", {"stream", "--channel", "0", "--seconds", "60"}, "run.kivrec", 16 << 10},
    {"McapMetadataBeyondTheLimit", {"record", "--channel", "0", "--seconds", "60"}, "run.mcap", 1 << 10},
    {"KivrecHeaderBeyondTheLimit", {"stream", "--channel", "0", "--seconds", "60"}, "run.kivrec", 16},
    {"McapFailingAtItsEnd", {"record", "--channel", "0", "--frames", "50"}, "run.mcap", 4 << 10},
};

TEST_P(RecordFailureFullDisk, EndsAtOnceNamingTheReasonAndLeavesTheTargetAlone)
{
    const FullDiskCase& c = GetParam();
    const std::string target = dir_ + c.target;
    std::ofstream(target) << "an earlier recording";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", target});

    KivProcess kiv(sim_.command_port(), args, c.limit);
    EXPECT_EQ(kiv.wait_exit(), 1) << kiv.err();
    EXPECT_LT(kiv.seconds(), 30.0) << "the recording went on after its first failed write";
    EXPECT_NE(kiv.err().find("writing " + target + " failed: File too large"), std::string::npos) << kiv.err();
    EXPECT_EQ(contents(target), "an earlier recording");
    EXPECT_EQ(temp_files(c.target), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordFailureFullDisk, testing::ValuesIn(kFullDiskCases),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

// What the second Ctrl-C's handler does, without the race of two signals:
// the temporary file being written goes, and an earlier target stays.
TEST_F(RecordFailure, RemovalAtSignalTakesOnlyTheTemporaryFile)
{
    const std::string target = dir_ + "run.mcap";
    std::ofstream(target) << "an earlier recording";
    kiv::cli::TempFile temp;
    std::string error;
    ASSERT_TRUE(temp.create(target, error)) << error;
    ASSERT_GE(size_of(temp.path()), 0);
    kiv::cli::remove_temp_file_now();
    EXPECT_EQ(size_of(temp.path()), -1);
    EXPECT_EQ(contents(target), "an earlier recording");
}

// Two Ctrl-C in a row never leave a temporary file nor a cut recording: either
// the second one came before the recording was complete (status 130, no
// target), or the first one had already finished it in order (a whole
// recording). The first outcome is what the test is after; the second, which
// a busy machine may give, is checked and the run tried again.
TEST_F(RecordFailure, SecondCtrlCEndsAtOnceAndRemovesTheUnfinishedFile)
{
    const std::string target = dir_ + "run.mcap";
    bool removed_unfinished = false;
    for (int attempt = 0; attempt < 5 && !removed_unfinished; ++attempt) {
        std::remove(target.c_str());
        // Grey images: the file grows from the first frames on.
        KivProcess kiv(sim_.command_port(), {"record", "--channel", "2", "--out", target});
        ASSERT_NE(wait_recording_frames("run.mcap", kOneGreyImage), "") << "the recording did not start";
        kiv.signal(SIGINT);
        ASSERT_TRUE(wait_until([&] { return !kiv.signal_pending(SIGINT); }));
        kiv.signal(SIGINT);
        const int status = kiv.wait_exit();
        EXPECT_TRUE(status == 130 || status == 0) << "attempt " << attempt << ": status " << status << kiv.err();
        EXPECT_EQ(temp_files("run.mcap"), std::vector<std::string>{}) << "attempt " << attempt;
        if (size_of(target) == -1) {
            EXPECT_EQ(status, 130) << "attempt " << attempt << ": no recording, yet an orderly end";
            removed_unfinished = true;
            continue;
        }
        std::string error;
        EXPECT_NE(kiv::recording::open_recording(target, error), nullptr)
            << "attempt " << attempt << ": the target is not a whole recording: " << error;
    }
}

// Of the two temporary files beside the target, one left by a killed run and
// one a running recording writes, the next run names the first only.
TEST_F(RecordFailure, FileOfAKilledRunIsNamedByTheNextRun)
{
    const std::string target = dir_ + "run.kivrec";
    std::string stale;
    {
        KivProcess killed(sim_.command_port(), {"stream", "--channel", "0", "--out", target});
        stale = wait_recording_frames("run.kivrec", kKivrecHeader);
        ASSERT_NE(stale, "") << "the recording did not start";
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait_exit(), -1);
    }
    KivProcess running(sim_.command_port(), {"stream", "--channel", "1", "--out", target});
    const std::string in_use = wait_recording_frames("run.kivrec", kKivrecHeader, {stale});
    ASSERT_NE(in_use, "") << "the second recording did not start";

    KivProcess next(sim_.command_port(), {"stream", "--channel", "0", "--frames", "5", "--out", target});
    EXPECT_EQ(next.wait_exit(), 0) << next.err();
    EXPECT_NE(next.err().find("warning: " + stale + " was left by a recording that did not finish"), std::string::npos)
        << next.err();
    EXPECT_NE(next.err().find("rm -- '" + stale + "'"), std::string::npos) << next.err();
    EXPECT_EQ(next.err().find(in_use), std::string::npos) << next.err();
    // Named, not removed: it may hold the only copy of those frames.
    EXPECT_EQ(size_of(stale) > 0, true);
    EXPECT_GT(size_of(target), 0);

    running.signal(SIGINT);
    EXPECT_EQ(running.wait_exit(), 0) << running.err();
}

// A recording killed once it wrote chunks: its temporary file lacks the end
// of an MCAP file, and every program that reads recordings reads its whole
// chunks, says where it ends and succeeds.
TEST_F(RecordFailure, KilledRecordingIsReadUpToItsLastWholeChunk)
{
    const std::string target = dir_ + "run.mcap";
    std::string temp;
    {
        KivProcess killed(sim_.command_port(), {"record", "--channel", "0", "--channel", "1", "--channel", "2",
                                                "--channel", "3", "--channel", "4", "--out", target});
        ASSERT_TRUE(wait_until([&] {
            for (const std::string& found : temp_files("run.mcap"))
                // The first chunk may hold little more than /tf_static.
                if (whole_chunks(found) >= 2) temp = found;
            return !temp.empty();
        })) << "no chunk was written";
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait_exit(), -1);
    }
    EXPECT_EQ(size_of(target), -1) << "a killed run leaves no target";
    const std::string warning =
        "warning: " + temp + ": truncated recording: it ends at byte " + std::to_string(size_of(temp)) + ";";

    const kiv::test::ProgramRun summary = kiv::test::run_program({KIV_CLI_PATH, "--json", "stream", "--in", temp});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.err.find("kiv: " + warning), std::string::npos) << summary.err;
    // Frames as the device sent them, none damaged by the cut; a channel
    // may have none yet.
    std::istringstream lines(summary.out);
    uint64_t frames = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json channel = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(channel.is_object()) << line;
        frames += channel["frames"].get<uint64_t>();
        if (channel["frames"] == 0) continue;
        EXPECT_EQ(channel.value("crc_failures", 0), 0) << line;
        EXPECT_EQ(channel.value("sequence_gaps", 0), 0) << line;
    }
    EXPECT_GE(frames, 1u) << summary.out;

    const std::string csv = dir_ + "csv";
    const kiv::test::ProgramRun exported = kiv::test::run_program({KIV_CLI_PATH, "export", temp, "--csv", csv});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("kiv: " + warning), std::string::npos) << exported.err;
    for (int channel = 0; channel < 5; ++channel)
        std::remove((csv + "/channel_" + std::to_string(channel) + ".csv").c_str());
    ::rmdir(csv.c_str());

    const kiv::test::ProgramRun replay =
        kiv::test::run_program({kiv::test::sim_path(), "--quiet", "--bind", "127.0.0.1", "--command-port", "0",
                                "--notification-port", "0", "--control-port", "0", "--replay", temp},
                               60, {{kiv::test::printed("command_port"), SIGTERM}});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.err.find("kiv-sim: " + warning), std::string::npos) << replay.err;
}

}  // namespace
