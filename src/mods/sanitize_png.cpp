#include "mods/sanitize_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qz::mods {

namespace {

// Everything the libpng work touches, in plain C types: libpng reports errors by longjmp, which
// must not pass over C++ objects, so transcode() below holds no such object and all state lives
// here, released by PngJob's owner whatever happened.
struct PngJob {
  std::jmp_buf jump;
  bool encoding;  // false while decoding: tells which failure text applies
  char message[256];

  const uint8_t* input;
  size_t input_size;
  size_t input_pos;
  std::vector<uint8_t>* output;

  png_structp read_png;
  png_infop read_info;
  png_structp write_png;
  png_infop write_info;
  uint8_t* pixels;
  png_bytep* rows;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message);
  std::longjmp(job->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (length > job->input_size - job->input_pos)
    png_error(png, "the file ends early");
  std::memcpy(data, job->input + job->input_pos, length);
  job->input_pos += length;
}

void on_write(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  bool out_of_memory = false;
  try {
    job->output->insert(job->output->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory)
    png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Decodes job->input and encodes its pixels into job->output. The only function here that
// libpng may leave by longjmp; it returns false after a failure, with job->message set.
bool transcode(PngJob* job) {
  if (setjmp(job->jump))
    return false;

  job->read_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
  if (job->read_png == nullptr) {
    std::snprintf(job->message, sizeof job->message, "out of memory");
    return false;
  }
  job->read_info = png_create_info_struct(job->read_png);
  if (job->read_info == nullptr)
    png_error(job->read_png, "out of memory");
  png_set_read_fn(job->read_png, job, on_read);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is passed over undecoded.
  png_set_keep_unknown_chunks(job->read_png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(job->read_png, job->read_info);
  // The header is in; no pixel data has been read yet.
  const png_uint_32 width = png_get_image_width(job->read_png, job->read_info);
  const png_uint_32 height = png_get_image_height(job->read_png, job->read_info);
  const uint64_t pixel_count = uint64_t{width} * height;
  if (pixel_count > kMaxPngPixels) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "%lux%lu is %llu pixels, more than the limit of %llu",
                  static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                  static_cast<unsigned long long>(pixel_count),
                  static_cast<unsigned long long>(kMaxPngPixels));
    png_error(job->read_png, reason);
  }
  png_set_expand(job->read_png);
  png_set_interlace_handling(job->read_png);
  png_read_update_info(job->read_png, job->read_info);

  const int bit_depth = png_get_bit_depth(job->read_png, job->read_info);
  const int color_type = png_get_color_type(job->read_png, job->read_info);
  const size_t row_bytes = png_get_rowbytes(job->read_png, job->read_info);
  // At most 8 bytes a pixel after the expansions: within the budget.
  const uint64_t pixel_bytes = uint64_t{row_bytes} * height;
  job->pixels = static_cast<uint8_t*>(std::malloc(pixel_bytes));
  job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (job->pixels == nullptr || job->rows == nullptr)
    png_error(job->read_png, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y)
    job->rows[y] = job->pixels + y * row_bytes;
  png_read_image(job->read_png, job->rows);
  png_read_end(job->read_png, nullptr);

  job->encoding = true;
  job->write_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
  if (job->write_png == nullptr) {
    std::snprintf(job->message, sizeof job->message, "out of memory");
    return false;
  }
  job->write_info = png_create_info_struct(job->write_png);
  if (job->write_info == nullptr)
    png_error(job->write_png, "out of memory");
  png_set_write_fn(job->write_png, job, on_write, on_flush);
  png_set_IHDR(job->write_png, job->write_info, width, height, bit_depth, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(job->write_png, 1);
  png_set_filter(job->write_png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(job->write_png, job->write_info);
  png_write_image(job->write_png, job->rows);
  png_write_end(job->write_png, nullptr);
  return true;
}

// Owns a PngJob's libpng structures and buffers.
struct JobOwner {
  PngJob job{};
  ~JobOwner() {
    if (job.read_png != nullptr)
      png_destroy_read_struct(&job.read_png, job.read_info ? &job.read_info : nullptr, nullptr);
    if (job.write_png != nullptr)
      png_destroy_write_struct(&job.write_png, job.write_info ? &job.write_info : nullptr);
    std::free(job.pixels);
    std::free(job.rows);
  }
};

}  // namespace

Result<std::vector<uint8_t>> sanitize_png(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> output;
  JobOwner owner;
  owner.job.input = bytes.data();
  owner.job.input_size = bytes.size();
  owner.job.output = &output;
  if (!transcode(&owner.job)) {
    return fail(std::string(owner.job.encoding ? "Failed to re-encode PNG: " : "Invalid PNG: ") +
                owner.job.message);
  }
  return output;
}

}  // namespace qz::mods
