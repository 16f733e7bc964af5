#include "audio/wav.h"

#include "platform/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessaran::audio {

namespace {

// Audio between two writes of the buffer and the sizes, in seconds.
constexpr double kWavSyncSeconds = 0.25;

void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xff;
}
void put_u16(unsigned char* p, uint16_t v) {
  p[0] = v & 0xff;
  p[1] = v >> 8;
}
uint32_t get_u32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

constexpr size_t kHeaderBytes = 44;
// The largest data size the 32-bit RIFF size can carry.
constexpr uint64_t kMaxDataBytes = 0xffffffffull - 36;

// The canonical 44-byte header of a 16-bit mono PCM file with zero sizes.
void own_header(unsigned char* h, uint32_t sample_rate) {
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, sample_rate);
  put_u32(h + 28, sample_rate * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, 0);
}
}  // namespace

Outcome<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, uint32_t sample_rate) {
  using R = Outcome<std::unique_ptr<WavWriter>>;
  auto file = files::WriteFile::create(path);
  if (!file) return R::failure(file.error());
  std::unique_ptr<WavWriter> w(new WavWriter());
  w->file_ = file.take();
  w->rate_ = sample_rate;
  w->sync_bytes_ = std::max<uint64_t>(2, uint64_t(double(sample_rate) * kWavSyncSeconds) * 2);
  unsigned char h[kHeaderBytes];
  own_header(h, sample_rate);
  if (auto e = w->file_->append(h, sizeof h)) {
    w->file_.reset();
    return R::failure(*e);
  }
  return R(std::move(w));
}

WavWriter::~WavWriter() { finalize(); }

bool WavWriter::write_sample(int16_t s) {
  if (!file_ || failure_) return false;
  if (used_ + 2 > kBufferBytes && !flush_buffer()) return false;
  buffer_[used_++] = uint16_t(s) & 0xff;
  buffer_[used_++] = uint16_t(s) >> 8;
  data_bytes_ += 2;
  // Every quarter second of audio: push the data out and make the header match it.
  if (data_bytes_ - sizes_written_at_ >= sync_bytes_) {
    if (flush_buffer()) write_sizes();
  }
  return true;
}

// What of the buffer went in before the refusal is cut off again: the file ends
// with the last whole buffer, as its sizes will say.
void WavWriter::refused() {
  failure_ = file_->first_failure().value_or(files::WriteError{files::WriteError::Kind::Other, "write failed"});
  file_->truncate(kHeaderBytes + data_bytes_);
}

bool WavWriter::flush_buffer() {
  if (used_ == 0) return true;
  bool ok = !failure_ && !file_->append(buffer_, used_);
  data_bytes_ -= ok ? 0 : used_;  // what did not reach the file is not counted
  used_ = 0;
  if (!ok && !failure_) refused();
  return ok;
}

bool WavWriter::write_sizes() {
  unsigned char b[4];
  uint32_t data = uint32_t(std::min(data_bytes_, kMaxDataBytes));
  put_u32(b, 36 + data);
  bool ok = file_->write_at(4, b, 4);
  put_u32(b, data);
  ok = file_->write_at(40, b, 4) && ok;
  sizes_written_at_ = data_bytes_;
  if (!ok && !failure_) failure_ = file_->first_failure();
  return ok;
}

bool WavWriter::finalize() {
  if (!file_) return true;
  bool ok = flush_buffer();
  ok = write_sizes() && ok;
  ok = file_->close() && ok;
  file_.reset();
  return ok;
}

Outcome<bool> repair_wav_sizes(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path, {.writable = true, .through_links = false});
  if (!file) return fail(file.error());
  const uint64_t length = file->size();
  unsigned char h[kHeaderBytes];
  auto got = length >= kHeaderBytes ? file->read_at(0, h, kHeaderBytes) : Outcome<size_t>(size_t(0));
  if (!got) return fail(got.error());
  // The writer's own header, byte for byte but for the two sizes.
  unsigned char own[kHeaderBytes];
  own_header(own, 16000);
  if (got.value() != kHeaderBytes || std::memcmp(h, own, 4) != 0 || std::memcmp(h + 8, own + 8, 28) != 0 ||
      std::memcmp(h + 36, own + 36, 4) != 0)
    return fail("not a recording of this program: not its WAV header");
  const uint32_t riff = get_u32(h + 4), stated = get_u32(h + 40);
  // Whole 16-bit samples only: a sample cut in half by the kill is not counted.
  const uint32_t data = uint32_t(std::min((length - kHeaderBytes) & ~uint64_t(1), kMaxDataBytes));
  if (riff == 36 + data && stated == data) return false;
  // The writer sets both sizes together; a file whose RIFF size tells of more
  // than its audio (chunks after the data) was finished by another program.
  if (riff != 36 + stated) return fail("not a recording of this program: chunks after the audio");
  if (uint64_t(stated) + kHeaderBytes < length) {
    unsigned char next[8];
    auto n = file->read_at(kHeaderBytes + stated, next, sizeof next);
    const bool chunk_id = n && n.value() == sizeof next && std::all_of(next, next + 4, [](unsigned char c) {
      return c >= 0x20 && c < 0x7f;
    });
    if (chunk_id && uint64_t(kHeaderBytes) + stated + 8 + get_u32(next + 4) + (get_u32(next + 4) & 1) == length)
      return fail("not a recording of this program: chunks after the audio");
  }
  unsigned char b[8];
  put_u32(b, 36 + data);
  put_u32(b + 4, data);
  if (auto e = file->write_at(4, b, 4)) return fail(*e);
  if (auto e = file->write_at(40, b + 4, 4)) return fail(*e);
  return true;
}

}  // namespace tessaran::audio
