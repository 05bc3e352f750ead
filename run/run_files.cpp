#include "bidules/run_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <gif_lib.h>
#include <png.h>
#include <string_view>
#include <vector>

#include "bidules/draw.h"

namespace {
std::string Reason(int err) { return std::strerror(err); }
} // namespace

void WriteDumpHeader(FILE* f) { std::fputs("step,bidule,x,y,z,vx,vy,vz\n", f); }

namespace {
// One row of the dump into line, which has room for 256 characters; gives its end.
char* DumpRow(char* line, int64_t step, int32_t i, const TBidule& b) {
    // A row is at most 20 + 11 + 6 * 16 characters with its separators, far below
    // the line's room, so no conversion here can run out of it.
    std::string_view sep = ",";
    char* p = std::to_chars(line, line + 32, step).ptr;
    p = std::copy(sep.begin(), sep.end(), p);
    p = std::to_chars(p, p + 16, i).ptr;
    for (float v : {b.X, b.Y, b.Z, b.VX, b.VY, b.VZ}) {
        p = std::copy(sep.begin(), sep.end(), p);
        p = std::to_chars(p, p + 24, v).ptr;
    }
    *p++ = '\n';
    return p;
}
} // namespace

void FormatDumpStep(std::string& out, int64_t step, const TBidule* records, int32_t count) {
    char line[256];
    for (int32_t i = 1; i <= count; ++i) {
        const char* end = DumpRow(line, step, i, records[i]);
        out.append(line, size_t(end - line));
    }
}

void WriteDumpStep(FILE* f, const TFlock& flock, int64_t step) {
    std::string rows;
    FormatDumpStep(rows, step, flock.Bidules.data(), flock.BiduleCount);
    std::fwrite(rows.data(), 1, rows.size(), f);
}

std::string PngSizeProblem(int64_t width, int64_t height) {
    // The limits of a writer made as WritePng makes it: libpng's defaults
    // for the user's limits, far below the format's own 2^31 - 1.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return "out of memory for the PNG writer";
    const int64_t most_wide = png_get_user_width_max(png), most_high = png_get_user_height_max(png);
    png_destroy_write_struct(&png, nullptr);
    if (width <= most_wide && height <= most_high)
        return "";
    return "a PNG is at most " + std::to_string(most_wide) + " pixels wide and " +
           std::to_string(most_high) + " high, not " + std::to_string(width) + "x" +
           std::to_string(height);
}

std::string GifSizeProblem(int64_t width, int64_t height) {
    // Its screen's and frames' sides are 16-bit numbers.
    constexpr int64_t most = 65535;
    if (width <= most && height <= most)
        return "";
    return "a GIF is at most " + std::to_string(most) + " pixels wide and high, not " +
           std::to_string(width) + "x" + std::to_string(height);
}

bool WritePng(FILE* f, const TCanvas& canvas, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory for the PNG writer";
        return false;
    }
    std::vector<png_byte> row(size_t(canvas.Width()) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "the PNG could not be written";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(canvas.Width()), png_uint_32(canvas.Height()), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < canvas.Height(); ++y) {
        for (int32_t x = 0; x < canvas.Width(); ++x) {
            const TColor c = canvas.Pixel(x, y);
            png_byte* p = &row[size_t(x) * 4];
            if (c == clUndrawn) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else {
                p[0] = GetRValue(c);
                p[1] = GetGValue(c);
                p[2] = GetBValue(c);
                p[3] = 255;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

uint8_t GifIndex(TColor c) {
    if (c == StepBackground)
        return GifBackground;
    const uint8_t r = GetRValue(c);
    if (GetBValue(c) == 255 && GetGValue(c) == r && r <= 250 && (c >> 24) == 0)
        return r;
    return GifTransparent;
}

namespace {
int GifOut(GifFileType* gif, const GifByteType* data, int size) {
    return int(std::fwrite(data, 1, size_t(size), static_cast<FILE*>(gif->UserData)));
}
int GifToMemory(GifFileType* gif, const GifByteType* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(gif->UserData);
    bytes->insert(bytes->end(), data, data + size);
    return size;
}
std::string GifReason(int code) {
    const char* text = GifErrorString(code);
    return std::string("GIF: ") + (text ? text : "unknown error");
}

// The logical screen with the one palette of every frame.
bool PutScreen(GifFileType* gif, int32_t width, int32_t height, std::string& error) {
    GifColorType colours[256] = {};
    for (int i = 0; i <= 250; ++i)
        colours[i] = {GifByteType(i), GifByteType(i), 255};
    colours[GifBackground] = {240, 250, 255};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    const bool ok =
        map != nullptr && EGifPutScreenDesc(gif, width, height, 8, GifBackground, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok)
        error = GifReason(gif->Error);
    return ok;
}

// One frame: its delay and transparent index, then its rows of palette indices.
bool PutFrame(GifFileType* gif, const TColor* pixels, int32_t width, int32_t height, int delay,
              std::vector<uint8_t>& row, std::string& error) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = delay;
    gcb.TransparentColor = GifTransparent;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) {
        error = GifReason(gif->Error);
        return false;
    }
    row.resize(size_t(width));
    for (int32_t y = 0; y < height; ++y) {
        const TColor* src = pixels + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x)
            row[size_t(x)] = GifIndex(src[x]);
        if (EGifPutLine(gif, row.data(), width) != GIF_OK) {
            error = GifReason(gif->Error);
            return false;
        }
    }
    return true;
}

void CloseGif(void*& handle) {
    if (handle != nullptr) {
        int err = 0;
        EGifCloseFile(static_cast<GifFileType*>(handle), &err);
    }
    handle = nullptr;
}
} // namespace

TGifWriter::~TGifWriter() { CloseGif(Gif); }

bool TGifWriter::Start(FILE* f, int32_t width, int32_t height, std::string& error) {
    int err = 0;
    GifFileType* gif = EGifOpen(f, GifOut, &err);
    if (gif == nullptr) {
        error = GifReason(err);
        return false;
    }
    Gif = gif;
    File = f;
    EGifSetGifVersion(gif, true);
    if (!PutScreen(gif, width, height, error))
        return false;
    // Loop for ever, as a browser shows it.
    GifByteType netscape[] = "NETSCAPE2.0";
    GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, netscape) != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, loop) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK) {
        error = GifReason(gif->Error);
        return false;
    }
    return true;
}

bool TGifWriter::Put(const std::vector<uint8_t>& frame, std::string& error) {
    if (std::fwrite(frame.data(), 1, frame.size(), File) != frame.size()) {
        error = "GIF: " + Reason(errno);
        return false;
    }
    return true;
}

bool TGifWriter::Finish(std::string& error) {
    int err = 0;
    auto* gif = static_cast<GifFileType*>(Gif);
    Gif = nullptr;
    if (EGifCloseFile(gif, &err) != GIF_OK) {
        error = GifReason(err);
        return false;
    }
    return true;
}

TGifFrameEncoder::~TGifFrameEncoder() { CloseGif(Gif); }

bool TGifFrameEncoder::Encode(const TColor* pixels, int32_t width, int32_t height, int delay,
                              std::vector<uint8_t>& frame, std::string& error) {
    if (Gif == nullptr || width != Width || height != Height) {
        CloseGif(Gif);
        int err = 0;
        GifFileType* gif = EGifOpen(&Bytes, GifToMemory, &err);
        if (gif == nullptr) {
            error = GifReason(err);
            return false;
        }
        Gif = gif;
        Width = width;
        Height = height;
        if (!PutScreen(gif, width, height, error)) {
            CloseGif(Gif);
            return false;
        }
    }
    Bytes.clear(); // the head, or the last frame
    if (!PutFrame(static_cast<GifFileType*>(Gif), pixels, width, height, delay, Row, error))
        return false;
    frame.swap(Bytes);
    Bytes.clear();
    return true;
}
