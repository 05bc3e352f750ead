// Videos of pictures given one at a time: H.264 in .mp4, VP9 in .webm, or
// lossless FFV1 in .mkv, written through FFmpeg's libraries.
//
// The pictures are plain pixel buffers, so that anything that draws (the flock's
// surface, an offscreen view) can feed a video. Their conversion to the
// encoder's pixel format is a pure function that any thread may call, while
// the encoder takes the converted frames one after another, in order. With
// the same libraries, the bytes of a file depend only on its pictures, their
// size and the rate: the encoders run on one thread, and the containers are
// written in their bit-exact mode (no dates, no muxer's name).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TVideoFormat { Mp4, Webm, Mkv };

// The format that a file name's extension names (.mp4, .webm, .mkv, in any
// case); false for any other.
inline bool VideoFormatOf(const std::string& path, TVideoFormat& format) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (ext == ".mp4")
        format = TVideoFormat::Mp4;
    else if (ext == ".webm")
        format = TVideoFormat::Webm;
    else if (ext == ".mkv")
        format = TVideoFormat::Mkv;
    else
        return false;
    return true;
}

// Empty when the format holds pictures of width x height pixels, else why not.
// H.264's 4:2:0 pictures have whole chroma samples only: its width and height
// must be even. VP9 and FFV1 take any size.
inline std::string VideoSizeProblem(TVideoFormat format, int32_t width, int32_t height) {
    if (format == TVideoFormat::Mp4 && (width % 2 != 0 || height % 2 != 0))
        return "an .mp4 video (H.264) needs an even width and height, not " +
               std::to_string(width) + "x" + std::to_string(height) +
               " (a .webm or .mkv takes any)";
    return {};
}

// About what the encoder holds of width x height pictures, in bytes: the
// pictures of its lookahead and its references (x264 looks 40 frames ahead,
// libvpx 25; FFV1 keeps none but the one it codes), in its pixel format.
inline int64_t VideoEncoderBytes(TVideoFormat format, int32_t width, int32_t height) {
    const int64_t yuv = int64_t(width) * height * 3 / 2;
    return format == TVideoFormat::Mp4    ? 50 * yuv
           : format == TVideoFormat::Webm ? 32 * yuv
                                          : 2 * int64_t(width) * height * 4;
}

// Frames a second as a fraction, Frames / Seconds, kept exact.
struct TVideoRate {
    int32_t Frames = 100, Seconds = 9; // one frame every 90 ms
};

// One picture in the encoder's pixel format, its planes one after the other:
// for .mp4 and .webm Y, then Cb and Cr at half the width and height (rounded
// up), in limited-range BT.709, each chroma sample that of its 2x2 block's
// mean colour and each luma the one nearest its own colour under it; for .mkv
// one plane of B, G, R, 0 a pixel, the colours exactly.
struct TVideoFrame {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Planes;
};

// pixels: width x height colours, row by row, red in the lowest byte, then
// green and blue (the top byte is not read): the surface's TColor, or bytes R,
// G, B, X in memory on a little-endian machine. Replaces frame. Any thread.
void ConvertVideoFrame(TVideoFormat format, const uint32_t* pixels, int32_t width, int32_t height,
                       TVideoFrame& frame);

class TVideoWriter {
  public:
    TVideoWriter();
    ~TVideoWriter();
    TVideoWriter(const TVideoWriter&) = delete;
    TVideoWriter& operator=(const TVideoWriter&) = delete;

    // Creates (or empties) the file at path and writes its head. Each call
    // below returns false with a line in error once something fails; the file
    // is then the caller's to remove.
    bool Open(const std::string& path, TVideoFormat format, int32_t width, int32_t height,
              TVideoRate rate, std::string& error);
    // The next frame, as ConvertVideoFrame made it for this format and size.
    bool Put(const TVideoFrame& frame, std::string& error);
    // The next picture, converted here.
    bool Put(const uint32_t* pixels, int32_t width, int32_t height, std::string& error);
    // The frames the encoder still holds, the index, and the file closed.
    bool Finish(std::string& error);

    int64_t Frames() const; // put so far

  private:
    struct TState;
    std::unique_ptr<TState> S;
};
