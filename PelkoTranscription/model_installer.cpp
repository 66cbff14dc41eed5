/*
 * Installs a catalogue model by downloading its archive, verifying it, unpacking it and renaming
 * the result into place. The download is a libcurl transfer into a temporary file; onData writes
 * each block and feeds the SHA-256, and onTransferInfo reports progress and watches for a stop.
 * The archive is then read twice with libarchive: list checks every entry and decides whether to
 * strip a top folder, and unpack writes the files into a temporary folder. Every temporary path is
 * registered with a Scratch whose destructor removes it, so each early return cleans up.
 */
#include "PelkoTranscription/model_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pelko::transcription {
namespace fs = std::filesystem;
namespace {

InstallOutcome failed(std::string message) {
  return {InstallOutcome::Kind::kFailed, std::move(message)};
}
InstallOutcome stopped() { return {InstallOutcome::Kind::kStopped, "stopped"}; }

// curl_global_init is not thread-safe, so call_once runs it a single time per process, whichever
// of isAllowedUrl or install comes first.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Temporary files and folders beside the destination, removed unless kept.
class Scratch {
 public:
  // Runs when install returns by any path, removing the download, the staging folder and a
  // set-aside old model, minus whatever keep dropped.
  ~Scratch() {
    std::error_code error;
    for (const auto& path : paths_) fs::remove_all(path, error);
  }
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  void keep(const fs::path& path) { std::erase(paths_, path); }

 private:
  std::vector<fs::path> paths_;
};

// mkstemp and mkdtemp replace the trailing XXXXXX and create the file or folder atomically. The
// file's descriptor is closed at once because install reopens the file by name with fopen. Paths
// sit in `dir`, beside the destination, so the final rename stays within one folder.
std::optional<fs::path> makeTemporary(const fs::path& dir, const std::string& stem, bool folder,
                                      Scratch& scratch) {
  std::string pattern = (dir / (stem + "XXXXXX")).string();
  if (folder) {
    if (!mkdtemp(pattern.data())) return std::nullopt;
  } else {
    int fd = mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    close(fd);
  }
  scratch.add(pattern);
  return fs::path(pattern);
}

// ---- download

struct Transfer {
  FILE* file = nullptr;
  EVP_MD_CTX* sha = nullptr;
  uint64_t bytes = 0;
  // The most bytes accepted: the recorded size when there is one, otherwise Limits::maxDownload.
  uint64_t cap = 0;
  uint64_t expected = 0;  // the recorded size, 0 when none
  bool overCap = false;
  double fraction = 0;    // the last one reported (the caller has said 0)
  const std::function<void(double)>* onProgress = nullptr;
  std::stop_token stop;
};

// Returning anything other than n makes libcurl abort with a write error. That happens when the
// cap would be passed (overCap is set so install can tell this case apart) and when the disk write
// falls short. Example: a cap of 500 with 400 bytes already received and a 200-byte block gives
// 600 > 500, so the transfer fails.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->bytes + n > t->cap) {
    t->overCap = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, t->file) != n) return 0;
  EVP_DigestUpdate(t->sha, data, n);
  t->bytes += n;
  return n;
}

int onTransferInfo(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) return 1;  // aborts the transfer
  // The recorded size is preferred over the total the server announces; when neither is known the
  // total is 0 and nothing is reported.
  const double whole = t->expected ? double(t->expected) : double(total);
  if (whole <= 0) return 0;
  const double fraction = std::min(1.0, double(now) / whole);
  // Reports only changes, so onProgress never sees the same fraction twice in a row. Example:
  // 40,000 of 4,000,000 bytes gives 0.01.
  if (fraction != t->fraction) {
    t->fraction = fraction;
    (*t->onProgress)(fraction);
  }
  return 0;
}

// Two lowercase digits per byte, most significant nibble first (0xAB becomes "ab"), matching how
// the catalogue records the SHA-256.
std::string hex(const unsigned char* bytes, unsigned length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// ---- unpacking

// The components of an archive's path, or nothing when it is absolute or
// has a ".." component.
std::optional<std::vector<std::string>> safeComponents(const char* name) {
  // Empty components and "." are dropped, so "./am//final.mdl" gives {"am", "final.mdl"}. A path
  // made only of such components, such as ".", gives nothing.
  if (!name || !*name || name[0] == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = name;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
  // Zip or tar, with tar optionally compressed by gzip, bzip2 or xz; the archive is read in 64 KiB
  // blocks.
  bool open(const fs::path& file) {
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    return archive_read_open_filename(a, file.c_str(), 1 << 16) == ARCHIVE_OK;
  }
};

struct Listing {
  bool stripTop = false;
  std::string error;
};

// First pass: every entry is a regular file or a folder at a safe path, and
// the sizes it announces fit under the cap; whether all sit in one
// top-level folder.
Listing list(const fs::path& file, uint64_t cap) {
  ArchiveReader reader;
  // The sizes here are the headers' claims; unpack counts the bytes actually written against the
  // same cap.
  if (!reader.open(file)) return {false, "not an archive"};
  std::optional<std::string> top;
  bool oneTop = true, deeper = false;
  uint64_t announced = 0;
  size_t entries = 0;
  archive_entry* entry;
  int status;
  while ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
    ++entries;
    const char* name = archive_entry_pathname(entry);
    auto parts = safeComponents(name);
    if (!parts) return {false, std::string("unsafe path in the archive: ") + (name ? name : "")};
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
      return {false, "an archive entry that is not a file or a folder: " + std::string(name)};
    if (type == AE_IFREG) {
      announced += uint64_t(std::max<la_int64_t>(0, archive_entry_size(entry)));
      if (announced > cap) return {false, "the archive unpacks to more than allowed"};
    }
    // The first entry's top component is the reference. A top-level entry that is not a folder (a
    // file at the root) also clears oneTop.
    if (!top) top = (*parts)[0];
    if ((*parts)[0] != *top) oneTop = false;
    if (parts->size() > 1) deeper = true;
    else if (type != AE_IFDIR) oneTop = false;
  }
  if (status != ARCHIVE_EOF) return {false, std::string("broken archive: ") + archive_error_string(reader.a)};
  if (entries == 0) return {false, "empty archive"};
  // Stripping needs one shared top folder and something inside it. Example: "top/" and
  // "top/am/final.mdl" strip "top"; "am/final.mdl" beside "conf/model.conf" does not.
  return {oneTop && deeper, ""};
}

std::string unpack(const fs::path& file, const fs::path& into, uint64_t cap, bool stripTop,
                   const std::stop_token& stop) {
  ArchiveReader reader;
  if (!reader.open(file)) return "not an archive";
  std::unique_ptr<archive, decltype(&archive_write_free)> disk(archive_write_disk_new(),
                                                              archive_write_free);
  // Every entry's path was checked (relative, no ".."), and is written under
  // `into` as an absolute path, so libarchive's refusal of absolute paths
  // cannot be asked for; it still refuses ".." and paths through links.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_NO_OVERWRITE);
  uint64_t written = 0;
  archive_entry* entry;
  int status;
  while ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
    // Checked between entries, so a stop ends unpacking after the current entry; install then
    // reports kStopped.
    if (stop.stop_requested()) return "stopped";
    auto parts = safeComponents(archive_entry_pathname(entry));
    const auto type = archive_entry_filetype(entry);
    // The archive file is opened a second time, so every check list made is repeated on what is
    // actually read.
    if (!parts || (type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
      return "the archive changed between two readings";
    fs::path target = into;
    for (size_t i = stripTop ? 1 : 0; i < parts->size(); ++i) target /= (*parts)[i];
    if (target == into) continue;  // the stripped top-level folder
    // The entry is rewritten to an absolute path inside the staging folder, and its permissions
    // are set to 0755 or 0644 whatever the archive stored.
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK)
      return std::string("could not unpack: ") + archive_error_string(disk.get());
    if (type == AE_IFREG) {
      const void* block;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = archive_read_data_block(reader.a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Counts the bytes really produced, since the header sizes checked by list may not match
        // the data.
        written += size;
        if (written > cap) return "the archive unpacks to more than allowed";
        if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK)
          return std::string("could not write: ") + archive_error_string(disk.get());
      }
      if (r != ARCHIVE_EOF) return std::string("broken archive: ") + archive_error_string(reader.a);
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK)
      return std::string("could not unpack: ") + archive_error_string(disk.get());
  }
  if (status != ARCHIVE_EOF) return std::string("broken archive: ") + archive_error_string(reader.a);
  if (archive_write_close(disk.get()) != ARCHIVE_OK) return "could not finish unpacking";
  return "";
}

}  // namespace

bool ModelInstaller::isAllowedUrl(const std::string& url) {
  initCurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // The URL is parsed by libcurl itself, so the scheme and host checked here are the same ones the
  // transfer will use; an unparsable string is refused.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool allowed = false;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string s = scheme, h = host;
    if (s == "https") allowed = !h.empty();
    if (s == "http")
      allowed = h == "localhost" || h == "[::1]" || (h.starts_with("127.") &&
                                                      h.find_first_not_of("0123456789.") == std::string::npos);
  }
  curl_free(scheme);
  curl_free(host);
  return allowed;
}

InstallOutcome ModelInstaller::install(const ModelEntry& entry, const fs::path& destination,
                                       const std::function<void(double)>& onProgress,
                                       std::stop_token stop) const {
  if (entry.url.empty()) return failed("the model is not downloadable");
  if (!isAllowedUrl(entry.url)) return failed("not an https address: " + entry.url);
  initCurl();

  std::error_code error;
  const fs::path parent = destination.parent_path();
  // create_directories also makes missing ancestors, such as pelko/models on a first install.
  fs::create_directories(parent, error);
  if (error) return failed("could not make " + parent.string() + ": " + error.message());
  const std::string name = destination.filename().string();
  Scratch scratch;

  // Download.
  auto archivePath = makeTemporary(parent, "." + name + ".download-", false, scratch);
  if (!archivePath) return failed("could not make a temporary file in " + parent.string());
  Transfer t;
  t.file = std::fopen(archivePath->c_str(), "wb");
  if (!t.file) return failed("could not write " + archivePath->string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest is accumulated block by block in onData, so the file never has to be read back for
  // hashing.
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  t.sha = sha.get();
  t.expected = entry.size;
  t.cap = entry.size ? entry.size : limits_.maxDownload;
  t.onProgress = &onProgress;
  t.stop = stop;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    std::fclose(t.file);
    return failed("no transfer");
  }
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, entry.url.c_str());
  // The first request may be http (isAllowedUrl has already limited that to loopback), but any
  // redirect must be https, at most 5 hops.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Makes an HTTP status of 400 or more, such as 404, a transfer error instead of a saved error
  // page.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
  // Fails the transfer when it averages under 1 byte per second for stallSeconds.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "pelko");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Zero turns progress callbacks on; without it onTransferInfo would never run and a stop could
  // not abort the transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  const CURLcode result = curl_easy_perform(c);
  // The file is closed before any return so the handle is released on every path.
  const bool closed = std::fclose(t.file) == 0;
  // Checked first because a stop aborts the transfer and would otherwise surface as a curl error.
  if (stop.stop_requested()) return stopped();
  // Precedes the result check because the refused write also gives a curl error. Example: a
  // recorded size of N-1 for an N-byte archive trips the cap, not the size comparison.
  if (t.overCap) return failed("the archive is larger than expected");
  if (result != CURLE_OK) return failed(std::string("download failed: ") + curl_easy_strerror(result));
  if (!closed) return failed("could not write " + archivePath->string());
  if (entry.size && t.bytes != entry.size)
    return failed("the archive has " + std::to_string(t.bytes) + " bytes, not " +
                  std::to_string(entry.size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &length);
  if (!entry.sha256.empty() && hex(digest, length) != entry.sha256)
    return failed("the archive's SHA-256 is " + hex(digest, length) + ", not " + entry.sha256);

  // Unpack beside the destination, check, and move into place.
  Listing listing = list(*archivePath, limits_.maxUnpacked);
  if (!listing.error.empty()) return failed(listing.error);
  auto staging = makeTemporary(parent, "." + name + ".unpack-", true, scratch);
  if (!staging) return failed("could not make a temporary folder in " + parent.string());
  // Unpacking goes into the staging folder, so a failure part-way through never touches the
  // destination.
  std::string unpacked = unpack(*archivePath, *staging, limits_.maxUnpacked, listing.stripTop, stop);
  if (stop.stop_requested()) return stopped();
  if (!unpacked.empty()) return failed(unpacked);
  if (!isModelComplete(entry.engine, *staging)) return failed("the archive holds no complete model");

  // symlink_status, so a link at the destination is itself moved aside rather than followed.
  if (fs::exists(fs::symlink_status(destination, error))) {
    // An earlier, incomplete model: set aside, then removed.
    auto old = makeTemporary(parent, "." + name + ".old-", true, scratch);
    // rename replaces the freshly made empty folder with the old model, which Scratch then
    // removes.
    if (!old || std::rename(destination.c_str(), old->c_str()) != 0)
      return failed("could not replace " + destination.string());
  }
  if (std::rename(staging->c_str(), destination.c_str()) != 0)
    return failed("could not install " + destination.string());
  // The staging path is now the destination, so it must no longer be removed on return.
  scratch.keep(*staging);
  // Makes the last reported fraction 1.0 even when the transfer's last callback fell short of it.
  if (t.fraction != 1.0) onProgress(1.0);
  return {InstallOutcome::Kind::kInstalled, ""};
}

}  // namespace pelko::transcription
