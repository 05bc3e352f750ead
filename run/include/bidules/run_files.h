// The headless tool's outputs' formats, each written through a TWholeFile:
// under a temporary name beside its target and renamed over it only once
// complete, or as a stream to a device or a FIFO.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bidules/canvas.h"
#include "bidules/flock.h"
#include "bidules/whole_file.h"

// Every bidule's row of one step: step,bidule,x,y,z,vx,vy,vz.
void WriteDumpHeader(FILE* f);
void WriteDumpStep(FILE* f, const TFlock& flock, int64_t step);
// The same rows, appended to out, from records[1..count], a copy of the table.
void FormatDumpStep(std::string& out, int64_t step, const TBidule* records, int32_t count);

// The canvas as an 8-bit RGBA PNG; undrawn pixels are transparent.
bool WritePng(FILE* f, const TCanvas& canvas, std::string& error);
// Why a PNG or a GIF of width x height pixels cannot be written: libpng's
// limits as WritePng meets them, GIF's 65535 a side. Empty when it can.
std::string PngSizeProblem(int64_t width, int64_t height);
std::string GifSizeProblem(int64_t width, int64_t height);

// An animated GIF with one fixed palette that holds the background and every
// depth colour exactly: Start writes its head, Put each frame as a
// TGifFrameEncoder made it, Finish its end.
class TGifWriter {
  public:
    ~TGifWriter();
    bool Start(FILE* f, int32_t width, int32_t height, std::string& error);
    bool Put(const std::vector<uint8_t>& frame, std::string& error);
    bool Finish(std::string& error);

  private:
    void* Gif = nullptr;
    FILE* File = nullptr;
};

// Encodes frames into memory: each frame of a GIF is compressed on its own, so
// frames can be encoded on several threads and written in order.
class TGifFrameEncoder {
  public:
    ~TGifFrameEncoder();
    // pixels: width x height colours, row by row. Replaces frame with its bytes.
    bool Encode(const TColor* pixels, int32_t width, int32_t height, int delay_hundredths,
                std::vector<uint8_t>& frame, std::string& error);

  private:
    void* Gif = nullptr;
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Bytes, Row;
};

// The palette index of a colour the flock draws; the transparent index for
// anything else.
uint8_t GifIndex(TColor c);
constexpr uint8_t GifBackground = 251;
constexpr uint8_t GifTransparent = 252;
