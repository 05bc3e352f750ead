// The outputs written every step (the dump's rows, the GIF's and the video's
// frames), made beside the updates: each step's state is copied as it stands,
// formatted, encoded (the GIF) or converted (the video, whose encoder takes
// its frames one after another) on worker threads, and written by the caller
// in step order, so the files are the same to the byte whatever the number of
// threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bidules/canvas.h"
#include "bidules/run_files.h"
#include "bidules/run_makers.h"

class TStepOutputs {
  public:
    // workers: threads beside the caller's (0: everything on the caller's
    // thread). dump, gif and video may be null; the names start their error
    // messages; delay is the GIF's per frame.
    TStepOutputs(int workers, FILE* dump, std::string dumpName, TGifWriter* gif,
                 std::string gifName, int delay, TVideoOutput* video = nullptr,
                 std::string videoName = "");
    ~TStepOutputs();
    TStepOutputs(const TStepOutputs&) = delete;
    TStepOutputs& operator=(const TStepOutputs&) = delete;

    // Takes step's outputs from the flock's table and, when there is a GIF or
    // a video, the canvas; the video shows `view` in its place when given (as
    // many pixels as the canvas's, row by row). False with error once an
    // output could not be made or written.
    bool Add(int64_t step, const TFlock& flock, const TCanvas* canvas,
             const std::vector<TColor>* view, std::string& error);
    // Everything added written; false with the first error.
    bool Finish(std::string& error);

    // Steps that may wait at once: what a run holds beside its state is this
    // many copies of the table and of the surface.
    static int Pending(int workers) { return workers == 0 ? 1 : 2 * workers + 1; }

  private:
    struct TJob {
        int64_t Step = 0;
        std::vector<TBidule> Records;           // [1..count], [0] unused
        std::vector<TColor> Pixels, ViewPixels; // the surface's; the video's in its place
        int32_t Width = 0, Height = 0;
        std::string Rows;
        std::vector<uint8_t> Frame;
        TVideoFrame Picture;
        std::string Error;
        bool Taken = false, Done = false;
    };
    void Make(TJob& job, TGifFrameEncoder& encoder);
    TJob* FirstFree(); // the first step nobody has taken yet; Lock held
    bool WriteDone(bool wait, std::string& error);
    void Work();

    FILE* Dump;
    std::string DumpName;
    TGifWriter* Gif;
    std::string GifName;
    int Delay;
    TVideoOutput* Video;
    std::string VideoName;
    TGifFrameEncoder CallerEncoder;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<TJob>> Jobs; // in step order
    bool Stopping = false;
    std::vector<std::thread> Workers;
    int MaxPending;
};
