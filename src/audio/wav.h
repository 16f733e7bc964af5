// 16-bit PCM mono WAV writer. Every quarter second of audio the buffer is written
// out and the header's sizes are made to match, so a file whose writer was killed
// still plays all but its last quarter second. Once the file system refuses a
// write (a full disk, a file size limit, a failing device) the writer writes no
// more audio: the file keeps the whole samples that went in before, and its
// finalisation makes the header match them.
#pragma once

#include "audio/outcome.h"
#include "platform/write_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tessaran::audio {

class WavWriter {
 public:
  // Creates (or truncates) the file and writes a header with zero sizes.
  static Outcome<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, uint32_t sample_rate = 16000);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // False when the sample could not be written; it is then not counted.
  bool write_sample(int16_t s);
  // The write the file system refused, after which nothing more is written.
  const std::optional<files::WriteError>& failure() const { return failure_; }
  // Flushes and writes the final sizes; the file is closed. Idempotent.
  bool finalize();
  uint64_t data_bytes() const { return data_bytes_; }

 private:
  WavWriter() = default;
  bool flush_buffer();
  bool write_sizes();

  void refused();

  std::optional<files::WriteFile> file_;
  std::optional<files::WriteError> failure_;
  uint32_t rate_ = 16000;
  uint64_t data_bytes_ = 0;
  uint64_t sizes_written_at_ = 0;
  uint64_t sync_bytes_ = 0;
  size_t used_ = 0;
  static constexpr size_t kBufferBytes = 8192;
  unsigned char buffer_[kBufferBytes];
};

// A recording whose writer never finished (the program was killed mid-way): its
// RIFF and data sizes set from the file's length. Only a regular file (never
// through a link) of the writer's own layout is touched: its 44-byte header at
// 16 kHz, then audio to the end of the file; a file with chunks after its audio
// was finished by another program and is refused. False when the sizes already
// match (the file is not written to); the error text for a file that is not such
// a recording or cannot be read or written.
Outcome<bool> repair_wav_sizes(const std::filesystem::path& path);

}  // namespace tessaran::audio
