// Draws the application icons into config/icons/: a dark green rounded square with a black
// serif "Q" and a few dark dots around it, at 32, 128 and 256 pixels, plus the .ico and
// .icns containers that hold the same pictures as PNG. Run by hand when the art changes:
//   g++ -std=c++20 -O1 tools/icon_art/draw_icons.cpp $(pkg-config --cflags --libs cairo) \
//       -o /tmp/draw_icons && /tmp/draw_icons config/icons
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Traces the outline clockwise as four quarter arcs whose centres sit radius in from each corner;
// cairo_arc draws the straight line to each arc's start, so the sides need no calls of their own.
// With the 0.22 radius from draw_png, each straight side keeps 56% of the edge.
void rounded_square(cairo_t* cr, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Write callback for cairo's PNG stream: appends each chunk to the Bytes behind closure and always
// reports success.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Returns PNG bytes for one size-by-size picture; every position and length is a fraction of size,
// so all sizes match.
Bytes draw_png(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double s = size;

    rounded_square(cr, s, s * 0.22);
    cairo_set_source_rgb(cr, 34 / 255.0, 109 / 255.0, 16 / 255.0);
    cairo_fill(cr);

    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, s * 0.78);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "Q", &extents);
    // Centres the glyph's ink box, not its origin, by subtracting the bearings, then lifts it by
    // 3% of the size, about 3.8 pixels at 128.
    double x = (s - extents.width) / 2 - extents.x_bearing;
    double y = (s - extents.height) / 2 - extents.y_bearing - s * 0.03;
    cairo_move_to(cr, x, y);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_show_text(cr, "Q");

    const double dots[][2] = {{0.16, 0.20}, {0.84, 0.22}, {0.13, 0.74}, {0.86, 0.80}, {0.50, 0.09}};
    cairo_set_source_rgb(cr, 12 / 255.0, 38 / 255.0, 8 / 255.0);
    // Each dot is filled on its own, so no line joins one circle to the next; the radius is 3.5%
    // of the size but at least 1 pixel, 1.12 at 32.
    for (const auto& dot : dots) {
        cairo_arc(cr, dot[0] * s, dot[1] * s, std::max(1.0, s * 0.035), 0, 2 * M_PI);
        cairo_fill(cr);
    }

    Bytes png;
    cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return png;
}

// Writes the low width bytes of value, least significant first: 0x0102 with width 2 gives 02 01.
void put_le(Bytes& out, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back((value >> (8 * i)) & 0xff);
}

void put_be(Bytes& out, uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back((value >> (8 * i)) & 0xff);
}

// Lays out a 6-byte header (reserved 0, type 1, image count), one 16-byte entry per image, then
// the PNGs in the same order.
Bytes make_ico(const std::vector<std::pair<int, Bytes>>& images) {
    Bytes out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, images.size(), 2);
    // The first PNG starts after the header and entries: 6 + 16 × 3 = 54 for the three icons main
    // writes.
    uint32_t offset = 6 + 16 * images.size();
    for (const auto& [size, png] : images) {
        // A width or height byte of 0 means 256, since one byte cannot hold it.
        out.push_back(size >= 256 ? 0 : size);
        out.push_back(size >= 256 ? 0 : size);
        out.push_back(0);
        out.push_back(0);
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, png.size(), 4);
        put_le(out, offset, 4);
        offset += png.size();
    }
    for (const auto& image : images) out.insert(out.end(), image.second.begin(), image.second.end());
    return out;
}

// Each element is its four-character type, a big-endian length counting its own 8-byte header,
// then the PNG; the file header's length likewise counts itself.
Bytes make_icns(const std::vector<std::pair<std::string, Bytes>>& images) {
    Bytes body;
    for (const auto& [type, png] : images) {
        body.insert(body.end(), type.begin(), type.end());
        put_be(body, png.size() + 8);
        body.insert(body.end(), png.begin(), png.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    put_be(out, body.size() + 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void write(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_icons OUTPUT_DIR\n");
        return 64;
    }
    std::string dir = argv[1];
    Bytes png32 = draw_png(32), png128 = draw_png(128), png256 = draw_png(256);
    write(dir + "/32x32.png", png32);
    write(dir + "/128x128.png", png128);
    write(dir + "/128x128@2x.png", png256);
    write(dir + "/icon.ico", make_ico({{32, png32}, {128, png128}, {256, png256}}));
    write(dir + "/icon.icns", make_icns({{"icp5", png32}, {"ic07", png128}, {"ic08", png256}}));
    return 0;
}
