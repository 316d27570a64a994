// Writing and reading transcripts.
#include "pk232sim/transcript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pk232sim/escapes.h"

namespace pk232sim {

std::string FormatTranscriptLine(Time sinceStart, char dir, std::string_view bytes) {
  auto us = sinceStart.count();
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  std::string line = stamp;
  line.push_back(' ');
  line.push_back(dir);
  line.push_back(' ');
  line += EscapeBytes(bytes);
  line.push_back('\n');
  return line;
}

std::optional<Chunk> ParseTranscriptLine(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0 || line.size() < space + 3) return std::nullopt;
  if (line[space + 2] != ' ') return std::nullopt;
  char dir = line[space + 1];
  if (dir != kFromStation && dir != kToStation) return std::nullopt;
  std::string stamp(line.substr(0, space));
  if (stamp.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double seconds = std::strtod(stamp.c_str(), &end);
  if (end != stamp.c_str() + stamp.size()) return std::nullopt;
  std::optional<std::string> bytes = UnescapeBytes(line.substr(space + 3));
  if (!bytes) return std::nullopt;
  return Chunk{seconds, dir, std::move(*bytes)};
}

std::vector<Chunk> ReadTranscript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read transcript " + path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  std::vector<Chunk> chunks;
  std::size_t pos = 0;
  int lineNo = 0;
  for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    ++lineNo;
    std::optional<Chunk> chunk = ParseTranscriptLine(std::string_view(text).substr(pos, nl - pos));
    if (!chunk) throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": not a transcript line");
    chunks.push_back(std::move(*chunk));
  }
  return chunks;
}

// Joins the bytes of the chunks going one way.
static std::string JoinBytes(const std::vector<Chunk>& chunks, char dir) {
  std::string out;
  for (const Chunk& c : chunks)
    if (c.dir == dir) out += c.bytes;
  return out;
}

std::string StationBytes(const std::vector<Chunk>& chunks) { return JoinBytes(chunks, kFromStation); }

std::string TncBytes(const std::vector<Chunk>& chunks) { return JoinBytes(chunks, kToStation); }

TranscriptWriter::~TranscriptWriter() {
  if (file_) std::fclose(file_);
}

bool TranscriptWriter::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) *error = "cannot write transcript " + path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

void TranscriptWriter::Write(Time sinceStart, char dir, std::string_view bytes) {
  if (!file_ || bytes.empty()) return;
  std::string line = FormatTranscriptLine(sinceStart, dir, bytes);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace pk232sim
