// Binary PGM: "P5", width, height, the largest value, one blank, then the
// rows, 16-bit samples big-endian.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "export/image_encoding.h"
#include "export/output_file.h"

namespace kiv::cli {

namespace {

// The pixels as PGM keeps them: mono8 as they are, mono16 byte-swapped.
std::vector<unsigned char> pgm_samples(const kiv::ImageView& image)
{
    std::vector<unsigned char> samples(image.data, image.data + image.size);
    if (std::strcmp(image.encoding, "mono16") == 0)
        for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
    return samples;
}

}  // namespace

bool write_pgm(const std::string& path, const kiv::ImageView& image, std::string& error)
{
    const bool wide = std::strcmp(image.encoding, "mono16") == 0;
    File file(std::fopen(path.c_str(), "wb"));
    if (file) {
        std::fprintf(file.get(), "P5\n%u %u\n%u\n", image.width, image.height, wide ? 65535u : 255u);
        const std::vector<unsigned char> samples = pgm_samples(image);
        std::fwrite(samples.data(), 1, samples.size(), file.get());
        if (close_file(file)) return true;
    }
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace kiv::cli
