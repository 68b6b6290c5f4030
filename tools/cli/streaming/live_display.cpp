/*
 * Redraws a small block of text in place using terminal escape sequences. Each draw() measures the
 * terminal, lets layout() choose and clip the lines, and moves up by the height remembered in
 * lines_drawn_ to overwrite the old block. finish() ends the block, so the next draw() starts a
 * new one.
 */
#include "streaming/live_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kiv::cli {

namespace {

constexpr std::size_t kDefaultColumns = 80;

void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;  // a terminal that went away: the run goes on
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::size_t LiveDisplay::columns() const
{
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

std::vector<std::string> LiveDisplay::layout(const std::string& heading, const std::vector<std::string>& channels,
                                             std::size_t columns)
{
    // 80 columns leave 79 usable; 0 or 1 still give a width of 1, so the subtraction cannot wrap.
    const std::size_t width = columns > 1 ? columns - 1 : 1;
    std::string one_line = heading;
    // Heading "5 s" with channels "a" and "b" becomes "5 s  a | b".
    for (std::size_t i = 0; i < channels.size(); ++i) one_line += (i == 0 ? "  " : " | ") + channels[i];
    std::vector<std::string> lines;
    if (one_line.size() <= width) {
        lines.push_back(one_line);
    } else {
        lines.push_back(heading);
        for (const std::string& channel : channels) lines.push_back("  " + channel);
    }
    for (std::string& line : lines)
        if (line.size() > width) line.resize(width);
    return lines;
}

void LiveDisplay::draw(const std::string& heading, const std::vector<std::string>& channels)
{
    const std::vector<std::string> lines = layout(heading, channels, columns());
    // The cursor rests on the block's last line, so three old lines need a move of two. A single
    // line needs none, and terminals treat a move of 0 as 1, hence the condition.
    std::string text;
    // Back to the block's first line, then each line over the old one; what
    // is left below of a taller block goes (ESC [ J).
    if (lines_drawn_ > 1) text += "\x1b[" + std::to_string(lines_drawn_ - 1) + "A";
    text += "\r";
    // ESC [ K erases the tail of a longer old line. The last line gets no newline, which keeps the
    // cursor where the next draw expects it.
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + "\x1b[K" + (i + 1 < lines.size() ? "\n" : "");
    text += "\x1b[J";
    write_all(fd_, text);
    lines_drawn_ = lines.size();
}

void LiveDisplay::finish()
{
    if (lines_drawn_ > 0) write_all(fd_, "\n");
    lines_drawn_ = 0;
}

}  // namespace kiv::cli
