/*
 * Maps the format words to ImageFormat and back, and hands an image to the PGM or PNG writer by
 * that value.
 */
#include "export/image_encoding.h"

#include <cstring>

namespace kiv::cli {

bool parse_image_format(const std::string& text, ImageFormat& format)
{
    // An unknown word leaves `format` untouched.
    if (text == "pgm")
        format = ImageFormat::kPgm;
    else if (text == "png")
        format = ImageFormat::kPng;
    else
        return false;
    return true;
}

const char* file_extension(ImageFormat format) { return format == ImageFormat::kPgm ? "pgm" : "png"; }

bool write_image(ImageFormat format, const std::string& path, const kiv::ImageView& image, std::string& error)
{
    return format == ImageFormat::kPgm ? write_pgm(path, image, error) : write_png(path, image, error);
}

}  // namespace kiv::cli
