/*
 * Builds archives of test entries entirely in memory with libarchive, as zip or as gzip-compressed
 * restricted pax tar, and hashes bytes with SHA-256. makeArchive gathers libarchive's output
 * through a write callback that appends to a local string. voskModelFiles supplies a typical entry
 * list for it, and sha256Hex digests whatever bytes a test hands it.
 */
#include "PelkoTranscription/testing/model_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdio>

namespace pelko::transcription::testing {

std::string makeArchive(const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
  std::string out;
  archive* a = archive_write_new();
  if (format == ArchiveFormat::kZip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // One byte as the last block size stops libarchive padding the final block, so the string ends
  // where the archive's own data ends rather than at a block boundary.
  archive_write_set_bytes_in_last_block(a, 1);
  // The callback appends each chunk to `out` and reports all of it written; `out` is a local that
  // outlives the archive, which is freed before the return.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return la_ssize_t(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.type) {
      case ArchiveEntry::Type::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, la_int64_t(e.content.size()));
        break;
      case ArchiveEntry::Type::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Type::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is written as a regular file with no body; its content names the earlier path
      // it links to.
      case ArchiveEntry::Type::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    // Only plain files get a body, matching the size set above; folders and links are headers
    // alone.
    if (e.type == ArchiveEntry::Type::kFile) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<ArchiveEntry> voskModelFiles(const std::string& top) {
  // With an empty top the files sit at the archive root, e.g. "am/final.mdl"; with top "m" they
  // become "m/am/final.mdl", after a folder entry "m/".
  const std::string p = top.empty() ? "" : top + "/";
  std::vector<ArchiveEntry> files;
  if (!top.empty()) files.push_back({top + "/", "", ArchiveEntry::Type::kFolder});
  for (const char* name : {"am/final.mdl", "conf/model.conf", "conf/mfcc.conf", "graph/HCLr.fst",
                           "graph/Gr.fst", "graph/phones/word_boundary.int", "README"})
    files.push_back({p + name, std::string("contents of ") + name, ArchiveEntry::Type::kFile});
  return files;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  // Each digest byte becomes two lower-case hex digits, so SHA-256 gives 64 characters; `two`
  // holds the pair plus its terminator.
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

}  // namespace pelko::transcription::testing
