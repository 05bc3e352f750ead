// Reads a video back with FFmpeg's decoders: every frame as 8-bit R, G, B,
// with its time and the stream's rate.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

struct TDecodedVideo {
    std::string Error; // empty when read
    std::string Container, Codec, PixelFormat;
    int Width = 0, Height = 0;
    AVRational Rate{0, 1};                 // the stream's frames a second
    std::vector<double> Seconds;           // each frame's time
    std::vector<std::vector<uint8_t>> Rgb; // each frame's pixels, R, G, B, row by row
};

inline TDecodedVideo DecodeVideo(const std::string& path) {
    TDecodedVideo v;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
        v.Error = "cannot open " + path;
        return v;
    }
    avformat_find_stream_info(in, nullptr);
    v.Container = in->iformat->name;
    const int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        v.Error = "no video stream";
        avformat_close_input(&in);
        return v;
    }
    AVStream* st = in->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    v.Codec = codec->name;
    v.Width = c->width;
    v.Height = c->height;
    v.Rate = st->avg_frame_rate;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    const auto take = [&] {
        while (avcodec_receive_frame(c, f) == 0) {
            v.PixelFormat = av_get_pix_fmt_name(AVPixelFormat(f->format));
            std::vector<uint8_t> rgb(size_t(f->width) * size_t(f->height) * 3);
            if (f->format == AV_PIX_FMT_BGR0) {
                for (int y = 0; y < f->height; ++y)
                    for (int x = 0; x < f->width; ++x) {
                        uint8_t* p = &rgb[(size_t(y) * size_t(f->width) + size_t(x)) * 3];
                        const uint8_t* q = &f->data[0][y * f->linesize[0] + 4 * x];
                        p[0] = q[2];
                        p[1] = q[1];
                        p[2] = q[0];
                    }
            } else {
                // Limited-range BT.709 (what the frames are tagged with), each
                // chroma sample over its 2x2 block of pixels.
                const bool bt709 = f->colorspace == AVCOL_SPC_BT709;
                const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114;
                const double kg = 1 - kr - kb;
                for (int y = 0; y < f->height; ++y)
                    for (int x = 0; x < f->width; ++x) {
                        const double Y = (f->data[0][y * f->linesize[0] + x] - 16) / 219.0;
                        const double cb =
                            (f->data[1][(y / 2) * f->linesize[1] + x / 2] - 128) / 224.0;
                        const double cr =
                            (f->data[2][(y / 2) * f->linesize[2] + x / 2] - 128) / 224.0;
                        const double r = Y + 2 * (1 - kr) * cr;
                        const double b = Y + 2 * (1 - kb) * cb;
                        const double g = (Y - kr * r - kb * b) / kg;
                        uint8_t* p = &rgb[(size_t(y) * size_t(f->width) + size_t(x)) * 3];
                        int k = 0;
                        for (double c : {r, g, b}) {
                            const double q = std::round(c * 255);
                            p[k++] = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
                        }
                    }
            }
            v.Rgb.push_back(std::move(rgb));
            v.Seconds.push_back(f->best_effort_timestamp == AV_NOPTS_VALUE
                                    ? NAN
                                    : double(f->best_effort_timestamp) * av_q2d(st->time_base));
        }
    };
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == index && avcodec_send_packet(c, pkt) >= 0)
            take();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&in);
    return v;
}

// The peak signal-to-noise ratio of an R, G, B picture against colours laid
// out as the surface's ($00BBGGRR), over all three channels, in dB.
inline double Psnr(const std::vector<uint8_t>& rgb, const uint32_t* want, size_t pixels) {
    double sum = 0;
    for (size_t k = 0; k < pixels; ++k)
        for (int ch = 0; ch < 3; ++ch) {
            const double d = double(rgb[3 * k + size_t(ch)]) - double((want[k] >> (8 * ch)) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / double(3 * pixels);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}
