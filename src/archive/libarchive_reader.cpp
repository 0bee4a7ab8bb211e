// libarchive over a memory buffer. Only the formats and filters named here
// are enabled: none that runs an external program, and no writer.
#include "archive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace qm {

namespace {

// Lists an archive held in memory and lets a visitor read entries as they go by. One libarchive
// handle carries all the state: advancing to the next header moves it on, and the reader given to
// the visitor takes data from wherever it stands. The owning pointer frees the handle on every way
// out.
struct ArchiveCloser {
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

void enable_filters(archive* a) {
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_lzip(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_filter_lz4(a);
  archive_read_support_filter_compress(a);
}

void enable_formats(archive* a) {
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_gnutar(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_ar(a);
}

// Reads on from the handle's current position, so a second call for the same entry does not start
// over.
ExtractStatus read_data(archive* a, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t block[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block, sizeof block);
    if (n == 0) return ExtractStatus::ok;
    if (n < 0) return archive_read_has_encrypted_entries(a) > 0 ? ExtractStatus::encrypted : ExtractStatus::broken;
    const auto got = static_cast<std::size_t>(n);
    // With a limit of 100000, a full block gives 65536 bytes and the next is cut to 34464.
    const std::size_t take = std::min(got, limit - out.size());
    out.insert(out.end(), block, block + take);
    if (take < got || out.size() >= limit) return ExtractStatus::limit;
  }
}

}  // namespace

ListStatus list_archive(ByteSpan data, ListMode mode,
                        const std::function<bool(const ListedEntry&, const ReadEntryData&)>& visit) {
  ArchivePtr a(archive_read_new());
  if (!a) return ListStatus::broken;
  enable_filters(a.get());
  if (mode == ListMode::compressed_stream) {
    // The raw format presents whatever the filters produce as a single entry. It accepts any
    // bytes, so it is enabled without the others.
    archive_read_support_format_raw(a.get());
  } else {
    enable_formats(a.get());
  }
  // libarchive reads from the caller's buffer without copying it, so the bytes must stay in place
  // until the handle is freed.
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) return ListStatus::broken;
  // Valid only during the visit it is passed to, as it is tied to the handle and not to an entry.
  const ReadEntryData reader = [&a](std::size_t limit, std::vector<std::uint8_t>& out) {
    return read_data(a.get(), limit, out);
  };
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return ListStatus::ok;
    // A warning still comes with a usable entry, so the listing goes on.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      // 7z with encrypted headers: libarchive cannot even list it.
      return archive_read_has_encrypted_entries(a.get()) > 0 ? ListStatus::names_hidden : ListStatus::broken;
    }
    ListedEntry e;
    const char* name = archive_entry_pathname(entry);
    // The plain name is null when it cannot be converted to the current locale; the UTF-8 form is
    // tried then, and the name stays empty if that fails too.
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    if (name != nullptr) e.name = name;
    e.encrypted = archive_entry_is_encrypted(entry) != 0;
    e.regular = archive_entry_filetype(entry) == AE_IFREG;
    if (!visit(e, reader)) return ListStatus::ok;
  }
}

}  // namespace qm
