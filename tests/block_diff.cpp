/*
 * Reads two JPEG streams with libjpeg as far as their quantized coefficients, never decoding
 * pixels, and lists the blocks that differ. Each stream has its own decompressor, which must
 * outlive the comparison because its memory pools own the coefficient arrays. Size, component
 * count and sampling are checked before any block is fetched, since the loops walk both streams by
 * the first one's layout.
 */
#include "tests/block_diff.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace tessoral::test {

namespace {

struct Reader {
    jpeg_decompress_struct cinfo{};
    struct Errors {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
        bool warned = false;
    } errors{};
    jvirt_barray_ptr* arrays = nullptr;

    Reader() {
        // Fills in the default handlers, so the overrides below must come after it, and it must
        // precede jpeg_create_decompress, which reports through err.
        cinfo.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = [](j_common_ptr c) {
            // The cast holds because mgr is the first member of Errors; error_exit must not return
            // to libjpeg.
            std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1);
        };
        errors.mgr.emit_message = [](j_common_ptr c, int level) {
            // Negative levels are corrupt-data warnings; the rest are trace messages and are
            // dropped.
            if (level < 0)
                reinterpret_cast<Errors*>(c->err)->warned = true;
        };
        jpeg_create_decompress(&cinfo);
    }
    ~Reader() { jpeg_destroy_decompress(&cinfo); }
    // A copy's cinfo.err would still point into the source's errors.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Plain libjpeg calls and memory only between setjmp and the jump.
    std::string read(const std::vector<unsigned char>& bytes) {
        if (setjmp(errors.jump)) {
            char text[JMSG_LENGTH_MAX];
            errors.mgr.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
            return text;
        }
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        arrays = jpeg_read_coefficients(&cinfo);
        return {};
    }

    const JCOEF* block(int c, int col, int row) {
        auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
        // Fetches one block row read-only; libjpeg may swap it out on a later access to the same
        // array.
        JBLOCKARRAY rows =
            common->mem->access_virt_barray(common, arrays[c], JDIMENSION(row), 1, FALSE);
        return rows[0][col];
    }
};

}  // namespace

BlockComparison compareBlocks(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b) {
    BlockComparison out;
    Reader first;
    Reader second;
    if (std::string error = first.read(a); !error.empty()) {
        out.error = "first: " + error;
        return out;
    }
    if (std::string error = second.read(b); !error.empty()) {
        out.error = "second: " + error;
        return out;
    }
    out.warned = first.errors.warned || second.errors.warned;
    const jpeg_decompress_struct& x = first.cinfo;
    const jpeg_decompress_struct& y = second.cinfo;
    if (x.image_width != y.image_width || x.image_height != y.image_height ||
        x.num_components != y.num_components) {
        out.error = "the pictures differ in size or components";
        return out;
    }
    for (int c = 0; c < x.num_components; ++c) {
        if (x.comp_info[c].h_samp_factor != y.comp_info[c].h_samp_factor ||
            x.comp_info[c].v_samp_factor != y.comp_info[c].v_samp_factor) {
            out.error = "the pictures differ in sampling";
            return out;
        }
    }
    out.width = int(x.image_width);
    out.height = int(x.image_height);
    out.mcuWidth = x.max_h_samp_factor * DCTSIZE;
    out.mcuHeight = x.max_v_samp_factor * DCTSIZE;
    // Starts inside out, so the first differing block sets all four edges.
    int left = out.width, top = out.height, right = 0, bottom = 0;
    for (int c = 0; c < x.num_components; ++c) {
        const jpeg_component_info& component = x.comp_info[c];
        const UINT16* qa = component.quant_table->quantval;
        const UINT16* qb = y.comp_info[c].quant_table->quantval;
        // These counts leave out the dummy blocks that pad the last MCU: at 4:2:0, a width of 150
        // gives 19 luma blocks, not 20.
        for (int row = 0; row < int(component.height_in_blocks); ++row) {
            for (int col = 0; col < int(component.width_in_blocks); ++col) {
                const JCOEF* ba = first.block(c, col, row);
                const JCOEF* bb = second.block(c, col, row);
                bool same = true;
                // Coefficients and table share natural order, so k matches; 6 * 4 equals 3 * 8.
                for (int k = 0; k < DCTSIZE2 && same; ++k)
                    same = ba[k] * qa[k] == bb[k] * qb[k];
                if (same)
                    continue;
                out.differing.push_back({c, col, row});
                // The MCU the block is in, in pixels.
                const int mcuCol = col / component.h_samp_factor;
                const int mcuRow = row / component.v_samp_factor;
                left = std::min(left, mcuCol * out.mcuWidth);
                top = std::min(top, mcuRow * out.mcuHeight);
                // Right and bottom are exclusive and clipped: at width 150, MCU 9 ends at 150, not
                // 160.
                right = std::max(right, std::min((mcuCol + 1) * out.mcuWidth, out.width));
                bottom = std::max(bottom, std::min((mcuRow + 1) * out.mcuHeight, out.height));
            }
        }
    }
    if (!out.differing.empty()) {
        out.left = left;
        out.top = top;
        out.right = right;
        out.bottom = bottom;
    }
    return out;
}

}  // namespace tessoral::test
