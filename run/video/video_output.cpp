#include "bidules/run_video.h"

#ifdef BIDULES_VIDEO

namespace {

class TFfmpegVideo final : public TVideoOutput {
  public:
    explicit TFfmpegVideo(TVideoFormat format) : Format(format) {}
    void Convert(const TColor* pixels, int32_t width, int32_t height,
                 TVideoFrame& frame) const override {
        ConvertVideoFrame(Format, pixels, width, height, frame);
    }
    bool Put(const TVideoFrame& frame, std::string& error) override {
        return Writer.Put(frame, error);
    }
    bool Finish(std::string& error) override { return Writer.Finish(error); }

    TVideoFormat Format;
    TVideoWriter Writer;
};

std::unique_ptr<TVideoOutput> OpenVideoOutput(const std::string& path, TVideoFormat format,
                                              int32_t width, int32_t height, TVideoRate rate,
                                              std::string& error) {
    auto video = std::make_unique<TFfmpegVideo>(format);
    if (!video->Writer.Open(path, format, width, height, rate, error))
        return nullptr;
    return video;
}

} // namespace

void AddVideoMakers(TRunMakers& makers) {
    makers.OpenVideo = OpenVideoOutput;
    AddViewMaker(makers);
}

#else

// Built without FFmpeg's libraries: the runs' own refusal says so.
void AddVideoMakers(TRunMakers&) {}

#endif
