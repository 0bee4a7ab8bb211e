// The inspection of one attachment's content (see the header). Each entry is
// decompressed as far as its type needs: its first bytes decide the type,
// and only a container, data with a ZIP signature in those first bytes, or
// data with a 7z or RAR archive anywhere behind them, is decompressed whole
// to be opened in turn. Stored ZIP entries are looked at in place, without
// a copy.
#include "archive/archive_examiner.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "archive/embedded_archive.h"
#include "archive/fat_reader.h"
#include "archive/gzip_reader.h"
#include "archive/libarchive_reader.h"
#include "archive/zip_reader.h"

namespace qm {

namespace {

constexpr std::size_t kHeadBytes = kTypeHeadBytes + 1024;

std::string join(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  std::string s(path);
  s += '/';
  s += name;
  return s;
}

std::string_view base_name(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

TypeSample sample_of(ByteSpan content, bool whole) {
  TypeSample s;
  s.head = content.first(std::min(content.size(), kTypeHeadBytes));
  if (whole) s.tail = content.last(std::min<std::size_t>(content.size(), 512));
  return s;
}

class Examiner {
 public:
  Examiner(const InspectionLimits& limits, const FindingSink& sink) : limits_(limits), sink_(sink) {}

  // `content` is a file named `name` inside the container at `parent`
  // ("" for the attachment), with `depth` containers around it; `whole`
  // tells whether all its bytes are there (else only its first ones).
  // Returns whether it was opened as a container.
  bool inspect(ByteSpan content, std::string_view name, const std::string& parent, int depth, bool whole) {
    if (stopped_) return false;
    const FileType type = detect_type(sample_of(content, whole));
    if (type != FileType::unknown) report(FindingKind::type, type, parent, name);
    const bool zip = has_zip_signature(content);
    // An archive behind a stub or junk, as the tools find it.
    const EmbeddedArchive behind = zip || is_container(type) ? EmbeddedArchive{} : find_embedded_archive(content);
    const bool opens = zip || is_container(type) || behind.type != FileType::unknown;
    if (!opens) return false;
    const std::string self = join(parent, name);
    if (depth >= limits_.max_depth) {
      report(FindingKind::unchecked, type, self, "containers nested too deep");
      return false;
    }
    if (zip) inspect_zip(content, name, parent, self, depth + 1);
    if (behind.type != FileType::unknown)
      inspect_listed(content.subspan(behind.offset), ListMode::archive, name, self, depth + 1);
    switch (type) {
      case FileType::sevenzip:
      case FileType::rar:
      case FileType::tar:
      case FileType::cpio:
      case FileType::cab:
      case FileType::iso: inspect_listed(content, ListMode::archive, name, self, depth + 1); break;
      case FileType::bzip2:
      case FileType::xz:
      case FileType::zstd: inspect_listed(content, ListMode::compressed_stream, name, self, depth + 1); break;
      case FileType::gzip: inspect_gzip(content, name, self, depth + 1); break;
      case FileType::fat: inspect_fat(content, self, depth + 1); break;
      case FileType::vhd:
      case FileType::vhdx: report(FindingKind::unchecked, type, self, "disk image not read"); break;
      default: break;
    }
    return true;
  }

  InspectionUse use() const { return use_; }

 private:
  void report(FindingKind kind, FileType type, const std::string& container, std::string_view name) {
    Finding f;
    f.kind = kind;
    f.type = type;
    f.container = container;
    f.name.assign(name);
    sink_(f);
  }

  // Counts one entry header; false once a limit stops the inspection.
  bool count_entry(const std::string& container) {
    if (stopped_) return false;
    if (++use_.entries > limits_.max_entries) {
      report(FindingKind::unchecked, FileType::unknown, container, "too many entries");
      stopped_ = true;
    } else if (std::chrono::steady_clock::now() > limits_.deadline) {
      if (escalate()) return false;
      report(FindingKind::unchecked, FileType::unknown, container, "time limit");
      stopped_ = true;
    }
    return !stopped_;
  }

  std::size_t budget() const {
    return static_cast<std::size_t>(limits_.max_expanded > use_.expanded ? limits_.max_expanded - use_.expanded : 0);
  }

  // Without the external readers, what needs them stops the inspection.
  bool escalate() {
    if (limits_.external_readers) return false;
    use_.needs_child = true;
    stopped_ = true;
    return true;
  }

  // Charges what was decompressed; reports the expanded-size limit.
  bool charge(ExtractStatus status, std::size_t bytes, std::size_t limit, const std::string& container,
              std::string_view name) {
    use_.expanded += bytes;
    if (status == ExtractStatus::limit && limit == budget() + bytes) {
      if (!escalate()) report(FindingKind::unchecked, FileType::unknown, join(container, name), "expanded size limit");
      return false;
    }
    return true;
  }

  // An entry's name is judged once per container; a nameless entry gets the
  // archive's name without its extension, as the tools name it.
  void entry_name(std::string_view stored, const std::string& container, std::string_view archive_name,
                  std::unordered_set<std::string>& seen) {
    std::string judged = stored.empty() ? name_without_extension(base_name(archive_name)) : std::string(stored);
    if (seen.insert(judged).second) report(FindingKind::name, FileType::unknown, container, judged);
  }

  void inspect_zip(ByteSpan data, std::string_view archive_name, const std::string& parent, const std::string& self,
                   int depth) {
    std::unordered_set<std::string> seen;
    std::unordered_set<std::uint64_t> opened;
    // The data of stored entries opened as archives: the headers inside them
    // belong to the nested archive and are judged there, under its path.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> nested;
    bool jar = false;
    std::vector<std::uint8_t> buffer;
    read_zip(data, [&](const ZipEntry& e) {
      for (const auto& [begin, end] : nested) {
        if (e.position >= begin && e.position < end) return true;
      }
      if (!count_entry(self)) return false;
      entry_name(e.name, self, archive_name, seen);
      if (!e.unicode_name.empty()) entry_name(e.unicode_name, self, archive_name, seen);
      if (e.java_mark || e.name == "META-INF/MANIFEST.MF") jar = true;
      const std::string_view stored = base_name(e.unicode_name.empty() ? e.name : e.unicode_name);
      const std::string shown = stored.empty() ? name_without_extension(base_name(archive_name)) : std::string(stored);
      if (e.encrypted) {
        report(FindingKind::encrypted, FileType::unknown, self, e.name.empty() ? shown : e.name);
        return true;
      }
      if (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) return true;  // a directory
      if (!opened.insert(e.header_offset).second) return true;
      std::uint64_t begin = 0, end = 0;
      if (open_zip_entry(data, e, shown, self, depth, buffer) && stored_data_range(data, e, begin, end))
        nested.emplace_back(begin, end);
      return !stopped_;
    });
    if (jar) report(FindingKind::type, FileType::jar, parent, archive_name);
  }

  // Returns whether the entry was opened as a container.
  bool open_zip_entry(ByteSpan data, const ZipEntry& e, const std::string& name, const std::string& self, int depth,
                      std::vector<std::uint8_t>& buffer) {
    // Head first: the type decides whether the rest is needed.
    std::size_t limit = std::min(kHeadBytes, budget());
    ExtractStatus status = extract_zip_entry(data, e, limit, buffer);
    if (!charge(status, buffer.size(), limit, self, name)) return false;
    if (status == ExtractStatus::unsupported) {
      report(FindingKind::unchecked, FileType::unknown, join(self, name), "compression method not read");
      return false;
    }
    if (status == ExtractStatus::limit) {
      const FileType type = detect_type(sample_of(buffer, false));
      bool opens =
          is_container(type) || has_zip_signature(buffer) || find_embedded_archive(buffer).type != FileType::unknown;
      use_.expanded -= std::min<std::uint64_t>(use_.expanded, buffer.size());  // the head is decompressed again
      if (!opens) {
        // The tools find a 7z or RAR archive however far in it stands: the
        // rest is looked through as it is decompressed, without being kept.
        EmbeddedArchiveScan scan;
        std::size_t produced = 0;
        limit = budget();
        status = stream_zip_entry(
            data, e, limit,
            [&](ByteSpan piece) {
              if (scan.found().type == FileType::unknown) scan.feed(piece);
            },
            produced);
        scan.finish();
        if (!charge(status, produced, limit, self, name)) return false;
        opens = scan.found().type != FileType::unknown;
        if (opens) use_.expanded -= std::min<std::uint64_t>(use_.expanded, produced);
        status = ExtractStatus::limit;  // the head stands for the entry
      }
      if (opens) {
        limit = budget();
        status = extract_zip_entry(data, e, limit, buffer);
        if (!charge(status, buffer.size(), limit, self, name)) return false;
      }
    }
    std::vector<std::uint8_t> content;
    content.swap(buffer);  // the nested inspection may need a buffer of its own
    const bool opened = inspect(content, name, self, depth, status != ExtractStatus::limit);
    buffer.swap(content);
    return opened;
  }

  void inspect_listed(ByteSpan data, ListMode mode, std::string_view archive_name, const std::string& self, int depth) {
    if (escalate()) return;
    std::unordered_set<std::string> seen;
    std::vector<std::uint8_t> buffer;
    const ListStatus status = list_archive(data, mode, [&](const ListedEntry& e, const ReadEntryData& read) {
      if (!count_entry(self)) return false;
      const std::string name =
          mode == ListMode::compressed_stream ? name_without_extension(base_name(archive_name)) : e.name;
      entry_name(name, self, archive_name, seen);
      const std::string shown =
          name.empty() ? name_without_extension(base_name(archive_name)) : std::string(base_name(name));
      if (e.encrypted) {
        report(FindingKind::encrypted, FileType::unknown, self, name.empty() ? shown : name);
        return true;
      }
      if (!e.regular) return true;
      const std::size_t limit = budget();
      const ExtractStatus got = read(limit, buffer);
      if (got == ExtractStatus::encrypted) {
        report(FindingKind::encrypted, FileType::unknown, self, shown);
        return true;
      }
      if (!charge(got, buffer.size(), limit, self, shown)) return false;
      std::vector<std::uint8_t> content;
      content.swap(buffer);
      inspect(content, shown, self, depth, got == ExtractStatus::ok);
      buffer.swap(content);
      return !stopped_;
    });
    if (status == ListStatus::names_hidden) {
      report(FindingKind::encrypted, FileType::unknown, self, "(names encrypted)");
    } else if (status == ListStatus::broken && !stopped_) {
      report(FindingKind::unchecked, FileType::unknown, self, "archive could not be read");
    }
  }

  void inspect_fat(ByteSpan data, const std::string& self, int depth) {
    std::unordered_set<std::string> seen;
    std::vector<std::uint8_t> buffer;
    const bool read = read_fat(data, [&](const FatEntry& e, const ReadFatData& read_data) {
      if (!count_entry(self)) return false;
      entry_name(e.path, self, self, seen);
      if (e.short_name != base_name(e.path)) entry_name(e.short_name, self, self, seen);
      if (e.directory) return true;
      const std::size_t limit = budget();
      const ExtractStatus got = read_data(limit, buffer);
      if (!charge(got, buffer.size(), limit, self, e.path)) return false;
      std::vector<std::uint8_t> content;
      content.swap(buffer);
      inspect(content, std::string(base_name(e.path)), self, depth, got == ExtractStatus::ok);
      buffer.swap(content);
      return !stopped_;
    });
    if (!read) report(FindingKind::unchecked, FileType::fat, self, "disk image not read");
  }

  void inspect_gzip(ByteSpan data, std::string_view archive_name, const std::string& self, int depth) {
    const GzipFile g = read_gzip_header(data);
    if (!count_entry(self)) return;
    std::string name = g.stored_name.empty() ? std::string(archive_name) : g.stored_name;
    if (g.stored_name.empty()) {
      name = ends_with_nocase(name, ".tgz") ? name.substr(0, name.size() - 4) + ".tar" : name_without_extension(name);
    }
    std::unordered_set<std::string> seen;
    entry_name(name, self, archive_name, seen);
    std::vector<std::uint8_t> content;
    const std::size_t limit = budget();
    const ExtractStatus status = gunzip(data, limit, content);
    if (!charge(status, content.size(), limit, self, name)) return;
    if (status == ExtractStatus::broken && content.empty()) {
      report(FindingKind::unchecked, FileType::gzip, self, "archive could not be read");
      return;
    }
    inspect(content, std::string(base_name(name)), self, depth, status == ExtractStatus::ok);
  }

  const InspectionLimits& limits_;
  const FindingSink& sink_;
  InspectionUse use_;
  bool stopped_ = false;
};

}  // namespace

std::string name_without_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

InspectionUse inspect_content(ByteSpan content, std::string_view name, const InspectionLimits& limits,
                              const FindingSink& sink) {
  Examiner examiner(limits, sink);
  examiner.inspect(content, name, std::string(), 0, true);
  return examiner.use();
}

}  // namespace qm
