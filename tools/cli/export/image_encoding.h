// Image files of one decoded frame: binary PGM (P5) or PNG, greyscale,
// 8 bits a pixel for mono8 and 16 for mono16. Both formats keep 16-bit
// samples most significant byte first; the device sends them the other way
// round, so the bytes are swapped on the way out and the values stay.
#pragma once

#include <string>

#include <kiv/decode.hpp>

namespace kiv::cli {

enum class ImageFormat { kPgm, kPng };

// "pgm" or "png"; false for other words.
bool parse_image_format(const std::string& text, ImageFormat& format);
const char* file_extension(ImageFormat format);  // "pgm", "png"

// False with `error` set ("cannot write PATH: why") when the file cannot be written.
bool write_image(ImageFormat format, const std::string& path, const kiv::ImageView& image, std::string& error);

bool write_pgm(const std::string& path, const kiv::ImageView& image, std::string& error);
bool write_png(const std::string& path, const kiv::ImageView& image, std::string& error);

}  // namespace kiv::cli
