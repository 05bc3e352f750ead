#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bidules/video.h"
#include "video_decoding.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

// Frames that move: smooth gradients with a bright square crossing them, and
// (when noisy) every pixel's low bits and the unread top byte stirred, so
// that a lossless codec has nothing to lean on.
std::vector<std::vector<uint32_t>> Pictures(int w, int h, int frames, bool noisy) {
    std::vector<std::vector<uint32_t>> all;
    uint32_t state = 12345;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint32_t> px(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r = (x * 255) / w, g = (y * 255) / h,
                    b = ((x + y + 7 * f) * 255) / (w + h + 7 * frames);
                if (x / 8 == f % (w / 8 + 1) && y < h / 2)
                    r = g = b = 250;
                uint32_t c = Rgb(r, g, b);
                if (noisy) {
                    state = state * 1664525u + 1013904223u;
                    c ^= state;
                }
                px[size_t(y) * size_t(w) + size_t(x)] = c;
            }
        all.push_back(std::move(px));
    }
    return all;
}

class Video : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "bidules-video-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the pictures; empty when done, else the error.
    std::string Write(const std::string& name, TVideoFormat format, int w, int h,
                      const std::vector<std::vector<uint32_t>>& pictures,
                      TVideoRate rate = TVideoRate{}) {
        TVideoWriter writer;
        std::string error;
        if (!writer.Open((dir / name).string(), format, w, h, rate, error))
            return error;
        for (const auto& p : pictures)
            if (!writer.Put(p.data(), w, h, error))
                return error;
        if (!writer.Finish(error))
            return error;
        return writer.Frames() == int64_t(pictures.size()) ? "" : "frames miscounted";
    }
    fs::path dir;
};

TEST_F(Video, TheMkvDecodesToEveryPictureExactly) {
    // Even and odd sizes alike.
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{37, 23}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto pictures = Pictures(w, h, 7, true);
        ASSERT_EQ(Write("a.mkv", TVideoFormat::Mkv, w, h, pictures), "");
        const TDecodedVideo v = DecodeVideo((dir / "a.mkv").string());
        ASSERT_EQ(v.Error, "");
        EXPECT_EQ(v.Container, "matroska,webm");
        EXPECT_EQ(v.Codec, "ffv1");
        EXPECT_EQ(v.PixelFormat, "bgr0");
        EXPECT_EQ(v.Width, w);
        EXPECT_EQ(v.Height, h);
        ASSERT_EQ(v.Rgb.size(), pictures.size());
        for (size_t f = 0; f < pictures.size(); ++f) {
            int mismatches = 0;
            for (size_t k = 0; k < pictures[f].size(); ++k)
                for (int ch = 0; ch < 3; ++ch)
                    mismatches +=
                        v.Rgb[f][3 * k + size_t(ch)] != ((pictures[f][k] >> (8 * ch)) & 0xFF);
            EXPECT_EQ(mismatches, 0) << "frame " << f;
            // One frame every 90 ms: Matroska counts in milliseconds, exactly.
            EXPECT_DOUBLE_EQ(v.Seconds[f], 0.09 * double(f)) << "frame " << f;
        }
    }
}

TEST_F(Video, LossyFormatsKeepCountSizeRateAndLookAlike) {
    struct Case {
        std::string name;
        TVideoFormat format;
        int w, h;
        TVideoRate rate;
        std::string container, codec;
    };
    const Case cases[] = {
        {"a.mp4", TVideoFormat::Mp4, 96, 64, {}, "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
        {"b.mp4", TVideoFormat::Mp4, 96, 64, {25, 1}, "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
        {"a.webm", TVideoFormat::Webm, 96, 64, {}, "matroska,webm", "vp9"},
        {"odd.webm", TVideoFormat::Webm, 95, 63, {30000, 1001}, "matroska,webm", "vp9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pictures = Pictures(c.w, c.h, 12, false);
        ASSERT_EQ(Write(c.name, c.format, c.w, c.h, pictures, c.rate), "");
        const TDecodedVideo v = DecodeVideo((dir / c.name).string());
        ASSERT_EQ(v.Error, "");
        EXPECT_EQ(v.Container, c.container);
        EXPECT_EQ(v.Codec, c.codec);
        EXPECT_EQ(v.PixelFormat, "yuv420p");
        EXPECT_EQ(v.Width, c.w);
        EXPECT_EQ(v.Height, c.h);
        EXPECT_EQ(v.Rate.num * int64_t(c.rate.Seconds), v.Rate.den * int64_t(c.rate.Frames))
            << v.Rate.num << "/" << v.Rate.den;
        ASSERT_EQ(v.Rgb.size(), pictures.size());
        const double period = double(c.rate.Seconds) / c.rate.Frames;
        for (size_t f = 0; f < pictures.size(); ++f) {
            EXPECT_GE(Psnr(v.Rgb[f], pictures[f].data(), pictures[f].size()), 35.0)
                << "frame " << f;
            // Within the container's millisecond where it counts in them.
            EXPECT_NEAR(v.Seconds[f] - v.Seconds[0], period * double(f), 0.0006) << "frame " << f;
        }
    }
    // The index before the data, so that a browser plays it while it loads.
    const std::string mp4 = Slurp(dir / "a.mp4");
    ASSERT_NE(mp4.find("moov"), std::string::npos);
    EXPECT_LT(mp4.find("moov"), mp4.find("mdat"));
}

TEST_F(Video, TheSamePicturesGiveTheSameBytes) {
    const auto pictures = Pictures(64, 48, 10, false);
    for (const char* ext : {".mp4", ".webm", ".mkv"}) {
        TVideoFormat format = TVideoFormat::Mp4;
        ASSERT_TRUE(VideoFormatOf(ext, format));
        ASSERT_EQ(Write(std::string("a") + ext, format, 64, 48, pictures), "");
        ASSERT_EQ(Write(std::string("b") + ext, format, 64, 48, pictures), "");
        const std::string a = Slurp(dir / (std::string("a") + ext));
        EXPECT_GT(a.size(), 500u) << ext;
        EXPECT_EQ(Slurp(dir / (std::string("b") + ext)), a) << ext;
    }
}

TEST(VideoConversion, PrimariesAndGreysInLimitedRangeBt709) {
    struct Case {
        uint32_t colour;
        int y, cb, cr;
    };
    const Case cases[] = {
        {Rgb(0, 0, 0), 16, 128, 128},        {Rgb(255, 255, 255), 235, 128, 128},
        {Rgb(128, 128, 128), 126, 128, 128}, {Rgb(255, 0, 0), 63, 102, 240},
        {Rgb(0, 255, 0), 173, 42, 26},       {Rgb(0, 0, 255), 32, 240, 118},
        {0xFF000000u, 16, 128, 128}, // an undrawn pixel's top byte is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        const std::vector<uint32_t> px(4, c.colour);
        TVideoFrame f;
        ConvertVideoFrame(TVideoFormat::Mp4, px.data(), 2, 2, f);
        ASSERT_EQ(f.Planes.size(), 6u);
        EXPECT_EQ(std::vector<int>(f.Planes.begin(), f.Planes.end()),
                  (std::vector<int>{c.y, c.y, c.y, c.y, c.cb, c.cr}));
    }
}

TEST(VideoConversion, ChromaIsTheMeanOfEachBlockAndOfWhatAnOddEdgeHas) {
    // 3x3: blue but for a red last column; the chroma of the right column of
    // blocks is red's alone, that of the bottom-left block blue's.
    std::vector<uint32_t> px(9, Rgb(0, 0, 255));
    for (int y = 0; y < 3; ++y)
        px[size_t(3 * y + 2)] = Rgb(255, 0, 0);
    TVideoFrame f;
    ConvertVideoFrame(TVideoFormat::Webm, px.data(), 3, 3, f);
    ASSERT_EQ(f.Planes.size(), 9u + 4 + 4);
    const std::vector<int> cb(f.Planes.begin() + 9, f.Planes.begin() + 13);
    const std::vector<int> cr(f.Planes.begin() + 13, f.Planes.end());
    EXPECT_EQ(cb, (std::vector<int>{240, 102, 240, 102}));
    EXPECT_EQ(cr, (std::vector<int>{118, 240, 118, 240}));

    // The lossless frame is B, G, R, 0 a pixel.
    px[0] = Rgb(1, 2, 3) | 0xFF000000u;
    ConvertVideoFrame(TVideoFormat::Mkv, px.data(), 3, 3, f);
    ASSERT_EQ(f.Planes.size(), 36u);
    EXPECT_EQ(std::vector<int>(f.Planes.begin(), f.Planes.begin() + 12),
              (std::vector<int>{3, 2, 1, 0, 255, 0, 0, 0, 0, 0, 255, 0}));
}

// How far a pixel decodes from its colour, summed over R, G and B squared,
// with luma y and its block's chroma cb, cr (limited-range BT.709).
double DecodingError(uint32_t colour, int y, int cb, int cr) {
    const double Y = (y - 16) / 219.0, u = (cb - 128) / 224.0, v = (cr - 128) / 224.0;
    const double r = Y + 2 * (1 - 0.2126) * v, b = Y + 2 * (1 - 0.0722) * u;
    const double g = (Y - 0.2126 * r - 0.0722 * b) / 0.7152;
    double e = 0;
    int k = 0;
    for (double c : {r, g, b}) {
        const double d = c * 255 - double((colour >> (8 * k++)) & 0xFF);
        e += d * d;
    }
    return e;
}

TEST(VideoConversion, EachLumaIsTheNearestToItsColourUnderItsBlocksChroma) {
    // Thin lines of strong colours over a light ground, as the flock draws.
    const int w = 9, h = 7;
    std::vector<uint32_t> px(size_t(w * h), Rgb(240, 250, 255));
    for (int x = 0; x < w; ++x)
        px[size_t(3 * w + x)] = Rgb(200, 30, 20);
    for (int y = 0; y < h; ++y)
        px[size_t(y * w + 4)] = Rgb(10, 40, 220);
    px[0] = Rgb(0, 255, 0);
    TVideoFrame f;
    ConvertVideoFrame(TVideoFormat::Mp4, px.data(), w, h, f);
    const int cw = 5, ch = 4;
    ASSERT_EQ(f.Planes.size(), size_t(w * h + 2 * cw * ch));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t colour = px[size_t(y * w + x)];
            const int luma = f.Planes[size_t(y * w + x)];
            const int cb = f.Planes[size_t(w * h + (y / 2) * cw + x / 2)];
            const int cr = f.Planes[size_t(w * h + cw * ch + (y / 2) * cw + x / 2)];
            const double e = DecodingError(colour, luma, cb, cr);
            for (int other : {luma - 1, luma + 1}) {
                if (other >= 16 && other <= 235) {
                    EXPECT_LE(e, DecodingError(colour, other, cb, cr) + 1e-9)
                        << x << "," << y << ": " << luma << " against " << other;
                }
            }
        }
}

TEST(VideoFormats, NamesAndSizes) {
    struct Case {
        std::string path;
        bool known;
        TVideoFormat format;
    };
    const Case cases[] = {
        {"a.mp4", true, TVideoFormat::Mp4},      {"dir.x/B.WEBM", true, TVideoFormat::Webm},
        {"c.Mkv", true, TVideoFormat::Mkv},      {"a.avi", false, TVideoFormat::Mp4},
        {"mp4", false, TVideoFormat::Mp4},       {"dir.mp4/file", false, TVideoFormat::Mp4},
        {"a.mp4.tmp", false, TVideoFormat::Mp4},
    };
    for (const Case& c : cases) {
        TVideoFormat f = TVideoFormat::Mp4;
        EXPECT_EQ(VideoFormatOf(c.path, f), c.known) << c.path;
        if (c.known) {
            EXPECT_EQ(f, c.format) << c.path;
        }
    }
    EXPECT_EQ(VideoSizeProblem(TVideoFormat::Mp4, 751, 500),
              "an .mp4 video (H.264) needs an even width and height, not 751x500 (a .webm or "
              ".mkv takes any)");
    EXPECT_EQ(VideoSizeProblem(TVideoFormat::Mp4, 750, 1),
              "an .mp4 video (H.264) needs an even width and height, not 750x1 (a .webm or "
              ".mkv takes any)");
    EXPECT_EQ(VideoSizeProblem(TVideoFormat::Mp4, 750, 500), "");
    EXPECT_EQ(VideoSizeProblem(TVideoFormat::Webm, 751, 501), "");
    EXPECT_EQ(VideoSizeProblem(TVideoFormat::Mkv, 1, 1), "");
}

TEST_F(Video, FailuresSayWhy) {
    const auto pictures = Pictures(16, 16, 3, false);
    EXPECT_EQ(Write("missing/a.mkv", TVideoFormat::Mkv, 16, 16, pictures),
              "No such file or directory");
    EXPECT_EQ(Write("odd.mp4", TVideoFormat::Mp4, 15, 16, pictures),
              VideoSizeProblem(TVideoFormat::Mp4, 15, 16));
    {
        TVideoWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open((dir / "wrong.mkv").string(), TVideoFormat::Mkv, 18, 16,
                                TVideoRate{}, error))
            << error;
        EXPECT_FALSE(writer.Put(pictures[0].data(), 16, 16, error));
        EXPECT_EQ(error, "a frame of 16x16 in a video of 18x16");
        EXPECT_EQ(writer.Frames(), 0);
    }
    // A full disk, at the first write or at the last.
    for (TVideoFormat f : {TVideoFormat::Mp4, TVideoFormat::Webm, TVideoFormat::Mkv}) {
        TVideoWriter writer;
        std::string error;
        bool ok = writer.Open("/dev/full", f, 16, 16, TVideoRate{}, error);
        for (const auto& p : pictures)
            ok = ok && writer.Put(p.data(), 16, 16, error);
        ok = ok && writer.Finish(error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "No space left on device");
    }
}

} // namespace
