#include "png_icon.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace nemla {

namespace {

// The decoder's error text, kept for the caller after libpng jumps back.
struct Decoder {
  char message[200] = {};
};

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

void on_error(png_structp png, png_const_charp text) {
  auto* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
  std::snprintf(decoder->message, sizeof decoder->message, "%s",
                text != nullptr && text[0] != '\0' ? text : "PNG decoding failed");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->size - source->at < size) png_error(png, "unexpected end of the PNG data");
  std::memcpy(out, source->data + source->at, size);
  source->at += size;
}

// Takes decoded RGBA rows top to bottom and keeps them reduced by a whole factor: each
// kept pixel averages its factor x factor block (fewer at the right and bottom edges),
// colours weighted by alpha so that transparent pixels lend no colour to the edge.
class Reducer {
 public:
  void start(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
    width_ = width;
    height_ = height;
    factor_ = factor;
    image_.width = (width + factor - 1) / factor;
    image_.height = (height + factor - 1) / factor;
    image_.rgba.reserve(static_cast<std::size_t>(image_.width) * image_.height * 4);
    if (factor_ > 1) sums_.assign(static_cast<std::size_t>(image_.width) * 4, 0);
  }

  void add_row(const std::uint8_t* rgba) {
    ++row_;
    if (factor_ == 1) {
      image_.rgba.insert(image_.rgba.end(), rgba, rgba + static_cast<std::size_t>(width_) * 4);
      return;
    }
    for (std::uint32_t x = 0; x < width_; ++x, rgba += 4) {
      std::uint64_t* sum = &sums_[static_cast<std::size_t>(x / factor_) * 4];
      const std::uint64_t alpha = rgba[3];
      sum[0] += rgba[0] * alpha;
      sum[1] += rgba[1] * alpha;
      sum[2] += rgba[2] * alpha;
      sum[3] += alpha;
    }
    if (++band_rows_ == factor_ || row_ == height_) flush();
  }

  platform::Image take() { return std::move(image_); }

 private:
  void flush() {
    for (std::uint32_t i = 0; i < image_.width; ++i) {
      std::uint64_t* sum = &sums_[static_cast<std::size_t>(i) * 4];
      const std::uint64_t columns = std::min(factor_, width_ - i * factor_);
      const std::uint64_t count = columns * band_rows_;
      const std::uint64_t alpha = sum[3];
      for (int c = 0; c < 3; ++c)
        image_.rgba.push_back(alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha));
      image_.rgba.push_back(static_cast<std::uint8_t>((alpha + count / 2) / count));
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
    band_rows_ = 0;
  }

  std::uint32_t width_ = 0, height_ = 0, factor_ = 1, row_ = 0, band_rows_ = 0;
  std::vector<std::uint64_t> sums_;
  platform::Image image_;
};

// The whole factor that brings the larger side to at most `max_side` (1: kept as is).
std::uint32_t reduction(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const std::uint32_t side = std::max(width, height);
  if (max_side == 0 || side <= max_side) return 1;
  return (side + max_side - 1) / max_side;
}

// Reads the header, asks libpng for 8-bit RGBA and feeds the rows to `out`, one at a
// time (an interlaced image needs all of its rows before the first is complete).
// libpng reports errors by jumping back here: nothing in this frame needs destroying.
bool decode(png_structp png, png_infop info, std::uint32_t max_side, Reducer& out, std::vector<png_byte>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);  // palette and low bit depths to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::uint32_t width = png_get_image_width(png, info);
  const std::uint32_t height = png_get_image_height(png, info);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "the PNG image does not decode to RGBA");

  // An interlaced image is complete only after its last pass: all rows are kept.
  const std::size_t buffer_rows = passes > 1 ? height : 1;
  try {
    rows.resize(row_bytes * buffer_rows);
    out.start(width, height, reduction(width, height, max_side));
  } catch (const std::bad_alloc&) {
    png_error(png, "the PNG image is too large");
  }
  if (passes == 1) {
    for (std::uint32_t y = 0; y < height; ++y) {
      png_read_row(png, rows.data(), nullptr);
      out.add_row(rows.data());
    }
  } else {
    for (int pass = 0; pass < passes; ++pass)
      for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, rows.data() + y * row_bytes, nullptr);
    for (std::uint32_t y = 0; y < height; ++y) out.add_row(rows.data() + y * row_bytes);
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

platform::Result<platform::Image> load_png_icon(std::span<const std::uint8_t> png, std::uint32_t max_side) {
  Decoder decoder;
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, on_error, on_warning);
  png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&reader, nullptr, nullptr);
    return platform::make_error("the PNG decoder cannot start");
  }
  Source source{png.data(), png.size()};
  png_set_read_fn(reader, &source, read_bytes);
  Reducer out;
  std::vector<png_byte> rows;
  const bool ok = decode(reader, info, max_side, out, rows);
  png_destroy_read_struct(&reader, &info, nullptr);
  if (!ok) return platform::make_error(decoder.message);
  return out.take();
}

std::string format_tray_icon_error(const std::string& reason) {
  return "Failed to load tray icon: " + reason;
}

}  // namespace nemla
