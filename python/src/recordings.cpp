// kiv.Recording: the frames of a recording file (MCAP or .kivrec) read back
// one at a time as kiv.RecordedFrame, decoded with the layout the recording
// keeps; kiv.RecordingFrames is one pass over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "layout.h"
#include "record/recorded_layout.h"
#include "recording/reader.h"

namespace kiv::python {

namespace {

namespace rec = kiv::recording;

// A frame of a recording: the live frame's fields and decoders, and when the
// host received it. The live frame's clocks (received, host_time) stay
// unset: a recording keeps only the receive time.
struct RecordedFrame : kiv::Frame {
    uint64_t receive_ns = 0;  // since the recording started (MCAP: since its first frame)
    uint64_t epoch_ns = 0;    // since the Unix epoch
};

// Text from a file (a path, a metadata value, an error naming either) that
// need not be UTF-8.
py::str file_text(const std::string& text, const char* errors)
{
    PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), errors);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// Raises the kiv.Error subclass of `kind` (kiv/_errors.py) with `words`.
[[noreturn]] void raise_error(const char* kind, const std::string& words)
{
    py::object make = py::module_::import("kiv._errors").attr("_from_native");
    const py::str text = file_text(words, "backslashreplace");
    py::object exc = make(text, kind, 0, "kiv.Recording", text);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// The OSError subclass Python's own open() raises for `error` (errno).
[[noreturn]] void raise_os_error(int error, const py::object& path)
{
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

// Refuses, as open() would, a path that does not exist, cannot be opened
// or is a directory; what the reader refuses after that is a RecordingError.
void check_openable(const std::string& path, const py::object& given)
{
    // Non-blocking: a FIFO must not wait here for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, given);
    struct stat info {};
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    if (directory) raise_os_error(EISDIR, given);
}

// The recording's file, opened once and read by every pass over it; a
// Recording's close() closes it, after which the passes' reads fail. Passes
// read without the GIL, so the file is reached under its mutex: a close
// waits for a read under way.
class SharedFile {
public:
    explicit SharedFile(std::unique_ptr<rec::ByteSource> bytes) : bytes_(std::move(bytes)), size_(bytes_->size()) {}
    uint64_t size() const { return size_; }
    bool read_at(uint64_t offset, void* out, size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_ && bytes_->read_at(offset, out, n);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.reset();
    }
    bool closed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !bytes_;
    }

    bool warned = false;  // of a truncated end, once per Recording; read with the GIL held

private:
    std::mutex mutex_;
    std::unique_ptr<rec::ByteSource> bytes_;
    uint64_t size_;
};

// One pass's reader reads the shared file through this.
class SharedFileView : public rec::ByteSource {
public:
    explicit SharedFileView(std::shared_ptr<SharedFile> file) : file_(std::move(file)) {}
    uint64_t size() const override { return file_->size(); }
    bool read_at(uint64_t offset, void* out, size_t n) override { return file_->read_at(offset, out, n); }

private:
    std::shared_ptr<SharedFile> file_;
};

class PyRecordingFrames {
public:
    PyRecordingFrames(std::shared_ptr<SharedFile> file, std::unique_ptr<rec::Reader> reader,
                      std::shared_ptr<const kiv::Layout> layout, std::set<int32_t> wanted)
        : file_(std::move(file)), reader_(std::move(reader)), layout_(std::move(layout)), wanted_(std::move(wanted))
    {}

    RecordedFrame next()
    {
        rec::Frame frame;
        Step step;
        {
            // Other threads run meanwhile; two taking from this pass take turns.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            step = read(frame);
        }
        switch (step.outcome) {
        case Outcome::kFrame: return recorded(std::move(frame));
        case Outcome::kClosed: raise_error("closed", "the Recording is closed");
        case Outcome::kDamage: raise_error("recording", step.error);
        case Outcome::kEnd: warn_truncation(step.truncation); break;
        case Outcome::kOver: break;
        }
        throw py::stop_iteration();
    }

private:
    enum class Outcome { kFrame, kEnd, kOver, kDamage, kClosed };
    struct Step {
        Outcome outcome = Outcome::kOver;
        std::string error, truncation;
    };

    // The next wanted frame, without the GIL; the pass ends at its end, its
    // damage or the Recording's close.
    Step read(rec::Frame& frame)
    {
        Step step;
        if (!reader_) return step;
        step.outcome = Outcome::kFrame;
        while (!file_->closed()) {
            if (!reader_->next(frame, step.error)) break;
            if (wanted_.empty() || wanted_.count(frame.channel)) return step;
        }
        // A read that failed because the file was closed meanwhile is the close, not damage.
        if (file_->closed())
            step.outcome = Outcome::kClosed;
        else
            step.outcome = step.error.empty() ? Outcome::kEnd : Outcome::kDamage;
        step.truncation = reader_->truncation();
        reader_.reset();
        return step;
    }

    RecordedFrame recorded(rec::Frame&& frame)
    {
        RecordedFrame out;
        out.channel = frame.channel;
        out.header = kiv::FrameHeader::from(frame.info);
        out.payload = std::move(frame.payload);  // the reader's buffer, not copied
        out.layout = channel_layout(frame.channel);
        out.receive_ns = frame.receive_ns;
        out.epoch_ns = frame.epoch_ns;
        return out;
    }

    // One copy per channel, which the pass's frames share.
    const std::shared_ptr<const kiv::ChannelLayout>& channel_layout(int32_t channel)
    {
        std::shared_ptr<const kiv::ChannelLayout>& held = channel_layouts_[channel];
        if (!held) held = std::make_shared<const kiv::ChannelLayout>(layout_->channel(channel));
        return held;
    }

    // A truncated end warns once per Recording.
    void warn_truncation(const std::string& truncation)
    {
        if (truncation.empty() || file_->warned) return;
        file_->warned = true;
        const py::object category = py::module_::import("kiv._errors").attr("TruncatedRecordingWarning");
        if (PyErr_WarnEx(category.ptr(), file_text(truncation, "backslashreplace").cast<std::string>().c_str(), 1) != 0)
            throw py::error_already_set();
    }

    std::shared_ptr<SharedFile> file_;
    std::unique_ptr<rec::Reader> reader_;  // null once the pass has ended
    std::shared_ptr<const kiv::Layout> layout_;
    std::map<int32_t, std::shared_ptr<const kiv::ChannelLayout>> channel_layouts_;
    std::set<int32_t> wanted_;  // empty: every channel
    std::mutex mutex_;          // over reader_, taken without the GIL
};

class PyRecording {
public:
    PyRecording(const py::object& path, const py::object& layout)
    {
        py::module_ os = py::module_::import("os");
        path_ = os.attr("fsencode")(path).cast<std::string>();
        given_path_ = os.attr("fspath")(path);
        const kiv::Layout fallback = layout_argument(layout);
        check_openable(path_, given_path_);

        std::string error;
        std::unique_ptr<rec::ByteSource> bytes = rec::open_file(path_, error);
        if (!bytes) raise_error("recording", error);
        file_ = std::make_shared<SharedFile>(std::move(bytes));
        first_pass_ = open_pass();
        format_ = first_pass_->format();
        channels_ = first_pass_->channels();
        metadata_ = first_pass_->metadata();
        kiv::Layout recorded;
        if (!cli::recorded_layout(metadata_, fallback, recorded, error)) raise_error("recording", path_ + ": " + error);
        layout_ = std::make_shared<const kiv::Layout>(std::move(recorded));
    }

    // A new pass over the frames of `channels` (numbers or names; None: all).
    std::unique_ptr<PyRecordingFrames> frames(const py::object& channels)
    {
        std::set<int32_t> wanted;
        if (!channels.is_none()) {
            if (py::isinstance<py::str>(channels) || !py::isinstance<py::iterable>(channels))
                throw py::type_error("channels must be a list of channel numbers or names, or None");
            for (py::handle channel : channels)
                wanted.insert(channel_argument(*layout_, py::reinterpret_borrow<py::object>(channel)));
        }
        if (file_->closed()) raise_error("closed", "the Recording is closed");
        std::unique_ptr<rec::Reader> reader = first_pass_ ? std::move(first_pass_) : open_pass();
        return std::make_unique<PyRecordingFrames>(file_, std::move(reader), layout_, std::move(wanted));
    }

    void close()
    {
        first_pass_.reset();
        // Waits for a read under way on another thread, which needs no GIL.
        py::gil_scoped_release release;
        file_->close();
    }
    bool closed() const { return file_->closed(); }

    const py::object& path() const { return given_path_; }
    const char* format() const { return format_ == rec::Format::kMcap ? "mcap" : "kivrec"; }
    const std::vector<int32_t>& channels() const { return channels_; }
    const kiv::Layout& layout() const { return *layout_; }

    py::dict metadata() const
    {
        py::dict out;
        for (const auto& [name, entries] : metadata_) {
            py::dict values;
            for (const auto& [key, value] : entries)
                values[file_text(key, "surrogateescape")] = file_text(value, "surrogateescape");
            out[file_text(name, "surrogateescape")] = values;
        }
        return out;
    }

private:
    std::unique_ptr<rec::Reader> open_pass()
    {
        std::string error;
        std::unique_ptr<rec::Reader> reader =
            rec::open_recording(std::make_unique<SharedFileView>(file_), path_, error);
        if (!reader) raise_error(file_->closed() ? "closed" : "recording", error);
        return reader;
    }

    std::string path_;
    py::object given_path_;
    std::shared_ptr<SharedFile> file_;
    std::unique_ptr<rec::Reader> first_pass_;  // opened by the constructor, for the first pass
    rec::Format format_ = rec::Format::kMcap;
    std::vector<int32_t> channels_;
    rec::Metadata metadata_;
    std::shared_ptr<const kiv::Layout> layout_;
};

}  // namespace

void register_recordings(py::module_& m)
{
    py::class_<RecordedFrame, kiv::Frame>(
        m, "RecordedFrame",
        "A frame read from a recording: a kiv.Frame (header fields, data, array(), pose, imu, image, layout) "
        "with the host's receive time; received, host_time and host_time_unix are None.")
        .def_property_readonly(
            "receive_ns", [](const RecordedFrame& f) { return f.receive_ns; },
            "When the host received the frame, in ns since the recording started (MCAP: since its first frame).")
        .def_property_readonly(
            "epoch_ns", [](const RecordedFrame& f) { return f.epoch_ns; },
            "The same moment in ns since the Unix epoch.")
        .def_property_readonly(
            "receive_time", [](const RecordedFrame& f) { return static_cast<double>(f.epoch_ns) * 1e-9; },
            "The same moment in time.time() seconds.")
        .def_property_readonly(
            "channel_name", [](const RecordedFrame& f) { return f.layout->name; },
            "The channel's name in the recording's layout.");

    py::class_<PyRecordingFrames>(m, "RecordingFrames",
                                  "One pass over a Recording's frames (Recording.frames()), one frame at a time.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PyRecordingFrames::next);

    py::class_<PyRecording>(
        m, "Recording",
        "Recording(path, layout=None): a recording made by kiv record or kiv stream --out (MCAP or .kivrec), "
        "read one frame at a time. Its frames are decoded with the layout its metadata keeps, else with layout "
        "(a kiv.Layout, a layout file's path, or None for KIV_LAYOUT's file or the documented table). A missing "
        "file raises FileNotFoundError (OSError); a damaged or unreadable one kiv.RecordingError; a truncated one "
        "is read up to its last whole record, with a kiv.TruncatedRecordingWarning at the end.")
        .def(py::init<const py::object&, const py::object&>(), py::arg("path"), py::arg("layout") = py::none())
        .def("frames", &PyRecording::frames, py::arg("channels") = py::none(),
             "A new pass over the frames in file order, only those of channels (numbers or names of the layout) "
             "when given. Damage met on the way raises kiv.RecordingError after the frames before it.")
        .def_property_readonly("path", &PyRecording::path, "The path as given.")
        .def_property_readonly("format", &PyRecording::format, "'mcap' or 'kivrec'.")
        .def_property_readonly("channels", &PyRecording::channels,
                               "The device channels the recording declares before its first frame, in file order.")
        .def_property_readonly("metadata", &PyRecording::metadata,
                               "The metadata records before the first frame: {name: {key: value}} (MCAP only).")
        .def_property_readonly(
            "layout", [](const PyRecording& r) { return kiv::Layout(r.layout()); },
            "The kiv.Layout its frames are decoded with (a copy).")
        .def_property_readonly("closed", &PyRecording::closed, "Whether close() has closed the file.")
        .def("close", &PyRecording::close, "Closes the file; a pass under way then raises kiv.ClosedError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyRecording& r, py::args) {
            r.close();
            return false;
        });
}

}  // namespace kiv::python
