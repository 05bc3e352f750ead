// Writes the program's icon for the desktop's icon theme: an SVG drawing and a
// PNG for each size asked, into a folder.
// Usage: make_icons FOLDER SIZE...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "icon_art.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons FOLDER SIZE...\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream svg(folder + "/bidules.svg");
    svg << IconSvg();
    if (!svg.flush()) {
        std::fprintf(stderr, "make_icons: cannot write %s/bidules.svg\n", folder.c_str());
        return 1;
    }
    for (int k = 2; k < argc; ++k) {
        const int size = std::atoi(argv[k]);
        const std::string name = folder + "/bidules-" + std::to_string(size) + ".png";
        if (size <= 0 || !RenderIcon(size).save(QString::fromStdString(name), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
