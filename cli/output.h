// The headless tool's outputs, each written under a temporary name beside its
// target and renamed over it only once complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "canvas.h"

class TAtomicFile {
  public:
    TAtomicFile() = default;
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;
    ~TAtomicFile() { Discard(); }

    // Creates the temporary file ("-" is standard output). False with the
    // system's reason in error.
    bool Open(const std::string& path, std::string& error);
    // Flushes, closes and renames it over the target.
    bool Commit(std::string& error);
    // Removes the temporary file; the target is left as it was.
    void Discard();

    FILE* Stream() const { return File; }
    const std::string& Path() const { return Target; }
    bool IsOpen() const { return File != nullptr; }

  private:
    std::string Target, Temporary;
    FILE* File = nullptr;
    bool Standard = false;
};

// Every bidule's row of one step: step,bidule,x,y,z,vx,vy,vz.
void WriteDumpHeader(FILE* f);
void WriteDumpStep(FILE* f, int64_t step);

// The canvas as an 8-bit RGBA PNG; undrawn pixels are transparent.
bool WritePng(FILE* f, const TCanvas& canvas, std::string& error);

// An animated GIF, one frame per call, with one fixed palette that holds the
// background and every depth colour exactly.
class TGifWriter {
  public:
    ~TGifWriter();
    bool Start(FILE* f, int32_t width, int32_t height, std::string& error);
    bool Frame(const TCanvas& canvas, int delay_hundredths, std::string& error);
    bool Finish(std::string& error);

  private:
    void* Gif = nullptr;
    std::vector<uint8_t> Row;
};

// The palette index of a colour the flock draws; the transparent index for
// anything else.
uint8_t GifIndex(TColor c);
constexpr uint8_t GifBackground = 251;
constexpr uint8_t GifTransparent = 252;
