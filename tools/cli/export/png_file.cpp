// PNG through libpng: greyscale, no interlacing, no colour chunks (a depth
// image has no gamma), 16-bit samples from the device's little-endian ones.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "export/image_encoding.h"
#include "export/output_file.h"

namespace kiv::cli {

namespace {

// libpng reports errors by a long jump out of its own call; the message is
// kept here for the caller.
struct PngFailure {
    char message[256] = "";
};

void on_png_error(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Only plain C objects live here: the long jump of an error skips destructors.
bool encode_png(std::FILE* file, const kiv::ImageView& image, bool wide, PngFailure& failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Camera frames come thirty a second: the fastest deflate keeps the
    // export near the recording's pace, at some cost in size.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, image.width, image.height, wide ? 16 : 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (wide) png_set_swap(png);  // the rows hold little-endian samples
    for (png_uint_32 row = 0; row < image.height; ++row)
        png_write_row(png, const_cast<png_bytep>(image.data + std::size_t{row} * image.stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const std::string& path, const kiv::ImageView& image, std::string& error)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    PngFailure failure;
    const bool encoded = encode_png(file.get(), image, std::strcmp(image.encoding, "mono16") == 0, failure);
    const int encode_errno = errno;
    if (encoded) {
        if (close_file(file)) return true;
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    error = "cannot write " + path + ": " +
            (failure.message[0] ? std::string(failure.message) : std::string(std::strerror(encode_errno)));
    return false;
}

}  // namespace kiv::cli
