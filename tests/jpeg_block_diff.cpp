// jpeg_block_diff A.jpg B.jpg: compares two JPEG files coefficient by coefficient and prints each
// block that differs ("component col row", in the component's blocks), then the rectangle of
// whole MCUs that holds them, in pixels. Exit status: 0 when every block is alike, 1 when some
// differ, 2 when the files cannot be compared.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/block_diff.h"

namespace {

bool readFile(const char* path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bool(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s A.jpg B.jpg\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
    if (!readFile(argv[1], a) || !readFile(argv[2], b)) {
        std::fprintf(stderr, "cannot read the files\n");
        return 2;
    }
    const tessoral::test::BlockComparison diff = tessoral::test::compareBlocks(a, b);
    if (!diff.error.empty()) {
        std::fprintf(stderr, "%s\n", diff.error.c_str());
        return 2;
    }
    for (const tessoral::test::DiffBlock& block : diff.differing)
        std::printf("%d %d %d\n", block.component, block.col, block.row);
    if (diff.warned)
        std::fprintf(stderr, "libjpeg warned while reading\n");
    if (diff.differing.empty()) {
        std::printf("identical: %d x %d, MCU %d x %d\n", diff.width, diff.height, diff.mcuWidth,
                    diff.mcuHeight);
        return 0;
    }
    std::printf("%zu blocks differ, within MCUs x %d-%d, y %d-%d (of %d x %d, MCU %d x %d)\n",
                diff.differing.size(), diff.left, diff.right, diff.top, diff.bottom, diff.width,
                diff.height, diff.mcuWidth, diff.mcuHeight);
    return 1;
}
