#pragma once

#include <string>
#include <vector>

// Two JPEG streams compared coefficient by coefficient, with libjpeg alone: what a lossless edit
// of some blocks must leave alike, and where it may not.
namespace tessoral::test {

struct DiffBlock {
    int component = 0;
    int col = 0;  // in the component's blocks
    int row = 0;
};

struct BlockComparison {
    std::string error;  // why the streams could not be compared; empty when they were
    int width = 0;      // of the first stream's picture
    int height = 0;
    int mcuWidth = 0;  // in pixels
    int mcuHeight = 0;
    std::vector<DiffBlock> differing;
    // The smallest rectangle of whole MCUs, in pixels, holding every differing block;
    // empty (width 0) when none differs.
    int left = 0, top = 0, right = 0, bottom = 0;
    bool warned = false;  // libjpeg warned while reading either stream
};

// Compares the quantized coefficients (multiplied out by their tables, so that streams with
// other tables compare by what they mean) of every block of `a` and `b`, which must be alike in
// size, components and sampling.
BlockComparison compareBlocks(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b);

}  // namespace tessoral::test
