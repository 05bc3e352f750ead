#include "bidules/video.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// The 4:2:0 chroma planes' side for a picture side.
int32_t Half(int32_t side) { return (side + 1) / 2; }

// BT.709 in limited range (Y 16 to 235, Cb and Cr 16 to 240), in 16-bit fixed
// point: Y = 16 + 219/255 (Kr R + (1 - Kr - Kb) G + Kb B) with Kr = 0.2126 and
// Kb = 0.0722, and Cb, Cr the scaled differences B - Y, R - Y. Each chroma
// row's coefficients add up to 0, so that a grey has no colour.
constexpr int32_t YR = 11966, YG = 40254, YB = 4064;
constexpr int32_t UR = -6596, UG = -22188, UB = 28784;
constexpr int32_t VR = 28784, VG = -26145, VB = -2639;

// What a chroma step adds to R, G and B once decoded, in 1/255 of full scale
// and 16-bit fixed point: R = Y + 2 (1 - Kr) Cr, B = Y + 2 (1 - Kb) Cb and G
// from Y, R and B, with Cb and Cr in 224 steps to full.
constexpr int32_t DR = 117489;  // 2 (1 - Kr) 255/224 * 65536
constexpr int32_t DB = 138438;  // 2 (1 - Kb) 255/224 * 65536
constexpr int32_t DGB = -13975; // -2 Kb (1 - Kb) / Kg * 255/224 * 65536
constexpr int32_t DGR = -34925; // -2 Kr (1 - Kr) / Kg * 255/224 * 65536

uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void ToYuv420(const uint32_t* px, int32_t w, int32_t h, uint8_t* y, uint8_t* u, uint8_t* v) {
    const int32_t cw = Half(w), ch = Half(h);
    for (int32_t r = 0; r < ch; ++r)
        for (int32_t c = 0; c < cw; ++c) {
            // The mean of the 2x2 block; at an odd edge, of the pixels there are.
            int32_t R = 0, G = 0, B = 0, n = 0;
            for (int32_t dy = 0; dy < 2 && 2 * r + dy < h; ++dy)
                for (int32_t dx = 0; dx < 2 && 2 * c + dx < w; ++dx) {
                    const uint32_t p = px[size_t(2 * r + dy) * size_t(w) + size_t(2 * c + dx)];
                    R += p & 0xFF;
                    G += (p >> 8) & 0xFF;
                    B += (p >> 16) & 0xFF;
                    ++n;
                }
            const int64_t scale = int64_t(n) << 16;
            const auto chroma = [&](int32_t kr, int32_t kg, int32_t kb) {
                const int64_t s = int64_t(kr) * R + int64_t(kg) * G + int64_t(kb) * B;
                // Rounded to nearest, halves away from zero, whatever the sign.
                // A whole block's scale is 4 << 16: shifts, not divisions.
                const int64_t m = s >= 0 ? s : -s;
                const int64_t q = n == 4 ? (m + (int64_t(1) << 17)) >> 18 : (m + scale / 2) / scale;
                return Clamp(128 + int32_t(s >= 0 ? q : -q));
            };
            const uint8_t cb = chroma(UR, UG, UB), cr = chroma(VR, VG, VB);
            u[size_t(r) * size_t(cw) + size_t(c)] = cb;
            v[size_t(r) * size_t(cw) + size_t(c)] = cr;
            // What the block's shared chroma adds to each channel once decoded,
            // in steps of 1/255 of full scale (Y' counts 219 steps to full).
            const int32_t db = cb - 128, dr = cr - 128;
            const int32_t addR = DR * dr, addG = DGB * db + DGR * dr, addB = DB * db;
            // Each pixel's luma the one that, with that chroma, comes nearest
            // its own colour (least squares over R, G and B): a thin line of
            // colour, whose chroma it shares with its neighbours, keeps its
            // brightness, and they keep theirs.
            for (int32_t dy = 0; dy < 2 && 2 * r + dy < h; ++dy)
                for (int32_t dx = 0; dx < 2 && 2 * c + dx < w; ++dx) {
                    const size_t k = size_t(2 * r + dy) * size_t(w) + size_t(2 * c + dx);
                    const uint32_t p = px[k];
                    const int64_t sum = (int64_t(p & 0xFF) << 16) - addR +
                                        (int64_t((p >> 8) & 0xFF) << 16) - addG +
                                        (int64_t((p >> 16) & 0xFF) << 16) - addB;
                    // Y = 16 + 219/255 * sum / 3, in 16-bit fixed point, rounded.
                    const int64_t num = sum * 219, den = int64_t(3 * 255) << 16;
                    const int64_t q = num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
                    const int32_t luma = 16 + int32_t(q);
                    y[k] = uint8_t(luma < 16 ? 16 : luma > 235 ? 235 : luma);
                }
        }
}

// FFV1 takes 8-bit RGB packed as B, G, R, 0 in memory only.
void ToBgr0(const uint32_t* px, size_t n, uint8_t* out) {
    for (size_t k = 0; k < n; ++k, out += 4) {
        out[0] = (px[k] >> 16) & 0xFF;
        out[1] = (px[k] >> 8) & 0xFF;
        out[2] = px[k] & 0xFF;
        out[3] = 0;
    }
}

std::string AvReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

void ConvertVideoFrame(TVideoFormat format, const uint32_t* pixels, int32_t width, int32_t height,
                       TVideoFrame& frame) {
    frame.Width = width;
    frame.Height = height;
    const size_t n = size_t(width) * size_t(height);
    if (format == TVideoFormat::Mkv) {
        frame.Planes.resize(4 * n);
        ToBgr0(pixels, n, frame.Planes.data());
        return;
    }
    const size_t c = size_t(Half(width)) * size_t(Half(height));
    frame.Planes.resize(n + 2 * c);
    uint8_t* p = frame.Planes.data();
    ToYuv420(pixels, width, height, p, p + n, p + n + c);
}

struct TVideoWriter::TState {
    TVideoFormat Format = TVideoFormat::Mkv;
    int32_t Width = 0, Height = 0;
    AVFormatContext* Muxer = nullptr;
    AVCodecContext* Codec = nullptr;
    AVStream* Stream = nullptr;
    AVFrame* Picture = nullptr;
    AVPacket* Packet = nullptr;
    TVideoFrame Scratch;
    int64_t Frames = 0;
    bool Started = false, Finished = false;

    ~TState() {
        av_packet_free(&Packet);
        av_frame_free(&Picture);
        avcodec_free_context(&Codec);
        if (Muxer != nullptr) {
            avio_closep(&Muxer->pb);
            avformat_free_context(Muxer);
        }
    }

    // Hands every packet the encoder has ready to the muxer.
    bool Drain(std::string& error) {
        for (;;) {
            int code = avcodec_receive_packet(Codec, Packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return true;
            if (code < 0) {
                error = "the encoder failed: " + AvReason(code);
                return false;
            }
            av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
            Packet->stream_index = Stream->index;
            code = av_interleaved_write_frame(Muxer, Packet);
            if (code >= 0 && Muxer->pb->error < 0)
                code = Muxer->pb->error;
            if (code < 0) {
                error = AvReason(code);
                return false;
            }
        }
    }
};

TVideoWriter::TVideoWriter() = default;
TVideoWriter::~TVideoWriter() = default;

int64_t TVideoWriter::Frames() const { return S ? S->Frames : 0; }

bool TVideoWriter::Open(const std::string& path, TVideoFormat format, int32_t width, int32_t height,
                        TVideoRate rate, std::string& error) {
    // The libraries' own lines (the encoder's settings, its statistics) would
    // go to standard error beside the program's; what fails is said in error.
    av_log_set_level(AV_LOG_QUIET);
    S = std::make_unique<TState>();
    S->Format = format;
    S->Width = width;
    S->Height = height;
    if (width <= 0 || height <= 0 || rate.Frames <= 0 || rate.Seconds <= 0) {
        error = "a video needs a size and a rate above 0";
        return false;
    }
    const std::string problem = VideoSizeProblem(format, width, height);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    const char* muxer = format == TVideoFormat::Mp4    ? "mp4"
                        : format == TVideoFormat::Webm ? "webm"
                                                       : "matroska";
    const char* encoder = format == TVideoFormat::Mp4    ? "libx264"
                          : format == TVideoFormat::Webm ? "libvpx-vp9"
                                                         : "ffv1";
    // "file:" so that no part of the name is taken for another protocol.
    const std::string url = "file:" + path;
    int code = avformat_alloc_output_context2(&S->Muxer, nullptr, muxer, url.c_str());
    if (code < 0 || S->Muxer == nullptr) {
        error = std::string("FFmpeg has no ") + muxer + " writer";
        return false;
    }
    // No library versions or dates in the file: the same frames, the same bytes.
    S->Muxer->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (codec == nullptr) {
        error = std::string("FFmpeg has no ") + encoder + " encoder";
        return false;
    }
    AVCodecContext* c = S->Codec = avcodec_alloc_context3(codec);
    S->Picture = av_frame_alloc();
    S->Packet = av_packet_alloc();
    if (c == nullptr || S->Picture == nullptr || S->Packet == nullptr) {
        error = "out of memory for the video encoder";
        return false;
    }
    c->width = width;
    c->height = height;
    c->time_base = AVRational{rate.Seconds, rate.Frames};
    c->framerate = AVRational{rate.Frames, rate.Seconds};
    c->sample_aspect_ratio = AVRational{1, 1};
    // One thread: the encoders' own threads would make the bytes depend on
    // the machine, and the frames are converted beside the encoder anyway.
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (S->Muxer->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (format == TVideoFormat::Mkv) {
        c->pix_fmt = AV_PIX_FMT_BGR0;
        c->gop_size = 1;
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->chroma_sample_location = AVCHROMA_LOC_LEFT;
        if (format == TVideoFormat::Mp4) {
            // High profile 4:2:0, which browsers and players decode.
            av_dict_set(&options, "preset", "medium", 0);
            av_dict_set(&options, "crf", "18", 0);
            av_dict_set(&options, "profile", "high", 0);
        } else {
            c->bit_rate = 0; // constant quality
            av_dict_set(&options, "crf", "24", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
            av_dict_set(&options, "row-mt", "0", 0);
        }
    }
    code = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = std::string("the ") + encoder + " encoder cannot start: " + AvReason(code);
        return false;
    }
    S->Stream = avformat_new_stream(S->Muxer, nullptr);
    if (S->Stream == nullptr) {
        error = "out of memory for the video's stream";
        return false;
    }
    S->Stream->time_base = c->time_base;
    S->Stream->avg_frame_rate = c->framerate;
    S->Stream->r_frame_rate = c->framerate;
    code = avcodec_parameters_from_context(S->Stream->codecpar, c);
    if (code >= 0)
        code = avio_open(&S->Muxer->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (code < 0) {
        error = AvReason(code);
        return false;
    }
    AVDictionary* muxing = nullptr;
    if (format == TVideoFormat::Mp4)
        av_dict_set(&muxing, "movflags", "+faststart", 0); // the index first: plays while it loads
    code = avformat_write_header(S->Muxer, &muxing);
    av_dict_free(&muxing);
    if (code >= 0 && S->Muxer->pb->error < 0)
        code = S->Muxer->pb->error;
    if (code < 0) {
        error = AvReason(code);
        return false;
    }
    AVFrame* p = S->Picture;
    p->format = c->pix_fmt;
    p->width = width;
    p->height = height;
    p->color_range = c->color_range;
    p->colorspace = c->colorspace;
    p->color_primaries = c->color_primaries;
    p->color_trc = c->color_trc;
    p->sample_aspect_ratio = c->sample_aspect_ratio;
    code = av_frame_get_buffer(p, 0);
    if (code < 0) {
        error = "out of memory for the video's frame";
        return false;
    }
    S->Started = true;
    return true;
}

bool TVideoWriter::Put(const TVideoFrame& frame, std::string& error) {
    if (!S || !S->Started || S->Finished) {
        error = "the video is not open";
        return false;
    }
    if (frame.Width != S->Width || frame.Height != S->Height) {
        error = "a frame of " + std::to_string(frame.Width) + "x" + std::to_string(frame.Height) +
                " in a video of " + std::to_string(S->Width) + "x" + std::to_string(S->Height);
        return false;
    }
    AVFrame* p = S->Picture;
    // The encoder may still hold the last buffer for its lookahead.
    int code = av_frame_make_writable(p);
    if (code < 0) {
        error = "out of memory for the video's frame";
        return false;
    }
    const int32_t w = S->Width, h = S->Height;
    const bool rgb = S->Format == TVideoFormat::Mkv;
    const uint8_t* src = frame.Planes.data();
    for (int plane = 0; plane < (rgb ? 1 : 3); ++plane) {
        const int32_t pw = rgb ? 4 * w : plane == 0 ? w : Half(w), ph = plane == 0 ? h : Half(h);
        for (int32_t r = 0; r < ph; ++r)
            std::copy(src + size_t(r) * size_t(pw), src + size_t(r + 1) * size_t(pw),
                      p->data[plane] + size_t(r) * size_t(p->linesize[plane]));
        src += size_t(pw) * size_t(ph);
    }
    p->pts = S->Frames;
    code = avcodec_send_frame(S->Codec, p);
    if (code < 0) {
        error = "the encoder failed: " + AvReason(code);
        return false;
    }
    ++S->Frames;
    return S->Drain(error);
}

bool TVideoWriter::Put(const uint32_t* pixels, int32_t width, int32_t height, std::string& error) {
    if (!S) {
        error = "the video is not open";
        return false;
    }
    ConvertVideoFrame(S->Format, pixels, width, height, S->Scratch);
    return Put(S->Scratch, error);
}

bool TVideoWriter::Finish(std::string& error) {
    if (!S || !S->Started || S->Finished) {
        error = "the video is not open";
        return false;
    }
    S->Finished = true;
    int code = avcodec_send_frame(S->Codec, nullptr);
    if (code < 0) {
        error = "the encoder failed: " + AvReason(code);
        return false;
    }
    if (!S->Drain(error))
        return false;
    code = av_write_trailer(S->Muxer);
    if (code >= 0 && S->Muxer->pb->error < 0)
        code = S->Muxer->pb->error;
    const int closed = avio_closep(&S->Muxer->pb);
    if (code >= 0)
        code = closed;
    if (code < 0) {
        error = AvReason(code);
        return false;
    }
    return true;
}
