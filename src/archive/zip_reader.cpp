// ZIP reading as the tools read it (see the header). Every header signature
// is taken wherever it stands, the search going on one byte after each: a
// header's sizes are never trusted to step over anything, since a tool that
// reads the central directory, one that follows the local headers and one
// that resynchronises after damage each find other entries.
#include "archive/zip_reader.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kEndRecord = 22;
constexpr std::uint32_t kMark32 = 0xFFFFFFFF;

std::uint32_t le16(ByteSpan b, std::size_t at) noexcept {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t le32(ByteSpan b, std::size_t at) noexcept {
  return at + 4 <= b.size() ? le16(b, at) | le16(b, at + 2) << 16 : 0;
}
std::uint64_t le64(ByteSpan b, std::size_t at) noexcept {
  return at + 8 <= b.size() ? le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32 : 0;
}

bool signature_at(ByteSpan b, std::size_t at, std::uint8_t third, std::uint8_t fourth) noexcept {
  return at + 4 <= b.size() && b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == third && b[at + 3] == fourth;
}

// The next "PK" from `from`, or the size of the bytes. A memory scan for
// the P: cheaper than a substring search on short bodies, and on random data
// a P comes only every 256 bytes.
std::size_t next_pk(ByteSpan b, std::size_t from) noexcept {
  while (from + 2 <= b.size()) {
    const void* hit = std::memchr(b.data() + from, 'P', b.size() - from - 1);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b.data());
    if (b[at + 1] == 'K') return at;
    from = at + 1;
  }
  return b.size();
}

std::string text_at(ByteSpan b, std::size_t at, std::size_t length) {
  if (at >= b.size()) return {};
  length = std::min(length, b.size() - at);
  return std::string(reinterpret_cast<const char*>(b.data() + at), length);
}

// The extra fields of a header: ZIP64 sizes, the Unicode Path, the AES
// method and the Java mark.
void read_extra(ByteSpan b, std::size_t at, std::size_t length, ZipEntry& e, bool central, std::uint32_t size32,
                std::uint32_t csize32, std::uint32_t offset32) {
  const std::size_t end = std::min(b.size(), at + length);
  while (at + 4 <= end) {
    const std::uint32_t id = le16(b, at);
    const std::size_t size = le16(b, at + 2);
    const std::size_t data = at + 4;
    if (data + size > end) break;
    switch (id) {
      case 0x0001: {  // ZIP64: only the fields whose 32-bit value is the mark, in this order
        std::size_t p = data;
        const bool all = !central;  // a local header carries both sizes
        if ((all || size32 == kMark32) && p + 8 <= data + size) {
          e.size = le64(b, p);
          p += 8;
        }
        if ((all || csize32 == kMark32) && p + 8 <= data + size) {
          e.compressed_size = le64(b, p);
          p += 8;
        }
        if (central && offset32 == kMark32 && p + 8 <= data + size) e.header_offset = le64(b, p);
        break;
      }
      case 0x7075:  // Unicode Path: version, CRC-32 of the header's name, the name in UTF-8
        if (size > 5) e.unicode_name = text_at(b, data + 5, size - 5);
        break;
      case 0x9901:  // AES: the real method stands in the field
        e.encrypted = true;
        if (size >= 7) e.method = static_cast<std::uint16_t>(le16(b, data + 5));
        break;
      case 0xCAFE: e.java_mark = true; break;
      default: break;
    }
    at = data + size;
  }
}

bool read_local(ByteSpan b, std::size_t at, ZipEntry& e) {
  if (at + kLocalHeader > b.size()) return false;
  const std::uint32_t flags = le16(b, at + 6);
  const std::uint32_t csize = le32(b, at + 18), size = le32(b, at + 22);
  const std::size_t name_length = le16(b, at + 26), extra_length = le16(b, at + 28);
  e = ZipEntry{};
  e.central = false;
  e.position = at;
  e.header_offset = at;
  e.method = static_cast<std::uint16_t>(le16(b, at + 8));
  e.encrypted = (flags & 1) != 0;
  e.compressed_size = csize;
  e.size = size;
  e.sizes_known = (flags & 8) == 0;
  e.name = text_at(b, at + kLocalHeader, name_length);
  read_extra(b, at + kLocalHeader + name_length, extra_length, e, false, size, csize, 0);
  return true;
}

struct EndRecord {
  std::size_t at;
  std::int64_t delta;  // where the central directory really starts minus where the record says
};

bool read_central(ByteSpan b, std::size_t at, const std::vector<EndRecord>& ends, ZipEntry& e) {
  if (at + kCentralHeader > b.size()) return false;
  const std::uint32_t flags = le16(b, at + 8);
  const std::uint32_t csize = le32(b, at + 20), size = le32(b, at + 24);
  const std::size_t name_length = le16(b, at + 28), extra_length = le16(b, at + 30);
  const std::uint32_t offset = le32(b, at + 42);
  e = ZipEntry{};
  e.central = true;
  e.position = at;
  e.method = static_cast<std::uint16_t>(le16(b, at + 10));
  e.encrypted = (flags & 1) != 0;
  e.compressed_size = csize;
  e.size = size;
  e.header_offset = offset;
  e.name = text_at(b, at + kCentralHeader, name_length);
  read_extra(b, at + kCentralHeader + name_length, extra_length, e, true, size, csize, offset);
  // Junk before the archive shifts every offset; the end record after this
  // header tells by how much. An offset that already finds a header is kept.
  if (!signature_at(b, static_cast<std::size_t>(std::min<std::uint64_t>(e.header_offset, b.size())), 3, 4)) {
    for (const EndRecord& end : ends) {
      if (end.at <= at) continue;
      const std::int64_t moved = static_cast<std::int64_t>(e.header_offset) + end.delta;
      if (moved >= 0) e.header_offset = static_cast<std::uint64_t>(moved);
      break;
    }
  }
  return true;
}

std::vector<EndRecord> end_records(ByteSpan b) {
  std::vector<EndRecord> ends;
  for (std::size_t at = next_pk(b, 0); at < b.size(); at = next_pk(b, at + 1)) {
    if (!signature_at(b, at, 5, 6) || at + kEndRecord > b.size()) continue;
    const std::int64_t cd_size = le32(b, at + 12), cd_offset = le32(b, at + 16);
    ends.push_back({at, static_cast<std::int64_t>(at) - cd_size - cd_offset});
    if (ends.size() >= 64) break;
  }
  return ends;
}

// Where the data of a local header begins, or npos.
std::size_t data_start(ByteSpan b, std::uint64_t header) {
  if (header > b.size() || !signature_at(b, static_cast<std::size_t>(header), 3, 4)) return std::string::npos;
  const auto at = static_cast<std::size_t>(header);
  if (at + kLocalHeader > b.size()) return std::string::npos;
  const std::size_t start = at + kLocalHeader + le16(b, at + 26) + le16(b, at + 28);
  return start <= b.size() ? start : std::string::npos;
}

// The end of stored data whose sizes are in a data descriptor: the first
// descriptor whose size fits, else the next header.
std::size_t stored_data_end(ByteSpan b, std::size_t start) {
  for (std::size_t at = next_pk(b, start); at < b.size(); at = next_pk(b, at + 1)) {
    if (signature_at(b, at, 7, 8) && le32(b, at + 8) == at - start) return at;
    if (signature_at(b, at, 3, 4) || signature_at(b, at, 1, 2)) return at;
  }
  return b.size();
}

// The compressed data of `entry`, as far as it goes; false when its header is not there.
bool entry_data(ByteSpan data, const ZipEntry& entry, ByteSpan& in) {
  const std::size_t start = data_start(data, entry.header_offset);
  if (start == std::string::npos) return false;
  std::size_t end = data.size();
  if (entry.sizes_known && entry.compressed_size <= data.size() - start) {
    end = start + static_cast<std::size_t>(entry.compressed_size);
  } else if (entry.sizes_known) {
    end = data.size();  // cut short: what there is
  } else if (entry.method == 0) {
    end = stored_data_end(data, start);
  }
  in = data.subspan(start, end - start);
  return true;
}

// How taking at most `limit` bytes of a stored entry's data `in` ends.
ExtractStatus stored_status(const ZipEntry& entry, ByteSpan in, std::size_t limit) {
  if (in.size() > limit) return ExtractStatus::limit;
  return entry.sizes_known && in.size() < entry.compressed_size ? ExtractStatus::broken : ExtractStatus::ok;
}

}  // namespace

bool has_zip_signature(ByteSpan data) noexcept {
  for (std::size_t at = next_pk(data, 0); at < data.size(); at = next_pk(data, at + 1)) {
    if (signature_at(data, at, 3, 4) || signature_at(data, at, 1, 2) || signature_at(data, at, 5, 6)) return true;
  }
  return false;
}

std::size_t read_zip(ByteSpan data, const std::function<bool(const ZipEntry&)>& visit) {
  const std::vector<EndRecord> ends = end_records(data);
  std::size_t count = 0;
  ZipEntry e;
  for (std::size_t at = next_pk(data, 0); at < data.size(); at = next_pk(data, at + 1)) {
    bool found = false;
    if (signature_at(data, at, 3, 4)) {
      found = read_local(data, at, e);
    } else if (signature_at(data, at, 1, 2)) {
      found = read_central(data, at, ends, e);
    }
    if (!found) continue;
    ++count;
    if (!visit(e)) break;
  }
  return count;
}

bool stored_data_range(ByteSpan data, const ZipEntry& entry, std::uint64_t& begin, std::uint64_t& end) {
  if (entry.method != 0 || !entry.sizes_known || entry.encrypted) return false;
  const std::size_t start = data_start(data, entry.header_offset);
  if (start == std::string::npos) return false;
  begin = start;
  end = std::min<std::uint64_t>(data.size(), start + entry.compressed_size);
  return true;
}


ExtractStatus extract_zip_entry(ByteSpan data, const ZipEntry& entry, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  if (entry.encrypted) return ExtractStatus::encrypted;
  ByteSpan in;
  if (!entry_data(data, entry, in)) return ExtractStatus::broken;
  switch (entry.method) {
    case 0: {
      const std::size_t n = std::min(in.size(), limit);
      out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      return stored_status(entry, in, limit);
    }
    case 8: return inflate_bytes(in, DeflateWrapper::raw, limit, out);
    default: return ExtractStatus::unsupported;
  }
}

ExtractStatus stream_zip_entry(ByteSpan data, const ZipEntry& entry, std::size_t limit, const ByteSink& take,
                               std::size_t& produced) {
  produced = 0;
  if (entry.encrypted) return ExtractStatus::encrypted;
  ByteSpan in;
  if (!entry_data(data, entry, in)) return ExtractStatus::broken;
  switch (entry.method) {
    case 0:
      produced = std::min(in.size(), limit);
      take(in.first(produced));
      return stored_status(entry, in, limit);
    case 8: return inflate_pieces(in, DeflateWrapper::raw, limit, take, produced);
    default: return ExtractStatus::unsupported;
  }
}

}  // namespace qm
