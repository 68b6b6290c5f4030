// The live figures of stream and record on a terminal, redrawn in place.
// A block never wider than the terminal: one line while everything fits,
// else a heading line and a line per channel, so that nothing wraps and the
// redraw leaves no scrolled lines behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kiv::cli {

class LiveDisplay {
public:
    // `fd`: the terminal; its width is read at every draw (it may change).
    explicit LiveDisplay(int fd) : fd_(fd) {}

    // `heading`: the run's figures (elapsed time, file size); `channels`: a
    // line of figures per channel.
    void draw(const std::string& heading, const std::vector<std::string>& channels);
    // Leaves the cursor below the block, for what follows.
    void finish();

    // The lines a terminal `columns` wide shows, clipped to columns - 1 so
    // that the last column never wraps.
    static std::vector<std::string> layout(const std::string& heading, const std::vector<std::string>& channels,
                                           std::size_t columns);

private:
    std::size_t columns() const;

    int fd_;
    std::size_t lines_drawn_ = 0;
};

}  // namespace kiv::cli
