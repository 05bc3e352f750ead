// MAINICON: the program's icon, 32 x 32 pixels in 16 colours: three bidules in
// their depth colours over the sky.
#include "icon.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

namespace {
// clang-format off
const char* const MainIcon[] = {
    "32 32 16 1",
    ". c #F0FAFF",
    "a c #0000FF",
    "b c #2020FF",
    "c c #4040FF",
    "d c #6060FF",
    "e c #8080FF",
    "f c #A0A0FF",
    "g c #C0C0FF",
    "h c #000080",
    "i c #E0E0FF",
    "j c #FFFFFF",
    "k c #808080",
    "l c #404040",
    "m c #D0E8F8",
    "n c #B0D0F0",
    "o c #000000",
    "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmdddddmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmdddddddmmmmmmmh",
    "hmmmmmmddddddddddddddddddddmmmmh",
    "hmmmmmmmmmmmmmmmmdddddddmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmdddddmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hnnnnnnnnaaaaannnnnnnnnnnnnnnnnh",
    "hnnnnnnnaaaaaaannnnnnnnnnnnnnnnh",
    "haaaaaaaaaaaaaaaaannnnnnnnnnnnnh",
    "hnnnnnnnaaaaaaannnnnnnnnnnnnnnnh",
    "hnnnnnnnnaaaaannnnnnnnnnnnnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnffffnnnnnh",
    "hnnnnnnnnnnnnnnnnffffffffffnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnffffnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnh",
    "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
};
// clang-format on
} // namespace

const char* const* MainIconXpm() { return MainIcon; }

void SetApplicationIcon() { QApplication::setWindowIcon(QIcon(QPixmap(MainIcon))); }
