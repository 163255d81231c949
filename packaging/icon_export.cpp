// Writes the installer icons from the 16 x 16 window icon of the application context, so
// that every icon of the package shows the same picture. Each size is a whole multiple of
// 16, scaled by repeating pixels; the output is the same byte for byte on every build.
//
//   kavro_icon_export OUTDIR   32x32.png 128x128.png 128x128@2x.png icon.png icon.ico
//   kavro_icon_export --rgba   the window icon's raw pixels on standard output
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/identity.h"
#include "base/result.h"

namespace {

constexpr int BASE = 16;
using Bytes = std::vector<std::uint8_t>;

// Square RGBA image of side `side`, from the 16 x 16 one, each pixel repeated.
Bytes scale_up(const Bytes& rgba, int side) {
  const int factor = side / BASE;
  Bytes out(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const auto* from = &rgba[((y / factor) * BASE + x / factor) * 4];
      std::copy(from, from + 4, &out[(static_cast<std::size_t>(y) * side + x) * 4]);
    }
  }
  return out;
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

void put_chunk(Bytes& png, const char (&type)[5], const Bytes& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0, &png[start], static_cast<uInt>(png.size() - start));
  put_be32(png, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG with no ancillary chunks (no time, no text): stable across builds.
Bytes encode_png(const Bytes& rgba, int side) {
  Bytes raw;
  raw.reserve(rgba.size() + side);
  for (int y = 0; y < side; ++y) {
    raw.push_back(0);  // no filter
    const auto* row = &rgba[static_cast<std::size_t>(y) * side * 4];
    raw.insert(raw.end(), row, row + side * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    kavro::die("kavro_icon_export: compression failed");
  }
  packed.resize(packed_size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_be32(header, side);
  put_be32(header, side);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

// The icon-file form of a small image: a bottom-up 32-bit BGRA bitmap (its height counted
// twice, for the mask) followed by the 1-bit transparency mask, rows padded to 4 bytes.
Bytes encode_ico_bitmap(const Bytes& rgba, int side) {
  Bytes bmp;
  put_le32(bmp, 40);
  put_le32(bmp, side);
  put_le32(bmp, side * 2);
  put_le16(bmp, 1);                              // planes
  put_le16(bmp, 32);                             // bits per pixel
  for (int i = 0; i < 6; ++i) put_le32(bmp, 0);  // no compression; sizes and palette unused
  for (int y = side - 1; y >= 0; --y) {
    for (int x = 0; x < side; ++x) {
      const auto* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      bmp.insert(bmp.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  const int mask_row = ((side + 31) / 32) * 4;
  for (int y = side - 1; y >= 0; --y) {
    Bytes row(mask_row, 0);
    for (int x = 0; x < side; ++x) {
      if (rgba[(static_cast<std::size_t>(y) * side + x) * 4 + 3] == 0) row[x / 8] |= 0x80 >> (x % 8);
    }
    bmp.insert(bmp.end(), row.begin(), row.end());
  }
  return bmp;
}

// A Windows icon file with 16, 32 and 48 pixel bitmaps and a 256 pixel PNG.
Bytes encode_ico(const Bytes& rgba) {
  struct Entry {
    int side;
    Bytes data;
  };
  std::vector<Entry> entries;
  for (int side : {16, 32, 48}) entries.push_back({side, encode_ico_bitmap(scale_up(rgba, side), side)});
  entries.push_back({256, encode_png(scale_up(rgba, 256), 256)});

  Bytes ico;
  put_le16(ico, 0);
  put_le16(ico, 1);  // icon
  put_le16(ico, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const Entry& e : entries) {
    ico.push_back(static_cast<std::uint8_t>(e.side == 256 ? 0 : e.side));  // 0 means 256
    ico.push_back(static_cast<std::uint8_t>(e.side == 256 ? 0 : e.side));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put_le16(ico, 1);   // planes
    put_le16(ico, 32);  // bits per pixel
    put_le32(ico, static_cast<std::uint32_t>(e.data.size()));
    put_le32(ico, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) ico.insert(ico.end(), e.data.begin(), e.data.end());
  return ico;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kavro_icon_export: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kavro_icon_export OUTDIR | --rgba\n", stderr);
    return 64;
  }
  const Bytes icon = kavro::build_context().default_icon_rgba;
  if (icon.size() != BASE * BASE * 4) kavro::die("kavro_icon_export: the window icon is not 16 x 16 RGBA");

  if (std::string_view(argv[1]) == "--rgba") {
    return std::fwrite(icon.data(), 1, icon.size(), stdout) == icon.size() && std::fflush(stdout) == 0 ? 0
                                                                                                       : 1;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "kavro_icon_export: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  const struct {
    const char* name;
    int side;
  } pngs[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  bool ok = true;
  for (const auto& png : pngs)
    ok = write_file(dir / png.name, encode_png(scale_up(icon, png.side), png.side)) && ok;
  ok = write_file(dir / "icon.ico", encode_ico(icon)) && ok;
  return ok ? 0 : 1;
}
