// FAT images (see the header). Every cluster chain is followed at most as
// far as the image has clusters, and every directory is read once, so a
// looping chain or a directory that holds itself ends the walk.
#include "archive/fat_reader.h"

#include <algorithm>
#include <unordered_set>

namespace qm {

namespace {

// Turns a FAT image into a series of visits: the boot sector is reduced to offsets and a cluster
// count, and a recursive walk over 32-byte directory entries hands the files and directories among
// them to the caller. A file's data is read only when the visitor calls the function it is given,
// through the same chain follower that loads subdirectories. Numbers are read little-endian, and a
// 16-bit read that would pass the end of the image yields 0.
std::uint32_t le16(ByteSpan b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t le32(ByteSpan b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

struct Geometry {
  std::uint64_t bytes_per_sector = 0, cluster_bytes = 0;
  std::uint64_t fat_offset = 0, root_offset = 0, root_bytes = 0, data_offset = 0;
  std::uint32_t clusters = 0, root_cluster = 0;
  int bits = 12;
};

bool geometry_of(ByteSpan b, Geometry& g) {
  if (b.size() < 512 || b[510] != 0x55 || b[511] != 0xAA) return false;
  g.bytes_per_sector = le16(b, 11);
  const std::uint32_t per_cluster = b[13], reserved = le16(b, 14), fats = b[16], root_entries = le16(b, 17);
  std::uint64_t total = le16(b, 19);
  // The sector total and the FAT size each have a 16-bit field and a 32-bit one; zero in the first
  // means the value is in the second.
  if (total == 0) total = le32(b, 32);
  std::uint64_t fat_sectors = le16(b, 22);
  if (fat_sectors == 0) fat_sectors = le32(b, 36);
  // Besides turning away other data, these checks keep the divisions by sector size and by
  // per_cluster below from dividing by zero.
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || per_cluster == 0 || fats == 0 || fat_sectors == 0)
    return false;
  g.cluster_bytes = g.bytes_per_sector * per_cluster;
  g.fat_offset = reserved * g.bytes_per_sector;
  g.root_offset = g.fat_offset + fats * fat_sectors * g.bytes_per_sector;
  g.root_bytes = root_entries * 32ull;
  // Rounded up to whole sectors: 512 root entries take 16384 bytes, or 32 sectors of 512. With no
  // root entries, as on FAT32, the data begins right at root_offset.
  const std::uint64_t root_sectors = (g.root_bytes + g.bytes_per_sector - 1) / g.bytes_per_sector;
  g.data_offset = g.root_offset + root_sectors * g.bytes_per_sector;
  const std::uint64_t data_sectors =
      total > g.data_offset / g.bytes_per_sector ? total - g.data_offset / g.bytes_per_sector : 0;
  // The cap keeps clusters + 2, the bound chain_bytes tests against, within 32 bits.
  g.clusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_sectors / per_cluster, 0x0FFFFFF0));
  // The cluster count alone decides the width: 4084 clusters make it FAT12, 4085 FAT16, 65525
  // FAT32.
  g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
  if (g.bits == 32) g.root_cluster = le32(b, 44);
  return true;
}

// Follows one link. 0xFFFFFFFF means the end of the chain at every width, and also a table entry
// that lies outside the image; it is above any valid cluster number, so chain_bytes stops on it.
std::uint32_t next_cluster(ByteSpan b, const Geometry& g, std::uint32_t c) {
  const std::uint64_t base = g.fat_offset;
  switch (g.bits) {
    case 12: {
      // Two 12-bit entries share three bytes: cluster 2 reads at table byte 3 and keeps the low 12
      // bits, cluster 3 reads at byte 4 (3 + 1) and keeps the high 12.
      const std::uint64_t at = base + c + c / 2;
      if (at + 2 > b.size()) return 0xFFFFFFFF;
      const std::uint32_t v = le16(b, static_cast<std::size_t>(at));
      const std::uint32_t n = (c & 1) ? v >> 4 : v & 0xFFF;
      return n >= 0xFF8 ? 0xFFFFFFFF : n;
    }
    case 16: {
      const std::uint64_t at = base + c * 2ull;
      if (at + 2 > b.size()) return 0xFFFFFFFF;
      const std::uint32_t n = le16(b, static_cast<std::size_t>(at));
      return n >= 0xFFF8 ? 0xFFFFFFFF : n;
    }
    default: {
      const std::uint64_t at = base + c * 4ull;
      if (at + 4 > b.size()) return 0xFFFFFFFF;
      // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
      const std::uint32_t n = le32(b, static_cast<std::size_t>(at)) & 0x0FFFFFFF;
      return n >= 0x0FFFFFF8 ? 0xFFFFFFFF : n;
    }
  }
}

// The bytes of a cluster chain, at most `limit` of them.
ExtractStatus chain_bytes(ByteSpan b, const Geometry& g, std::uint32_t first, std::uint64_t size, std::size_t limit,
                          std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint32_t c = first;
  // The step bound ends a chain that loops. With a size of 0 the loop is not entered, and the
  // result is ok with no bytes, whatever the first cluster.
  for (std::uint32_t steps = 0; c >= 2 && c < g.clusters + 2 && steps <= g.clusters && out.size() < size; ++steps) {
    const std::uint64_t at = g.data_offset + (c - 2ull) * g.cluster_bytes;
    if (at >= b.size()) return ExtractStatus::broken;
    // A file of 5000 bytes in clusters of 2048 takes 2048, 2048 and 904. The size of out never
    // passes limit, so the last subtraction cannot wrap.
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>({g.cluster_bytes, size - out.size(), b.size() - at, limit - out.size()}));
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + take));
    if (out.size() >= limit && out.size() < size) return ExtractStatus::limit;
    c = next_cluster(b, g, c);
  }
  return out.size() >= size ? ExtractStatus::ok : ExtractStatus::broken;
}

// Encodes one 16-bit unit by itself, so three bytes are enough; 0xE9 becomes C3 A9.
void append_utf8(std::string& s, std::uint32_t u) {
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string short_name(const std::uint8_t* e) {
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  // A name that really begins with 0xE5 is stored with 0x05, because 0xE5 in that place marks a
  // deleted entry.
  if (!base.empty() && static_cast<unsigned char>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  return ext.empty() ? base : base + "." + ext;
}

// Keeps references to the geometry and the visitor, so both must outlive it. seen_ is shared by
// the whole recursion.
class FatWalk {
 public:
  FatWalk(ByteSpan b, const Geometry& g, const std::function<bool(const FatEntry&, const ReadFatData&)>& visit)
      : b_(b), g_(g), visit_(visit) {}

  // False means the visitor asked to stop, and each level passes it up at once.
  bool directory(ByteSpan bytes, const std::string& path, int depth) {
    std::string long_name;
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      const std::uint8_t* e = bytes.data() + at;
      if (e[0] == 0x00) break;
      if (e[0] == 0xE5) {
        long_name.clear();
        continue;
      }
      // Tested before the volume label, since 0x0F contains that bit (0x08) too.
      if (e[11] == 0x0F) {  // a long-name piece: 13 UTF-16 units, the pieces stored last first
        std::string piece;
        for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
          const std::uint32_t u = static_cast<std::uint32_t>(e[off] | e[off + 1] << 8);
          if (u == 0 || u == 0xFFFF) break;
          append_utf8(piece, u);
        }
        // The 0x40 flag marks the name's last piece, which is stored first and starts the name
        // anew. For "holiday_photos.jpeg" that is "s.jpeg"; "holiday_photo" follows and is put in
        // front.
        long_name = (e[0] & 0x40) ? piece : piece + long_name;
        continue;
      }
      if (e[11] & 0x08) {  // the volume label
        long_name.clear();
        continue;
      }
      FatEntry f;
      f.short_name = short_name(e);
      f.directory = (e[11] & 0x10) != 0;
      // The high half of the cluster number counts on FAT32 only.
      f.first_cluster = static_cast<std::uint32_t>(e[26] | e[27] << 8) |
                        (g_.bits == 32 ? static_cast<std::uint32_t>(e[20] | e[21] << 8) << 16 : 0);
      f.size = static_cast<std::uint32_t>(e[28] | e[29] << 8) | static_cast<std::uint32_t>(e[30] | e[31] << 8) << 16;
      const std::string name = long_name.empty() ? f.short_name : long_name;
      long_name.clear();
      if (f.short_name == "." || f.short_name == "..") continue;
      f.path = path.empty() ? name : path + "/" + name;
      // Refers to this round's f, so it must not be called after the visit returns.
      const ReadFatData read = [this, &f](std::size_t limit, std::vector<std::uint8_t>& out) {
        return chain_bytes(b_, g_, f.first_cluster, f.size, limit, out);
      };
      if (!visit_(f, read)) return false;
      // A directory whose first cluster was already entered is still visited, but not descended
      // into again.
      if (f.directory && depth < 32 && seen_.insert(f.first_cluster).second) {
        std::vector<std::uint8_t> sub;
        // A directory's length is not known from its entry, so the whole data area is asked for.
        // The chain normally ends sooner and the status is then broken; it is ignored, and the
        // bytes gathered are used.
        chain_bytes(b_, g_, f.first_cluster, std::uint64_t{g_.clusters} * g_.cluster_bytes, std::size_t{16} << 20, sub);
        if (!directory(sub, f.path, depth + 1)) return false;
      }
    }
    return true;
  }

 private:
  ByteSpan b_;
  const Geometry& g_;
  const std::function<bool(const FatEntry&, const ReadFatData&)>& visit_;
  std::unordered_set<std::uint32_t> seen_;
};

}  // namespace

bool read_fat(ByteSpan image, const std::function<bool(const FatEntry&, const ReadFatData&)>& visit) {
  Geometry g;
  if (!geometry_of(image, g)) return false;
  FatWalk walk(image, g, visit);
  // A FAT32 root is an ordinary cluster chain; the older widths keep it in a fixed area between
  // the FATs and the data.
  if (g.bits == 32) {
    std::vector<std::uint8_t> root;
    chain_bytes(image, g, g.root_cluster, std::uint64_t{g.clusters} * g.cluster_bytes, std::size_t{16} << 20, root);
    walk.directory(root, std::string(), 0);
  } else {
    if (g.root_offset >= image.size()) return true;
    const auto at = static_cast<std::size_t>(g.root_offset);
    walk.directory(image.subspan(at, static_cast<std::size_t>(std::min<std::uint64_t>(g.root_bytes, image.size() - at))),
                   std::string(), 0);
  }
  return true;
}

}  // namespace qm
