// A media source opened for inspection and sending: a local file, or a
// remote file downloaded once into a private temporary file. The bytes are
// read from the open file as needed, never held whole in memory.
#pragma once

#include "core/error.hpp"
#include "core/file.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace vmer::media {

// Prefix of temporary file names in the system temporary folder.
inline constexpr const char* kTempPrefix = "vmer-upload-";

// A private (0600) file in the system temporary folder, removed when the
// object ends, whatever happened: kTempPrefix + random part + suffix (only
// letters, digits and "." of suffix are kept), open for reading and writing.
core::Result<core::TempFile> CreateTempFile(const std::string& suffix);

// How old a temporary file of ours must be before a later run removes it:
// one left by a run killed outright (a younger one may belong to a run in
// progress).
inline constexpr std::chrono::hours kAbandonedTempAge{24};

class OpenedSource {
 public:
  OpenedSource() = default;
  ~OpenedSource();
  OpenedSource(OpenedSource&& other) noexcept;
  OpenedSource& operator=(OpenedSource&& other) noexcept;
  OpenedSource(const OpenedSource&) = delete;
  OpenedSource& operator=(const OpenedSource&) = delete;

  // Opens a local path (made absolute) or downloads an http(s) URL. Local
  // failures (no such file, a folder, no permission, not a regular file)
  // and download failures come back as errors; a download that fails
  // leaves no temporary file. Each call first removes the temporary files
  // older than kAbandonedTempAge.
  static core::Result<OpenedSource> Open(const std::string& pathOrURL);

  // The file the bytes are read from: the local file or the downloaded copy.
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // The name the source goes by (base name, or the remote file name).
  const std::string& FileName() const { return fileName_; }
  std::int64_t Size() const { return size_; }
  bool Remote() const { return !temp_.Path().empty(); }

  // Fails when the file at Path() is no longer the one opened, or no
  // longer has the size it had when opened.
  core::Status CheckUnchanged() const;

 private:
  std::string path_;
  std::string fileName_;
  std::int64_t size_ = 0;
  int fd_ = -1;  // owned for local files; the temporary file's for remote ones
  core::TempFile temp_;
};

}  // namespace vmer::media
