// The transcript of what passed over the pty, and a reader for it.
//
// One line per chunk of bytes as it was read from or written to the
// master: "SECONDS DIR ESCAPED", where SECONDS counts from the simulator's
// start with six decimals, DIR is '>' for bytes from the station and '<'
// for bytes to it, and ESCAPED is the chunk written by EscapeBytes. The
// writer flushes every line, so a test can read the file while the
// simulator still runs; the reader skips a last line that is not finished.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pk232sim/tnc.h"

namespace pk232sim {

struct Chunk {
  double seconds = 0;
  char dir = '>';
  std::string bytes;
};

inline constexpr char kFromStation = '>';
inline constexpr char kToStation = '<';

// Returns one transcript line for a chunk, with its '\n'.
std::string FormatTranscriptLine(Time sinceStart, char dir, std::string_view bytes);
// Reads one transcript line (without its '\n'); nullopt when it is malformed.
std::optional<Chunk> ParseTranscriptLine(std::string_view line);

// Reads a transcript file; throws std::runtime_error naming the line that
// is malformed, or when the file cannot be read.
std::vector<Chunk> ReadTranscript(const std::string& path);
// Returns all bytes the station sent, joined.
std::string StationBytes(const std::vector<Chunk>& chunks);
// Returns all bytes the TNC sent to the station, joined.
std::string TncBytes(const std::vector<Chunk>& chunks);

class TranscriptWriter {
 public:
  TranscriptWriter() = default;
  TranscriptWriter(const TranscriptWriter&) = delete;
  TranscriptWriter& operator=(const TranscriptWriter&) = delete;
  ~TranscriptWriter();

  // Creates (or empties) the file; false with `error` set when it cannot.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes one chunk and flushes; nothing when closed or `bytes` is empty.
  void Write(Time sinceStart, char dir, std::string_view bytes);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace pk232sim
