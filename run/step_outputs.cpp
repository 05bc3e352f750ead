#include "bidules/step_outputs.h"

#include <cerrno>
#include <cstring>
#include <utility>

TStepOutputs::TStepOutputs(int workers, FILE* dump, std::string dumpName, TGifWriter* gif,
                           std::string gifName, int delay, TVideoOutput* video,
                           std::string videoName)
    : Dump(dump), DumpName(std::move(dumpName)), Gif(gif), GifName(std::move(gifName)),
      Delay(delay), Video(video), VideoName(std::move(videoName)), MaxPending(Pending(workers)) {
    for (int k = 0; k < workers; ++k)
        Workers.emplace_back([this] { Work(); });
}

TStepOutputs::~TStepOutputs() {
    {
        std::lock_guard<std::mutex> hold(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    for (std::thread& t : Workers)
        t.join();
}

void TStepOutputs::Make(TJob& job, TGifFrameEncoder& encoder) {
    if (Dump != nullptr)
        FormatDumpStep(job.Rows, job.Step, job.Records.data(), int32_t(job.Records.size()) - 1);
    if (Gif != nullptr)
        encoder.Encode(job.Pixels.data(), job.Width, job.Height, Delay, job.Frame, job.Error);
    if (Video != nullptr)
        Video->Convert(job.ViewPixels.empty() ? job.Pixels.data() : job.ViewPixels.data(),
                       job.Width, job.Height, job.Picture);
}

TStepOutputs::TJob* TStepOutputs::FirstFree() {
    for (auto& j : Jobs)
        if (!j->Taken)
            return j.get();
    return nullptr;
}

void TStepOutputs::Work() {
    TGifFrameEncoder encoder;
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        TJob* job = FirstFree();
        if (job == nullptr) {
            if (Stopping)
                return;
            Changed.wait(hold);
            continue;
        }
        job->Taken = true;
        hold.unlock();
        Make(*job, encoder);
        hold.lock();
        job->Done = true;
        Changed.notify_all();
    }
}

// Writes the finished steps at the head of the queue; with wait, waits for the
// head to finish first.
bool TStepOutputs::WriteDone(bool wait, std::string& error) {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        if (Jobs.empty())
            return true;
        TJob& head = *Jobs.front();
        if (!head.Done) {
            if (!wait)
                return true;
            // Rather than wait, make here the first step that nobody has taken yet.
            TJob* free = FirstFree();
            if (free != nullptr) {
                free->Taken = true;
                hold.unlock();
                Make(*free, CallerEncoder);
                hold.lock();
                free->Done = true;
                continue;
            }
            Changed.wait(hold);
            continue;
        }
        std::unique_ptr<TJob> job = std::move(Jobs.front());
        Jobs.pop_front();
        hold.unlock();
        if (Dump != nullptr &&
            (std::fwrite(job->Rows.data(), 1, job->Rows.size(), Dump) != job->Rows.size() ||
             std::ferror(Dump))) {
            error = DumpName + ": " + std::strerror(errno ? errno : EIO);
            return false;
        }
        if (Gif != nullptr && (!job->Error.empty() || !Gif->Put(job->Frame, job->Error))) {
            error = GifName + ": " + job->Error;
            return false;
        }
        if (Video != nullptr && !Video->Put(job->Picture, job->Error)) {
            error = VideoName + ": " + job->Error;
            return false;
        }
        wait = false; // one written: go on only with what is already done
        hold.lock();
    }
}

bool TStepOutputs::Add(int64_t step, const TFlock& flock, const TCanvas* canvas,
                       const std::vector<TColor>* view, std::string& error) {
    auto job = std::make_unique<TJob>();
    job->Step = step;
    if (Dump != nullptr)
        job->Records.assign(flock.Bidules.data(), flock.Bidules.data() + flock.BiduleCount + 1);
    if ((Gif != nullptr || Video != nullptr) && canvas != nullptr) {
        job->Pixels = canvas->Pixels();
        job->Width = canvas->Width();
        job->Height = canvas->Height();
    }
    if (Video != nullptr && view != nullptr) {
        job->ViewPixels = *view;
        if (canvas == nullptr) {
            job->Width = flock.FieldWidth;
            job->Height = flock.FieldHeight;
        }
    }
    size_t pending;
    {
        std::lock_guard<std::mutex> hold(Lock);
        Jobs.push_back(std::move(job));
        pending = Jobs.size();
    }
    Changed.notify_one();
    return WriteDone(pending > size_t(MaxPending - (Workers.empty() ? 1 : 0)), error);
}

bool TStepOutputs::Finish(std::string& error) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (Jobs.empty())
                return true;
        }
        if (!WriteDone(true, error))
            return false;
    }
}
